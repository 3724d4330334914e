// Replaces the whole content of a local ERP table, all or nothing.
//
// The station's reference tables are refreshed from the web by emptying and
// refilling them. Done in place, a refill that fails part-way (a value that
// does not convert, a full disk) would leave the station with half a table
// until the next import. Here the rows go into a fresh copy of the table
// (its DBF and index files, emptied) in a work folder next to it; only when
// the copy is complete does it take the table's place, file by file, while
// the table is held exclusively. Until then the table keeps its rows; a
// refill abandoned (destroyed without Conclui) leaves it untouched.
//
// The copy is filled through the engine's bulk path: records are appended
// in large writes and every index is rebuilt once, in one sorted pass.
//
// REQUIRES: one thread; the table is not open in this process in shared
// mode (an exclusive open of the same object is taken over).
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "core/interacao.h"
#include "stores/xbase/ambiente.h"
#include "stores/xbase/tabela.h"

namespace kv::salesrep {

class RecargaLocal {
 public:
  // Opens `original` exclusively (unless it already is) and prepares the
  // empty copy. Throws kv::Erro: Bloqueio while another program has the
  // table open, NaoEncontrado when a file is missing, Io.
  RecargaLocal(xbase::Tabela& original, const xbase::Ambiente& ambiente);
  ~RecargaLocal();
  RecargaLocal(const RecargaLocal&) = delete;
  RecargaLocal& operator=(const RecargaLocal&) = delete;

  // The copy to fill (Insere, Define..., Grava, or InsereRegistro; Cancela
  // for a row given up).
  xbase::Tabela& Nova() { return *nova_; }

  // Finishes the copy (indexes rebuilt), puts it in the table's place and
  // closes the table. On failure the table keeps its previous content.
  void Conclui();

  // A refill must not give the station less than it had: the copy takes the
  // table's place only when none of its rows failed (`falhas` == 0), else it
  // is dropped, the table keeps its previous content and the journal gets
  // the "Erro:" line that says so. True when the table was replaced.
  bool ConcluiSemFalhas(std::int64_t falhas, Interacao& interacao);

 private:
  void SubstituiArquivos();
  void Descarta() noexcept;

  xbase::Tabela& original_;
  xbase::Ambiente ambienteCopia_;
  std::unique_ptr<xbase::Tabela> nova_;
  // Files of the table (DBF last) and of the copy, in the same order.
  std::vector<std::filesystem::path> arquivos_;
  std::vector<std::filesystem::path> copias_;
  std::filesystem::path pasta_;
  bool concluida_ = false;
};

}  // namespace kv::salesrep
