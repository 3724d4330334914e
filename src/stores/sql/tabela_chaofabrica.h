// Rows inserted into, and edited in, one table of the shop-floor database
// (the runs' collection entry and tyre queries). Abre reads the table's
// columns and primary key; no row is read.
//
// Insere starts a row with every column unset; Define sets a column,
// converting the value with the station's Regiao; Grava sends the row at
// once (an INSERT of the columns set), inside the connection's transaction
// when one is open. Afterwards the stored row stays current: Edita, Define
// and Grava change it again (an UPDATE located by the primary key).
//
// REQUIRES: the connection outlives the table object; one thread.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "stores/sql/conexao_chaofabrica.h"

namespace kv::sql {

class TabelaChaoFabrica {
 public:
  // `tabela`: a plain identifier (letters, digits, _ and $).
  TabelaChaoFabrica(ConexaoChaoFabrica& conexao, std::string tabela);

  void Abre();  // connects first when needed
  void Fecha();
  bool Aberta() const { return !colunas_.empty(); }
  const std::vector<ColunaSql>& Colunas() const { return colunas_; }

  void Insere();
  void Edita();  // the row last stored; REQUIRES a primary key
  void Define(std::string_view nome, const Valor& valor);
  // The value being edited, or of the row last stored.
  const Valor& Campo(std::string_view nome) const;
  void Grava();
  void Cancela();  // drops the unsaved changes

 private:
  enum class Modo { Nenhum, Inserindo, Editando, Gravado };
  size_t Indice(std::string_view nome) const;

  ConexaoChaoFabrica& conexao_;
  std::string tabela_;    // as given
  std::string nomeReal_;  // as the database stores it
  std::vector<ColunaSql> colunas_;
  Modo modo_ = Modo::Nenhum;
  std::vector<Valor> valores_, gravados_;
  std::vector<bool> definidos_;
};

}  // namespace kv::sql
