// The bulk loader of the web connection: sends every row posted into a
// cached-update ConsultaWeb (and only those, never rows of the buffer's own
// query) to one table, inside whatever transaction the connection has open.
//
// On MariaDB servers the rows go by array binding (one prepared INSERT
// executed for many rows at once, the server's bulk command); elsewhere
// (MySQL refuses that command) by multi-row INSERTs with bound parameters.
// Batches stay under the server's max_allowed_packet. Columns that no row
// set are left out; a row that did not set a column gets the column's
// default. Errors come back as kv::Erro(Servidor) with the server's message.
//
// REQUIRES: the connection outlives the loader; one thread.
#pragma once

#include <cstdint>
#include <string>

#include "stores/sql/conexao_web.h"
#include "stores/sql/consulta_web.h"

namespace kv::sql {

class CarregadorWeb {
 public:
  enum class Caminho { Automatico, Matriz, InsercaoMultipla };

  explicit CarregadorWeb(ConexaoWeb& conexao) : conexao_(conexao) {}

  void Tabela(std::string nome) { tabela_ = std::move(nome); }
  const std::string& Tabela() const { return tabela_; }
  // Automatico unless a test or benchmark wants one path.
  void ForcaCaminho(Caminho caminho) { forcado_ = caminho; }

  // Loads the buffer's posted rows into the target table; returns how many.
  std::uint64_t Carrega(const ConsultaWeb& buffer);
  // The path the last Carrega took.
  Caminho UltimoCaminho() const { return ultimo_; }

 private:
  ConexaoWeb& conexao_;
  std::string tabela_;
  Caminho forcado_ = Caminho::Automatico;
  Caminho ultimo_ = Caminho::Automatico;
};

}  // namespace kv::sql
