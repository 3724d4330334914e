// The index keys of a bulk load, taken from the records as they are
// written.
//
// A table refilled in bulk rebuilds its indexes once, at the end. Reading
// the file back for the keys would put that whole pass after the last
// record, when the refill has nothing else to overlap it with; here each
// batch of records written is handed over, and a thread of its own takes
// each record's keys from its bytes and sorts them a run at a time while
// the load goes on building and writing the next records. What is left
// for the end is merging the runs and writing the pages (each index file
// on a thread of its own). The tags get exactly the entries a rebuild from
// the file gives them: every appended record's keys (deleted ones too),
// FOR clauses applied, in the same order.
//
// REQUIRES: batches handed over in record-number order from record 1, no
// record changed before Reconstroi; the tags' key expressions and FOR
// clauses unchanged while the object lives.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <exception>
#include <mutex>
#include <thread>
#include <vector>

#include "stores/xbase/cdx.h"

namespace kv::xbase {

class ChavesCarga {
 public:
  // `arquivoDaTag[i]` tells tags[i]'s index file apart (ReconstroiPorArquivo).
  ChavesCarga(const std::vector<TagCdx*>& tags, std::vector<std::size_t> arquivoDaTag,
              std::size_t tamanhoRegistro);
  // Stops the thread; the keys gathered are dropped.
  ~ChavesCarga();
  ChavesCarga(const ChavesCarga&) = delete;
  ChavesCarga& operator=(const ChavesCarga&) = delete;

  // Takes the first `quantos` records in `registros` (record `primeiro`
  // first, back to back) for their keys, and leaves in `registros` an
  // empty buffer to fill next. Waits while two batches are still waiting
  // for the thread, so that the load keeps a few megabytes in hand.
  void Adiciona(std::vector<std::uint8_t>& registros, std::uint32_t primeiro,
                std::uint32_t quantos);

  // Replaces each tag's tree by the keys gathered. Throws what failed on
  // the thread, if anything did. The object is spent afterwards.
  void Reconstroi();

 private:
  struct Lote {
    std::vector<std::uint8_t> bytes;
    std::uint32_t primeiro;
    std::uint32_t quantos;
  };
  void Trabalha();
  void TomaChaves(const Lote& lote);
  void Para();

  std::vector<TagCdx*> tags_;
  std::vector<ChavesReconstrucao> chaves_;
  std::vector<std::size_t> arquivoDaTag_;
  std::size_t tamanhoRegistro_;
  std::uint32_t proximo_ = 1;  // record number the next batch must start at

  std::mutex trava_;
  std::condition_variable mudou_;
  std::deque<Lote> fila_;
  std::vector<std::vector<std::uint8_t>> livres_;  // spent buffers, kept for reuse
  bool parar_ = false;
  std::exception_ptr erro_;
  std::thread trabalhador_;
};

}  // namespace kv::xbase
