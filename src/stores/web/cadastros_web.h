// What the head office's reference-data export and the sales-rep station's
// import share: the web transaction that makes a table's refresh all or
// nothing, the journal line of a column that could not be copied, and the
// way a step reports its failure.
//
// REQUIRES: one thread (the user-interface thread).
#pragma once

#include <cstdint>
#include <string>

#include "core/interacao.h"
#include "stores/sql/conexao_web.h"

namespace kv::web {

// A web transaction that is rolled back unless confirmed: the delete and the
// load of one table go in one, so a failed load leaves the previous rows.
class TransacaoWeb {
 public:
  explicit TransacaoWeb(sql::ConexaoWeb& conexao) : conexao_(conexao) {
    conexao_.IniciaTransacao();
  }
  ~TransacaoWeb() {
    if (!confirmada_) conexao_.Desfaz();
  }
  TransacaoWeb(const TransacaoWeb&) = delete;
  TransacaoWeb& operator=(const TransacaoWeb&) = delete;

  void Confirma() {
    conexao_.Confirma();
    confirmada_ = true;
  }

 private:
  sql::ConexaoWeb& conexao_;
  bool confirmada_ = false;
};

// "Erro:" + message + " Campo:" + column + "Conteudo:" + the text read.
std::string LinhaErroCampo(const std::string& mensagem, const std::string& campo,
                           const std::string& conteudo);

// The progress step of the price lines: one bar step every N rows, N being
// the row count divided by 100 and rounded (every row below 50 rows).
std::uint64_t PassoBarraPrecos(std::uint64_t linhas);

}  // namespace kv::web
