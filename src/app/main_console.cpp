// kvsinc-cli (Windows): the headless runner and the launch password's hash
// for a command prompt and the Task Scheduler. The window is kvsinc.exe.
#include <iostream>

#include "app/executor.h"
#include "app/linha_comando.h"

int main(int argc, char** argv) {
  return kv::ExecutaLinhaComando(
      argc, argv, [](const kv::Argumentos&, const std::filesystem::path&) {
        std::cerr << "kvsinc-cli: a janela é aberta por kvsinc.exe\n\n" << kv::TextoUso();
        return kv::kSaidaInicio;
      });
}
