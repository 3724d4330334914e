// A child process for tests with two real processes (a kvdbf holding a lock
// while the test writes, two stations exporting at once): started with its
// arguments, its stdout and stderr on pipes, ended at the latest when the
// object goes. POSIX and Windows side by side in processo_filho.cpp, so the
// same tests run on Linux and, cross-built, under Wine.
#pragma once

#include <memory>
#include <string>
#include <vector>

namespace kv::teste {

class ProcessoFilho {
 public:
  // args[0] is the program's path. Throws std::runtime_error when it cannot
  // be started.
  explicit ProcessoFilho(std::vector<std::string> args);
  ~ProcessoFilho();
  ProcessoFilho(const ProcessoFilho&) = delete;
  ProcessoFilho& operator=(const ProcessoFilho&) = delete;

  // Waits until the child prints the line `linha` (false after `segundos`
  // or at the end of its output).
  bool EsperaLinha(const std::string& linha, int segundos = 20);
  // Reads the rest of its output and waits for its end; the exit status
  // (-1 when it did not exit normally).
  int Termina();
  // Ends the child (SIGTERM / TerminateProcess) and waits.
  void Encerra();

  // The child's process id (0 once it ended).
  long Pid() const;
  const std::string& Saida() const { return saida_; }
  const std::string& Erros() const { return erros_; }

 private:
  struct Nativo;
  std::unique_ptr<Nativo> nativo_;
  std::string saida_, erros_;
};

}  // namespace kv::teste
