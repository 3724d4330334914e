// The record of a batch's collections between the two commits of a
// collection-mode import.
//
// The import commits the collections in the shop-floor database first and
// marks the batch imported on the web afterwards; a process that dies (or
// a web that fails) between the two commits leaves the collections written
// and the batch pending, and importing it again would write every
// collection a second time. So, before the shop-floor commit, the import
// stores the numbers of the entries it wrote (COD_ENTRADA, from the
// shop-floor generator, never handed out twice) in a small file in the lote
// folder of the ERP data, which every station of the head office sees; the
// file goes once the web mark is committed. An import of a batch that
// still has the file asks the shop-floor database whether those entries
// exist: they exist only if that commit happened, and then the batch is
// marked without writing anything again.
//
// The file is written whole under a temporary name and renamed, so a
// process that dies while writing it leaves either no record or a whole one.
#pragma once

#include <cstdint>
#include <filesystem>
#include <vector>

namespace kv::headoffice {

class ColetasDoLote {
 public:
  // The record of batch `lote` under the data folder `dados`.
  ColetasDoLote(const std::filesystem::path& dados, std::int32_t lote);

  // The entry numbers recorded; empty when there is no record.
  std::vector<std::int32_t> Entradas() const;
  // Records `entradas`, flushed to stable storage before it returns.
  void Grava(const std::vector<std::int32_t>& entradas) const;
  // Removes the record (nothing when there is none).
  void Remove() const;

  const std::filesystem::path& Arquivo() const { return arquivo_; }

 private:
  std::filesystem::path arquivo_;
};

}  // namespace kv::headoffice
