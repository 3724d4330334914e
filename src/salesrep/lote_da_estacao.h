// The record of a batch this station created: the moment it wrote into the
// batch's LOTE row (column data).
//
// Batch number and representative do not tell whose a committed batch is:
// several stations may share a representative's code (an old notebook still
// in use), and the number of a batch whose run died before its commit is
// taken again by the next station that exports. The creation moment does.
// The station records it in the lote folder of its data before any DAV
// names the batch, and a DAV left at "1"/"2" counts as sent only by a
// committed batch that carries that very moment (davs_enviados.h).
//
// The file is written whole (arquivo_inteiro.h).
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>

#include "core/valor.h"

namespace kv::salesrep {

class LoteDaEstacao {
 public:
  // The record of batch `lote` under the data folder `dados`.
  LoteDaEstacao(const std::filesystem::path& dados, std::int32_t lote);

  // The moment recorded; nullopt when this station has no record of the
  // batch. Throws kv::Erro (Corrupcao) on a record it cannot read.
  std::optional<DataHora> Momento() const;
  // Records `momento`, flushed to stable storage before it returns.
  void Grava(const DataHora& momento) const;
  // Removes the record (nothing when there is none).
  void Remove() const;

 private:
  std::filesystem::path arquivo_;
};

}  // namespace kv::salesrep
