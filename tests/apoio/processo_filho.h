// A child process for tests with two real processes: started with its
// arguments, its stdout and stderr on pipes, ended (SIGTERM) at the latest
// when the object goes. POSIX only.
#pragma once

#ifndef _WIN32

#include <sys/types.h>

#include <string>
#include <vector>

namespace kv::teste {

class ProcessoFilho {
 public:
  // args[0] is the program's path.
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
  // Sends SIGTERM and waits.
  void Encerra();

  pid_t Pid() const { return pid_; }
  const std::string& Saida() const { return saida_; }
  const std::string& Erros() const { return erros_; }

 private:
  pid_t pid_ = -1;
  int fdSaida_ = -1, fdErros_ = -1;
  std::string saida_, erros_;
};

}  // namespace kv::teste

#endif
