// A query on the shop-floor connection: statement text from lines, bound
// parameters, rows read forward one at a time with fields by name without
// regard to case (kv::Valor, read with the connection's Regiao).
//
// Abre runs the SELECT inside the connection's transaction when one is
// open, otherwise inside one of its own that Fecha commits. Fim is true
// once the rows are exhausted.
//
// REQUIRES: the connection outlives the query; one thread.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "stores/sql/conexao_chaofabrica.h"

namespace kv::sql {

class ComandoFirebird;
struct TransacaoFirebird;

class ConsultaChaoFabrica {
 public:
  explicit ConsultaChaoFabrica(ConexaoChaoFabrica& conexao);
  ~ConsultaChaoFabrica();
  ConsultaChaoFabrica(const ConsultaChaoFabrica&) = delete;
  ConsultaChaoFabrica& operator=(const ConsultaChaoFabrica&) = delete;

  void Limpa();
  void Adiciona(std::string linha);
  void Texto(std::string sql);
  const std::string& Sql() const { return sql_; }
  void Parametros(std::vector<Valor> parametros);

  void Abre();  // connects first when needed
  void Fecha();
  bool Aberta() const { return comando_ != nullptr; }

  void Proximo();
  bool Fim() const { return atual_.empty(); }
  const std::vector<ColunaSql>& Colunas() const;
  // Throws kv::Erro(NaoEncontrado) for a column the result lacks and
  // kv::Erro(Uso) past the last row.
  const Valor& Campo(std::string_view nome) const;

 private:
  ConexaoChaoFabrica& conexao_;
  std::string sql_;
  std::vector<Valor> parametros_;
  std::unique_ptr<ComandoFirebird> comando_;
  std::unique_ptr<TransacaoFirebird> propria_;  // when run outside the connection's
  std::vector<Valor> atual_;
};

}  // namespace kv::sql
