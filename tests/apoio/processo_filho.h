// A child process for tests with two real processes (e.g. a kvdbf holding a
// lock while the test tries to write): started with arguments, its standard
// output read line by line, ended at the end of the test. POSIX and Windows
// side by side in processo_filho.cpp, so the same tests run on Linux and,
// cross-built, under Wine.
#pragma once

#include <memory>
#include <string>
#include <vector>

namespace kv::teste {

class ProcessoFilho {
 public:
  // Starts `programa` with `argumentos`. Throws std::runtime_error when it
  // cannot be started.
  ProcessoFilho(const std::string& programa, const std::vector<std::string>& argumentos);
  ~ProcessoFilho();  // ends the child if it still runs
  ProcessoFilho(const ProcessoFilho&) = delete;
  ProcessoFilho& operator=(const ProcessoFilho&) = delete;

  // Waits until the child has printed the line `linha` (false after
  // `segundos` or when the child ended without printing it).
  bool EsperaLinha(const std::string& linha, int segundos = 30);
  // Waits for the child to end (reading the rest of its output); returns
  // its exit status.
  int Termina();
  // Everything the child printed so far (standard output and error).
  const std::string& Saida() const { return saida_; }

 private:
  bool LeMais(int milissegundos);  // false at EOF
  struct Nativo;
  std::unique_ptr<Nativo> nativo_;
  std::string saida_;
};

}  // namespace kv::teste
