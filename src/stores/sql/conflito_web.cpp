#include "stores/sql/conflito_web.h"

#include <mysqld_error.h>

#include <algorithm>
#include <random>
#include <string>
#include <thread>
#include <utility>

namespace kv::sql {
namespace {

// The wait before attempt `proxima` (2 to the last): between 50 ms and a
// ceiling that doubles from 100 ms up to 500 ms.
std::chrono::milliseconds EsperaAntesDe(int proxima) {
  thread_local std::mt19937 sorteio{std::random_device{}()};
  const int teto = std::min(500, 50 << std::clamp(proxima - 1, 1, 4));
  return std::chrono::milliseconds(std::uniform_int_distribution<int>(50, teto)(sorteio));
}

}  // namespace

bool EhConflito(const std::exception& e, const RegraConflitos& regra) {
  const auto* erro = dynamic_cast<const ErroWeb*>(&e);
  if (erro == nullptr) return false;
  switch (erro->Codigo()) {
    case ER_LOCK_DEADLOCK:
    case ER_LOCK_WAIT_TIMEOUT:
      return true;
    case ER_DUP_ENTRY:
      return regra.chaveDuplicada;
    default:
      return false;
  }
}

RepeteEmConflito::RepeteEmConflito(ConexaoWeb& conexao, Interacao& diario, RegraConflitos regra,
                                   Espera espera)
    : conexao_(conexao), diario_(diario), regra_(regra), espera_(std::move(espera)) {
  if (!espera_) espera_ = [](std::chrono::milliseconds t) { std::this_thread::sleep_for(t); };
}

bool RepeteEmConflito::Repete(const std::exception& e) const {
  return tentativa_ < regra_.tentativas && EhConflito(e, regra_);
}

void RepeteEmConflito::Executa(const std::function<void()>& trabalho) {
  for (tentativa_ = 1;; ++tentativa_) {
    try {
      trabalho();
      return;
    } catch (const std::exception& e) {
      if (!Repete(e)) throw;
      // A deadlock has rolled the transaction back already; a lock wait or
      // a duplicate key only the statement.
      conexao_.Desfaz();
      diario_.Adiciona("Conflito no banco web (" + std::string(e.what()) + "), tentando de novo (" +
                       std::to_string(tentativa_ + 1) + " de " + std::to_string(regra_.tentativas) +
                       ")");
    }
    espera_(EsperaAntesDe(tentativa_ + 1));
  }
}

}  // namespace kv::sql
