#include "apoio/processo_filho.h"

#include <chrono>
#include <stdexcept>

#ifdef _WIN32
#define WIN32_LEAN_AND_MEAN
#include <windows.h>
#else
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>
extern char** environ;
#endif

namespace kv::teste {

#ifndef _WIN32
// ---------------------------------------------------------------- POSIX ---

struct ProcessoFilho::Nativo {
  pid_t pid = -1;
  int leitura = -1;  // the child's stdout and stderr
  bool terminou = false;
  int status = -1;
};

ProcessoFilho::ProcessoFilho(const std::string& programa, const std::vector<std::string>& argumentos)
    : nativo_(std::make_unique<Nativo>()) {
  int canal[2];
  if (pipe(canal) != 0) throw std::runtime_error("pipe");
  posix_spawn_file_actions_t acoes;
  posix_spawn_file_actions_init(&acoes);
  posix_spawn_file_actions_adddup2(&acoes, canal[1], 1);
  posix_spawn_file_actions_adddup2(&acoes, canal[1], 2);
  posix_spawn_file_actions_addclose(&acoes, canal[0]);
  std::vector<std::string> args{programa};
  args.insert(args.end(), argumentos.begin(), argumentos.end());
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  const int r = posix_spawn(&nativo_->pid, programa.c_str(), &acoes, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&acoes);
  close(canal[1]);
  if (r != 0) {
    close(canal[0]);
    throw std::runtime_error("não foi possível iniciar " + programa);
  }
  nativo_->leitura = canal[0];
}

ProcessoFilho::~ProcessoFilho() {
  if (!nativo_->terminou && nativo_->pid > 0) {
    kill(nativo_->pid, SIGTERM);
    waitpid(nativo_->pid, nullptr, 0);
  }
  if (nativo_->leitura >= 0) close(nativo_->leitura);
}

bool ProcessoFilho::LeMais(int milissegundos) {
  pollfd p{nativo_->leitura, POLLIN, 0};
  if (poll(&p, 1, milissegundos) <= 0) return true;
  char buf[512];
  const ssize_t n = read(nativo_->leitura, buf, sizeof buf);
  if (n <= 0) return false;
  saida_.append(buf, static_cast<size_t>(n));
  return true;
}

int ProcessoFilho::Termina() {
  while (LeMais(1000)) {
  }
  if (!nativo_->terminou) {
    int status = 0;
    waitpid(nativo_->pid, &status, 0);
    nativo_->terminou = true;
    nativo_->status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  }
  return nativo_->status;
}

#else
// -------------------------------------------------------------- Windows ---

struct ProcessoFilho::Nativo {
  PROCESS_INFORMATION pi{};
  HANDLE leitura = nullptr;
  bool terminou = false;
  int status = -1;
};

namespace {

// Paths from the build are Unix paths when the tests run under Wine; Wine
// maps the Unix root to drive Z:.
std::string CaminhoWindows(std::string p) {
  if (!p.empty() && p[0] == '/') p = "Z:" + p;
  for (char& c : p) {
    if (c == '/') c = '\\';
  }
  return p;
}

std::string Aspas(const std::string& s) {
  if (!s.empty() && s.find_first_of(" \t\"") == std::string::npos) return s;
  std::string out = "\"";
  for (char c : s) {
    if (c == '"') out += '\\';
    out += c;
  }
  return out + "\"";
}

}  // namespace

ProcessoFilho::ProcessoFilho(const std::string& programa, const std::vector<std::string>& argumentos)
    : nativo_(std::make_unique<Nativo>()) {
  SECURITY_ATTRIBUTES sa{sizeof sa, nullptr, TRUE};
  HANDLE escrita = nullptr;
  if (!CreatePipe(&nativo_->leitura, &escrita, &sa, 0)) throw std::runtime_error("CreatePipe");
  SetHandleInformation(nativo_->leitura, HANDLE_FLAG_INHERIT, 0);
  STARTUPINFOA si{};
  si.cb = sizeof si;
  si.dwFlags = STARTF_USESTDHANDLES;
  si.hStdOutput = escrita;
  si.hStdError = escrita;
  si.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
  const std::string exe = CaminhoWindows(programa);
  std::string linha = Aspas(exe);
  for (const auto& a : argumentos) linha += " " + Aspas(a);
  const BOOL ok = CreateProcessA(exe.c_str(), linha.data(), nullptr, nullptr, TRUE, 0, nullptr,
                                 nullptr, &si, &nativo_->pi);
  CloseHandle(escrita);
  if (!ok) throw std::runtime_error("não foi possível iniciar " + exe);
}

ProcessoFilho::~ProcessoFilho() {
  if (!nativo_->terminou && nativo_->pi.hProcess != nullptr) {
    TerminateProcess(nativo_->pi.hProcess, 1);
    WaitForSingleObject(nativo_->pi.hProcess, INFINITE);
  }
  if (nativo_->pi.hProcess) CloseHandle(nativo_->pi.hProcess);
  if (nativo_->pi.hThread) CloseHandle(nativo_->pi.hThread);
  if (nativo_->leitura) CloseHandle(nativo_->leitura);
}

bool ProcessoFilho::LeMais(int milissegundos) {
  const auto limite = std::chrono::steady_clock::now() + std::chrono::milliseconds(milissegundos);
  for (;;) {
    DWORD disponivel = 0;
    if (!PeekNamedPipe(nativo_->leitura, nullptr, 0, nullptr, &disponivel, nullptr)) return false;
    if (disponivel > 0) {
      char buf[512];
      DWORD lidos = 0;
      if (!ReadFile(nativo_->leitura, buf, sizeof buf, &lidos, nullptr) || lidos == 0) return false;
      saida_.append(buf, lidos);
      return true;
    }
    if (std::chrono::steady_clock::now() >= limite) return true;
    Sleep(20);
  }
}

int ProcessoFilho::Termina() {
  while (LeMais(1000)) {
  }
  if (!nativo_->terminou) {
    WaitForSingleObject(nativo_->pi.hProcess, INFINITE);
    DWORD codigo = 0;
    GetExitCodeProcess(nativo_->pi.hProcess, &codigo);
    nativo_->terminou = true;
    nativo_->status = static_cast<int>(codigo);
  }
  return nativo_->status;
}

#endif

bool ProcessoFilho::EsperaLinha(const std::string& linha, int segundos) {
  const auto limite = std::chrono::steady_clock::now() + std::chrono::seconds(segundos);
  auto tem = [&] {
    return saida_.find(linha + "\n") != std::string::npos ||
           saida_.find(linha + "\r\n") != std::string::npos;
  };
  while (std::chrono::steady_clock::now() < limite) {
    if (tem()) return true;
    if (!LeMais(100)) return tem();
  }
  return tem();
}

}  // namespace kv::teste
