/*
 * Answers whether the machine has a working Internet connection. On Windows it asks
 * InternetGetConnectedState. On Linux it reads /proc/net/route in full and hands it to
 * TemRotaPadrao, which looks for an up default route on an interface that InterfaceAtiva reports
 * as up. The interface check is passed in as a function, so the route rule can be run on any text
 * with any answer.
 */
#include "station/conexao_internet.h"

#include <fstream>
#include <sstream>
#include <string>

#ifdef _WIN32
#include <windows.h>
#include <wininet.h>
#else
#include <net/if.h>
#endif

namespace kv {

bool TemRotaPadrao(std::string_view procNetRoute,
                   const std::function<bool(std::string_view)>& interfaceAtiva) {
  std::istringstream linhas{std::string(procNetRoute)};
  std::string linha;
  // The first line holds column titles, not a route.
  std::getline(linhas, linha);  // column titles
  while (std::getline(linhas, linha)) {
    // Iface Destination Gateway Flags RefCnt Use Metric Mask ...
    std::istringstream campos(linha);
    std::string iface, destino, gateway, flags, refcnt, uso, metrica, mascara;
    // A line with fewer than eight fields is skipped rather than failing the whole check.
    if (!(campos >> iface >> destino >> gateway >> flags >> refcnt >> uso >> metrica >> mascara)) {
      continue;
    }
    if (iface == "lo" || destino != "00000000" || mascara != "00000000") continue;
    unsigned long bits = 0;
    try {
      // The Flags column is hexadecimal, and a value that does not parse skips the line.
      bits = std::stoul(flags, nullptr, 16);
    } catch (const std::exception&) {
      continue;
    }
    constexpr unsigned long kRtfUp = 0x1;
    if ((bits & kRtfUp) != 0 && interfaceAtiva(iface)) return true;
  }
  return false;
}

#ifdef _WIN32

bool TemConexaoInternet() {
  DWORD flags = 0;
  return InternetGetConnectedState(&flags, 0) != FALSE;
}

#else

namespace {

bool InterfaceAtiva(std::string_view nome) {
  std::ifstream in("/sys/class/net/" + std::string(nome) + "/flags");
  unsigned long flags = 0;
  // A missing or unreadable flags file counts as a down interface.
  if (!(in >> std::hex >> flags)) return false;
  return (flags & IFF_UP) != 0;
}

}  // namespace

bool TemConexaoInternet() {
  std::ifstream in("/proc/net/route");
  // Without the route file there is no route to find, so the answer is no.
  if (!in) return false;
  std::string conteudo((std::istreambuf_iterator<char>(in)), {});
  return TemRotaPadrao(conteudo, &InterfaceAtiva);
}

#endif

}  // namespace kv
