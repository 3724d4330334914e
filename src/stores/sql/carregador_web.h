// The bulk loader of the web connection: sends every row posted into a
// cached-update ConsultaWeb (and only those, never rows of the buffer's own
// query) to one table, all or nothing.
//
// Rows come from the buffer as posted, or, for a streamed load, as a
// producer posts them while the load runs.
//
// Paths, fastest first:
// - LOAD DATA LOCAL INFILE, the rows streamed from memory (no file is
//   written). The server turns data errors of a LOCAL load into warnings
//   and skips duplicate keys, so any warning or missing row fails the load;
// - when the server refuses LOCAL INFILE (MySQL 8's default), INSERTs of
//   1,000 rows each with bound parameters, one prepared statement re-run
//   for every full batch (faster here than MariaDB's array binding), each
//   under the server's max_allowed_packet. Columns that no row
// set are left out; a row that did not set a column gets the column's
// default. Rows arrive in the order they were posted.
//
// Inside an open transaction the load is a savepoint that a failure rolls
// back; without one it runs in a transaction of its own, committed at the
// end. Either way a failed load leaves no row behind. Errors come back as
// kv::Erro(Servidor) with the server's message.
//
// REQUIRES: the connection outlives the loader; one thread.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "stores/sql/conexao_web.h"
#include "stores/sql/consulta_web.h"

namespace kv::sql {

class CarregadorWeb {
 public:
  enum class Caminho { Automatico, ArquivoLocal, InsercaoMultipla };

  explicit CarregadorWeb(ConexaoWeb& conexao) : conexao_(conexao) {}

  void Tabela(std::string nome) { tabela_ = std::move(nome); }
  const std::string& Tabela() const { return tabela_; }
  // Automatico unless a test or benchmark wants one path.
  void ForcaCaminho(Caminho caminho) { forcado_ = caminho; }

  // Loads the buffer's posted rows into the target table; returns how many.
  std::uint64_t Carrega(const ConsultaWeb& buffer);

  // Streamed load, for tables too large to hold: `produz` posts the next
  // row (or rows) into `buffer` and answers false once there are no more.
  // It is called while the load runs, so the server stores rows while the
  // next ones are made, and the rows are taken out of the buffer as they
  // are sent: only a few thousand are held at a time. Rows posted before
  // the call go first. An exception from `produz` fails the load (nothing
  // of it is left) and reaches the caller as it was thrown.
  using Produtor = std::function<bool()>;
  std::uint64_t Carrega(ConsultaWeb& buffer, const Produtor& produz);
  // The path the last Carrega took.
  Caminho UltimoCaminho() const { return ultimo_; }

  // Where the rows of a load come from (the loader's own business).
  class Origem;

 private:
  std::uint64_t Envia(const ConsultaWeb& buffer, Origem& origem);

  ConexaoWeb& conexao_;
  std::string tabela_;
  Caminho forcado_ = Caminho::Automatico;
  Caminho ultimo_ = Caminho::Automatico;
};

}  // namespace kv::sql
