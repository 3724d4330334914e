// A kvdbf child process for tests, with its stdout and stderr on pipes.
// REQUIRES: POSIX, and KV_KVDBF naming the tool.
#pragma once

#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <stdexcept>
#include <string>
#include <vector>

namespace kv::xbase {

class Filho {
 public:
  explicit Filho(std::vector<std::string> args) {
    int out[2], err[2];
    if (pipe(out) != 0 || pipe(err) != 0) throw std::runtime_error("pipe");
    pid_ = fork();
    if (pid_ == 0) {
      dup2(out[1], 1);
      dup2(err[1], 2);
      close(out[0]);
      close(err[0]);
      std::vector<char*> argv;
      args.insert(args.begin(), KV_KVDBF);
      for (auto& a : args) argv.push_back(a.data());
      argv.push_back(nullptr);
      execv(argv[0], argv.data());
      _exit(127);
    }
    close(out[1]);
    close(err[1]);
    saida_ = out[0];
    erro_ = err[0];
  }
  ~Filho() {
    if (pid_ > 0) {
      kill(pid_, SIGTERM);
      waitpid(pid_, nullptr, 0);
    }
    close(saida_);
    close(erro_);
  }

  // Waits until the child prints `linha` (false after `segundos` or at EOF).
  bool EsperaLinha(const std::string& linha, int segundos = 20) {
    const auto limite = std::chrono::steady_clock::now() + std::chrono::seconds(segundos);
    while (std::chrono::steady_clock::now() < limite) {
      if (texto_.find(linha + "\n") != std::string::npos) return true;
      pollfd p{saida_, POLLIN, 0};
      if (poll(&p, 1, 100) > 0) {
        char buf[256];
        const ssize_t n = read(saida_, buf, sizeof buf);
        if (n <= 0) return texto_.find(linha + "\n") != std::string::npos;
        texto_.append(buf, static_cast<size_t>(n));
      }
    }
    return false;
  }

  // Waits for the end; returns the exit status.
  int Termina() {
    for (char buf[256];;) {
      const ssize_t n = read(saida_, buf, sizeof buf);
      if (n <= 0) break;
      texto_.append(buf, static_cast<size_t>(n));
    }
    for (char buf[256];;) {
      const ssize_t n = read(erro_, buf, sizeof buf);
      if (n <= 0) break;
      erros_.append(buf, static_cast<size_t>(n));
    }
    int status = 0;
    waitpid(pid_, &status, 0);
    pid_ = -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }

  pid_t Pid() const { return pid_; }
  const std::string& Saida() const { return texto_; }
  const std::string& Erros() const { return erros_; }

 private:
  pid_t pid_ = -1;
  int saida_ = -1, erro_ = -1;
  std::string texto_, erros_;
};

}  // namespace kv::xbase
