// A bulk load's state (Tabela::IniciaCargaEmMassa ... TerminaCargaEmMassa):
// the appended records waiting in memory to be written a large piece at a
// time, and, for a load that began on an empty table, the keys gathered
// from them as they are written (chaves_carga.h). A load that cannot
// gather them (the table held records, or one was changed meanwhile) has
// its keys read back from the file at the end.
//
// REQUIRES: one thread at a time.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "stores/xbase/dbf.h"
#include "stores/xbase/interno/cache_blocos.h"
#include "stores/xbase/interno/chaves_carga.h"
#include "stores/xbase/interno/indices_abertos.h"

namespace kv::xbase {

class CargaEmMassa {
 public:
  bool Ativa() const { return ativa_; }
  // The load starts on a table of `registros` records.
  void Inicia(const IndicesAbertos& indices, const dbf::Cabecalho& cab, std::uint32_t registros);
  // No longer a load: appends are written one by one again.
  void Encerra() { ativa_ = false; }

  // Keeps `registro` to be written; true when enough wait to be written.
  bool Anexa(const std::vector<std::uint8_t>& registro);
  bool TemPendentes() const { return !pendentes_.empty(); }
  // Writes the records waiting, the last of the table's `total` records
  // and the end-of-file mark after them, through `blocos`, and hands them
  // to the key gathering. On an error they stay waiting.
  void Descarrega(CacheBlocos& blocos, const dbf::Cabecalho& cab, std::uint32_t total);
  // Forgets the records waiting (the table was emptied).
  void DescartaPendentes() { pendentes_.clear(); }

  // Starts the key gathering over when the table now has `registros`
  // records (a zap in the middle of a load empties it).
  void RecomecaChaves(const IndicesAbertos& indices, const dbf::Cabecalho& cab,
                      std::uint32_t registros);
  // The keys gathered no longer match the file (a record was changed or
  // renumbered): the end of the load reads them back from the file.
  void EsqueceChaves() { chaves_.reset(); }
  // The keys gathered, for the end of the load; null when none were.
  std::unique_ptr<ChavesCarga> TomaChaves() { return std::move(chaves_); }

  // Drops everything, memory included (the table is closing).
  void Libera();

 private:
  bool ativa_ = false;
  std::vector<std::uint8_t> pendentes_;  // appended records not yet written
  std::unique_ptr<ChavesCarga> chaves_;
};

}  // namespace kv::xbase
