/*
 * Loads the Firebird client library at run time and fills a table of its entry points.
 * AbreBiblioteca and Funcao wrap dlopen/dlsym or LoadLibraryA/GetProcAddress.
 * CarregaClienteFirebird opens the library that BibliotecaClienteFirebird names and resolves each
 * name in KV_FUNCOES_FIREBIRD through Resolve, failing with an install hint on the first missing
 * piece. ClienteFirebird keeps the result for the life of the process.
 */
#include "stores/sql/cliente_firebird.h"

#include <cstdlib>

#include "core/erro.h"

#ifdef _WIN32
#define WIN32_LEAN_AND_MEAN
#include <windows.h>
#else
#include <dlfcn.h>
#endif

namespace kv::sql {
namespace {

#ifndef _WIN32
// ---------------------------------------------------------------- POSIX ---

constexpr const char* kBibliotecaPadrao = "libfbclient.so.2";
// Shown to the user by FalhaCliente as what to install.
constexpr const char* kInstalacao = "libfbclient.so.2, pacote libfbclient2";

// The library's handle, or nullptr with the reason in `motivo`.
void* AbreBiblioteca(const std::string& nome, std::string& motivo) {
  // RTLD_NOW resolves the library's symbols at load, so a broken library fails here; RTLD_LOCAL
  // keeps them out of the global namespace.
  void* h = dlopen(nome.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (h == nullptr) {
    const char* e = dlerror();
    motivo = e ? e : "motivo desconhecido";
  }
  return h;
}

void* Funcao(void* biblioteca, const char* nome) { return dlsym(biblioteca, nome); }

#else
// -------------------------------------------------------------- Windows ---

constexpr const char* kBibliotecaPadrao = "fbclient.dll";
constexpr const char* kInstalacao = "fbclient.dll";

// The system's text for the last error, in UTF-8 (the station's language).
std::string UltimoErro() {
  const DWORD codigo = GetLastError();
  wchar_t buf[512];
  DWORD n = FormatMessageW(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr,
                           codigo, 0, buf, sizeof buf / sizeof buf[0], nullptr);
  // Trailing line breaks, periods and spaces are dropped so the text reads well inside the
  // parentheses of the load error.
  while (n > 0 &&
         (buf[n - 1] == L'\r' || buf[n - 1] == L'\n' || buf[n - 1] == L'.' || buf[n - 1] == L' ')) {
    --n;
  }
  if (n == 0) return "erro " + std::to_string(codigo);
  // Four bytes per UTF-16 unit is more than UTF-8 ever needs; the string is then cut to the length
  // actually written.
  std::string texto(static_cast<size_t>(n) * 4, '\0');
  const int m = WideCharToMultiByte(CP_UTF8, 0, buf, static_cast<int>(n), texto.data(),
                                    static_cast<int>(texto.size()), nullptr, nullptr);
  texto.resize(m > 0 ? static_cast<size_t>(m) : 0);
  return texto;
}

void* AbreBiblioteca(const std::string& nome, std::string& motivo) {
  HMODULE h = LoadLibraryA(nome.c_str());
  if (h == nullptr) motivo = UltimoErro();
  return reinterpret_cast<void*>(h);
}

void* Funcao(void* biblioteca, const char* nome) {
  return reinterpret_cast<void*>(GetProcAddress(static_cast<HMODULE>(biblioteca), nome));
}

#endif

[[noreturn]] void FalhaCliente(const std::string& oque) {
  throw Erro(TipoErro::Configuracao, oque + ". Instale o cliente do Firebird 3 (" + kInstalacao +
                                         ") para usar o banco do chão de fábrica.");
}

// Points `destino` at the entry point `nome` of the loaded library.
template <typename Ponteiro>
void Resolve(void* biblioteca, const std::string& nomeBiblioteca, const char* nome,
             Ponteiro& destino) {
  destino = reinterpret_cast<Ponteiro>(Funcao(biblioteca, nome));
  if (destino == nullptr) {
    FalhaCliente("A biblioteca \"" + nomeBiblioteca +
                 "\" não é o cliente do Firebird 3: falta a função " + nome);
  }
}

}  // namespace

std::string BibliotecaClienteFirebird() {
  const char* nome = std::getenv("KV_FBCLIENT");
  // An empty KV_FBCLIENT counts as unset.
  return nome != nullptr && *nome != '\0' ? nome : kBibliotecaPadrao;
}

FuncoesFirebird CarregaClienteFirebird(const std::string& biblioteca) {
  std::string motivo;
  void* h = AbreBiblioteca(biblioteca, motivo);
  if (h == nullptr) {
    FalhaCliente("Não foi possível carregar a biblioteca cliente do Firebird \"" + biblioteca +
                 "\" (" + motivo + ")");
  }
  // Never unloaded: the client keeps threads of its own running.
  FuncoesFirebird funcoes;
// One Resolve per listed name; the first name the library lacks throws, and the names after it are
// not tried.
#define KV_RESOLVE_FUNCAO_FIREBIRD(f) Resolve(h, biblioteca, #f, funcoes.f);
  KV_FUNCOES_FIREBIRD(KV_RESOLVE_FUNCAO_FIREBIRD)
#undef KV_RESOLVE_FUNCAO_FIREBIRD
  return funcoes;
}

const FuncoesFirebird& ClienteFirebird() {
  // A function-local static is initialised once even with several threads; when its initialiser
  // throws it is not marked done, so the next call loads again.
  static const FuncoesFirebird funcoes = CarregaClienteFirebird(BibliotecaClienteFirebird());
  return funcoes;
}

}  // namespace kv::sql
