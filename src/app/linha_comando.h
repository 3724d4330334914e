// What kvsinc does with its command line, shared by the window program and
// the console one (Windows' kvsinc-cli.exe): the usage, the launch
// password's hash and the headless runner. The window is handed in; the
// console program has none.
#pragma once

#include <filesystem>
#include <functional>

#include "app/argumentos.h"

namespace kv {

// The exception log's file, in the current directory.
inline constexpr const char* kRegistroExcecoes = "KvLogErro_VIDEZAR";

using AbreJanela = std::function<int(const Argumentos& a, const std::filesystem::path& ini)>;

// Returns the process's exit status.
int ExecutaLinhaComando(int argc, char** argv, const AbreJanela& abreJanela);

}  // namespace kv
