/*
 * On every call, reads KV_MORRE_EM and KV_FALHA_EM. When one of them names the point reached and
 * that variable's passage count hits the number asked, the process is killed or an Io error is
 * thrown.
 */
#include "core/ponto_de_interrupcao.h"

#include <cstdlib>
#include <string>

#include "core/erro.h"

#ifdef _WIN32
#include <windows.h>
#else
#include <csignal>
#endif

namespace kv {
namespace {

// True on the passage through `ponto` that the variable `nome` asks for.
bool Pedido(const char* nome, std::string_view ponto, long& passagens) {
  const char* v = std::getenv(nome);
  if (v == nullptr) return false;
  std::string_view texto(v);
  long vez = 1;
  // The last colon splits off the passage number, so "grava:3" fires on the third passage and
  // "grava" on the first.
  if (const auto dois = texto.rfind(':'); dois != std::string_view::npos) {
    vez = std::strtol(v + dois + 1, nullptr, 10);
    texto = texto.substr(0, dois);
  }
  return texto == ponto && ++passagens == vez;
}

[[noreturn]] void Morre() {
#ifdef _WIN32
  TerminateProcess(GetCurrentProcess(), 137);
#else
  std::raise(SIGKILL);
#endif
  std::_Exit(137);
}

}  // namespace

void PontoDeInterrupcao(std::string_view ponto) {
  // One counter per variable is shared by every point, but && means it advances only when the
  // variable names the point just reached.
  static long mortes = 0, falhas = 0;
  if (Pedido("KV_MORRE_EM", ponto, mortes)) Morre();
  if (Pedido("KV_FALHA_EM", ponto, falhas)) {
    throw Erro(TipoErro::Io, "Falha provocada em " + std::string(ponto));
  }
}

}  // namespace kv
