// Rebuilding several tags at once: from keys gathered elsewhere, or from
// the table's records read in one pass.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "stores/xbase/cdx.h"
#include "stores/xbase/interno/cache_blocos.h"

namespace kv::xbase {

// Replaces the tree of each tags[i] by chaves[i] (TagCdx::Reconstroi).
// Tags of different index files share nothing, so each file's tags are
// sorted and written on a thread of their own; tags of one file are done
// one after another. `arquivoDaTag[i]` tells tags[i]'s file apart.
// The first error is thrown once every thread has finished.
void ReconstroiPorArquivo(const std::vector<TagCdx*>& tags, std::vector<ChavesReconstrucao> chaves,
                          const std::vector<std::size_t>& arquivoDaTag);

// Writes each of `tags` again from the table's first `registros` records,
// read through `blocos` in one pass (arquivoDaTag as above).
void ReconstroiDoArquivo(const CacheBlocos& blocos, std::uint32_t registros,
                         const std::vector<TagCdx*>& tags,
                         const std::vector<std::size_t>& arquivoDaTag);

}  // namespace kv::xbase
