#include "apoio/processo_filho.h"

#ifndef _WIN32

#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <stdexcept>

namespace kv::teste {
namespace {

void LeTudo(int fd, std::string& destino) {
  for (char buf[4096];;) {
    const ssize_t n = read(fd, buf, sizeof buf);
    if (n <= 0) break;
    destino.append(buf, static_cast<size_t>(n));
  }
}

}  // namespace

ProcessoFilho::ProcessoFilho(std::vector<std::string> args) {
  int out[2], err[2];
  if (pipe(out) != 0 || pipe(err) != 0) throw std::runtime_error("pipe");
  pid_ = fork();
  if (pid_ == 0) {
    dup2(out[1], 1);
    dup2(err[1], 2);
    close(out[0]);
    close(err[0]);
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    execv(argv[0], argv.data());
    _exit(127);
  }
  close(out[1]);
  close(err[1]);
  fdSaida_ = out[0];
  fdErros_ = err[0];
}

ProcessoFilho::~ProcessoFilho() {
  Encerra();
  close(fdSaida_);
  close(fdErros_);
}

bool ProcessoFilho::EsperaLinha(const std::string& linha, int segundos) {
  const auto limite = std::chrono::steady_clock::now() + std::chrono::seconds(segundos);
  while (std::chrono::steady_clock::now() < limite) {
    if (saida_.find(linha + "\n") != std::string::npos) return true;
    pollfd p{fdSaida_, POLLIN, 0};
    if (poll(&p, 1, 100) > 0) {
      char buf[256];
      const ssize_t n = read(fdSaida_, buf, sizeof buf);
      if (n <= 0) return saida_.find(linha + "\n") != std::string::npos;
      saida_.append(buf, static_cast<size_t>(n));
    }
  }
  return false;
}

int ProcessoFilho::Termina() {
  LeTudo(fdSaida_, saida_);
  LeTudo(fdErros_, erros_);
  int status = 0;
  waitpid(pid_, &status, 0);
  pid_ = -1;
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

void ProcessoFilho::Encerra() {
  if (pid_ <= 0) return;
  kill(pid_, SIGTERM);
  waitpid(pid_, nullptr, 0);
  pid_ = -1;
}

}  // namespace kv::teste

#endif
