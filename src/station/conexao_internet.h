// TemConexaoInternet: whether the operating system reports a connection to
// the Internet as up. Only the yes/no answer matters to the start-up, which
// takes it as an injectable function so that tests can choose it.
//
// Windows: InternetGetConnectedState (flags ignored). Linux: some interface
// other than loopback is up and carries a default route.
#pragma once

#include <functional>
#include <string_view>

namespace kv {

using ConsultaConexao = std::function<bool()>;

bool TemConexaoInternet();

// The Linux rule over the text of /proc/net/route: a line whose destination
// and mask are 0 (a default route), flagged up (RTF_UP), on an interface
// other than "lo" for which `interfaceAtiva` answers true.
bool TemRotaPadrao(std::string_view procNetRoute,
                   const std::function<bool(std::string_view)>& interfaceAtiva);

}  // namespace kv
