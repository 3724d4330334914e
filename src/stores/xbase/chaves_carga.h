// The index keys of a bulk load, taken from the records as they are
// appended.
//
// A table refilled in bulk rebuilds its indexes once, at the end. Reading
// the file back for the keys would put that whole pass after the last
// record, when the refill has nothing else to overlap it with; here each
// record's keys are taken from its bytes, already in memory, as it is
// appended (in a refill from the web, while the next rows are still on the
// way), and sorted a run at a time as each run fills. What is left for the
// end is merging the runs (each tag on a thread of its own) and writing
// the pages. The tags get exactly the entries a rebuild from the file gives
// them: every appended record's keys (deleted ones too), FOR clauses
// applied, in the same order.
//
// REQUIRES: records appended in record-number order from record 1, none
// changed before Reconstroi; one thread.
#pragma once

#include <cstdint>
#include <vector>

#include "stores/xbase/cdx.h"

namespace kv::xbase {

class ChavesCarga {
 public:
  explicit ChavesCarga(const std::vector<TagCdx*>& tags);

  // The keys of record `recno`, whose bytes (delete flag first) are given.
  void Adiciona(const std::uint8_t* registro, std::uint32_t recno);

  // Replaces each tag's tree by the keys gathered (TagCdx::Reconstroi).
  // The object is spent afterwards.
  void Reconstroi();

 private:
  struct PorTag {
    TagCdx* tag;
    ChavesReconstrucao chaves;
  };
  std::vector<PorTag> tags_;
  std::uint32_t noTrecho_ = 0;  // records since the last sorted run
};

}  // namespace kv::xbase
