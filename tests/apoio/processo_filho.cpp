/*
 * Runs a program as a child with its stdout and stderr on pipes, so a test can wait for one line,
 * collect the rest and end the child. There are two implementations of the same members, POSIX and
 * Windows, with the native handles kept behind the opaque Nativo. EsperaLinha appends stdout to
 * saida_ as it searches, and Termina drains both pipes before reaping the child. Encerra kills a
 * child still running, and the destructor calls it. Both Termina and Encerra clear the process id
 * or handle, so any later Encerra does nothing and Pid reports 0.
 */
#include "apoio/processo_filho.h"

#include <chrono>
#include <stdexcept>

#ifdef _WIN32
#define WIN32_LEAN_AND_MEAN
#include <windows.h>

#include <thread>
#else
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

namespace kv::teste {
namespace {

// A line counts only once its terminator has arrived, so a line still being received does not
// match yet; a longer line that merely ends with `linha` also matches.
bool TemLinha(const std::string& texto, const std::string& linha) {
  return texto.find(linha + "\n") != std::string::npos ||
         texto.find(linha + "\r\n") != std::string::npos;
}

}  // namespace

#ifndef _WIN32
// ---------------------------------------------------------------- POSIX ---

struct ProcessoFilho::Nativo {
  pid_t pid = -1;
  int saida = -1, erros = -1;
};

namespace {

void LeTudo(int fd, std::string& destino) {
  for (char buf[4096];;) {
    const ssize_t n = read(fd, buf, sizeof buf);
    // Blocks until end of file, which comes when every writer has closed, or until an error; both
    // 0 and -1 end the loop.
    if (n <= 0) break;
    destino.append(buf, static_cast<size_t>(n));
  }
}

}  // namespace

ProcessoFilho::ProcessoFilho(std::vector<std::string> args) : nativo_(std::make_unique<Nativo>()) {
  int out[2], err[2];
  if (pipe(out) != 0 || pipe(err) != 0) throw std::runtime_error("pipe");
  nativo_->pid = fork();
  if (nativo_->pid == 0) {
    // In the child, the write ends become fds 1 and 2, and the read ends are not needed there.
    dup2(out[1], 1);
    dup2(err[1], 2);
    close(out[0]);
    close(err[0]);
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    execv(argv[0], argv.data());
    // Reached only when execv fails. The status 127 reports that to the parent, and _exit skips
    // the atexit handlers and stdio buffers copied from the parent.
    _exit(127);
  }
  // The parent must drop its write ends. While they stay open the pipe still has a writer, and
  // reads would never see end of file.
  close(out[1]);
  close(err[1]);
  nativo_->saida = out[0];
  nativo_->erros = err[0];
}

ProcessoFilho::~ProcessoFilho() {
  Encerra();
  // Encerra runs first, so the child is gone before its pipes are closed.
  close(nativo_->saida);
  close(nativo_->erros);
}

bool ProcessoFilho::EsperaLinha(const std::string& linha, int segundos) {
  const auto limite = std::chrono::steady_clock::now() + std::chrono::seconds(segundos);
  while (std::chrono::steady_clock::now() < limite) {
    if (TemLinha(saida_, linha)) return true;
    pollfd p{nativo_->saida, POLLIN, 0};
    // Each round waits at most 100 ms, so the deadline is checked even while the child prints
    // nothing.
    if (poll(&p, 1, 100) > 0) {
      char buf[256];
      const ssize_t n = read(nativo_->saida, buf, sizeof buf);
      // End of file: the child closed its output, so only what is already in saida_ can still
      // match.
      if (n <= 0) return TemLinha(saida_, linha);
      saida_.append(buf, static_cast<size_t>(n));
    }
  }
  return false;
}

int ProcessoFilho::Termina() {
  // Both pipes are drained to end of file before waitpid. This blocks until the child has closed
  // its stdout and stderr.
  LeTudo(nativo_->saida, saida_);
  LeTudo(nativo_->erros, erros_);
  int status = 0;
  waitpid(nativo_->pid, &status, 0);
  // Clearing the pid makes the destructor's Encerra a no-op.
  nativo_->pid = -1;
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

long ProcessoFilho::Pid() const { return nativo_->pid > 0 ? nativo_->pid : 0; }

void ProcessoFilho::Encerra() {
  if (nativo_->pid <= 0) return;
  // Sends SIGTERM and then reaps the child, so no zombie is left behind.
  kill(nativo_->pid, SIGTERM);
  waitpid(nativo_->pid, nullptr, 0);
  nativo_->pid = -1;
}

#else
// -------------------------------------------------------------- Windows ---

struct ProcessoFilho::Nativo {
  PROCESS_INFORMATION pi{};
  HANDLE saida = nullptr, erros = nullptr;
};

namespace {

// Paths from the build are Unix paths when the tests run under Wine, which
// maps the Unix root to drive Z:.
std::string CaminhoWindows(std::string p) {
  // Example: /tmp/a/b becomes Z:\tmp\a\b. A relative path only has its slashes turned.
  if (!p.empty() && p[0] == '/') p = "Z:" + p;
  for (char& c : p) {
    if (c == '/') c = '\\';
  }
  return p;
}

std::string Aspas(const std::string& s) {
  // Non-empty arguments with no space, tab or quote pass unchanged. Any other argument is wrapped
  // in quotes with a backslash before each inner quote, so a"b becomes "a\"b" and an empty
  // argument becomes "".
  if (!s.empty() && s.find_first_of(" \t\"") == std::string::npos) return s;
  std::string out = "\"";
  for (char c : s) {
    if (c == '"') out += '\\';
    out += c;
  }
  return out + "\"";
}

// Reads what is waiting in the pipe; false once the writer is gone and the
// pipe is empty.
bool LeDisponivel(HANDLE h, std::string& destino) {
  DWORD disponivel = 0;
  // PeekNamedPipe fails once the writer is gone and nothing is left, which detects the end of
  // output without blocking.
  if (!PeekNamedPipe(h, nullptr, 0, nullptr, &disponivel, nullptr)) return false;
  while (disponivel > 0) {
    char buf[4096];
    DWORD lidos = 0;
    // Never asks for more than is waiting, so ReadFile does not block.
    if (!ReadFile(h, buf, sizeof buf < disponivel ? sizeof buf : disponivel, &lidos, nullptr) ||
        lidos == 0)
      return false;
    destino.append(buf, lidos);
    disponivel -= lidos;
  }
  return true;
}

}  // namespace

ProcessoFilho::ProcessoFilho(std::vector<std::string> args) : nativo_(std::make_unique<Nativo>()) {
  SECURITY_ATTRIBUTES sa{sizeof sa, nullptr, TRUE};
  HANDLE escritaSaida = nullptr, escritaErros = nullptr;
  if (!CreatePipe(&nativo_->saida, &escritaSaida, &sa, 0) ||
      !CreatePipe(&nativo_->erros, &escritaErros, &sa, 0))
    throw std::runtime_error("CreatePipe");
  // Only the write ends may be inherited by the child; the read ends stay with the test.
  SetHandleInformation(nativo_->saida, HANDLE_FLAG_INHERIT, 0);
  SetHandleInformation(nativo_->erros, HANDLE_FLAG_INHERIT, 0);
  STARTUPINFOA si{};
  si.cb = sizeof si;
  si.dwFlags = STARTF_USESTDHANDLES;
  si.hStdOutput = escritaSaida;
  si.hStdError = escritaErros;
  si.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
  const std::string exe = CaminhoWindows(args.at(0));
  std::string linha = Aspas(exe);
  for (size_t i = 1; i < args.size(); ++i) linha += " " + Aspas(args[i]);
  const BOOL ok = CreateProcessA(exe.c_str(), linha.data(), nullptr, nullptr, TRUE, 0, nullptr,
                                 nullptr, &si, &nativo_->pi);
  // Closes the parent's copies of the write ends, leaving the child as the only writer, so the
  // pipes end when it exits. This is done before checking ok, so the handles are also released
  // when the start fails.
  CloseHandle(escritaSaida);
  CloseHandle(escritaErros);
  if (!ok) throw std::runtime_error("não foi possível iniciar " + exe);
}

ProcessoFilho::~ProcessoFilho() {
  Encerra();
  if (nativo_->saida) CloseHandle(nativo_->saida);
  if (nativo_->erros) CloseHandle(nativo_->erros);
}

bool ProcessoFilho::EsperaLinha(const std::string& linha, int segundos) {
  const auto limite = std::chrono::steady_clock::now() + std::chrono::seconds(segundos);
  while (std::chrono::steady_clock::now() < limite) {
    if (TemLinha(saida_, linha)) return true;
    // A broken stdout means the child will write no more. stderr is read on each round as well, so
    // it cannot fill up and stall the child.
    if (!LeDisponivel(nativo_->saida, saida_)) return TemLinha(saida_, linha);
    LeDisponivel(nativo_->erros, erros_);
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return false;
}

int ProcessoFilho::Termina() {
  if (nativo_->pi.hProcess == nullptr) return -1;
  // Keeps draining both pipes while waiting in 20 ms steps, so a child with a lot of output is not
  // stuck on a full pipe.
  while (WaitForSingleObject(nativo_->pi.hProcess, 20) == WAIT_TIMEOUT) {
    LeDisponivel(nativo_->saida, saida_);
    LeDisponivel(nativo_->erros, erros_);
  }
  // After the exit, reads each pipe until it reports its end.
  while (LeDisponivel(nativo_->saida, saida_)) {
  }
  while (LeDisponivel(nativo_->erros, erros_)) {
  }
  DWORD codigo = 0;
  GetExitCodeProcess(nativo_->pi.hProcess, &codigo);
  CloseHandle(nativo_->pi.hProcess);
  CloseHandle(nativo_->pi.hThread);
  // An empty pi marks the child as ended: Termina then returns -1, Encerra returns at once and Pid
  // gives 0.
  nativo_->pi = {};
  return static_cast<int>(codigo);
}

long ProcessoFilho::Pid() const { return static_cast<long>(nativo_->pi.dwProcessId); }

void ProcessoFilho::Encerra() {
  if (nativo_->pi.hProcess == nullptr) return;
  // The killed child's exit code is 1.
  TerminateProcess(nativo_->pi.hProcess, 1);
  WaitForSingleObject(nativo_->pi.hProcess, INFINITE);
  CloseHandle(nativo_->pi.hProcess);
  CloseHandle(nativo_->pi.hThread);
  nativo_->pi = {};
}

#endif

}  // namespace kv::teste
