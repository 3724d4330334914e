// Rebuilding several tags at once from their gathered keys.
#pragma once

#include <cstddef>
#include <vector>

#include "stores/xbase/cdx.h"

namespace kv::xbase {

// Replaces the tree of each tags[i] by chaves[i] (TagCdx::Reconstroi).
// Tags of different index files share nothing, so each file's tags are
// sorted and written on a thread of their own; tags of one file are done
// one after another. `arquivoDaTag[i]` tells tags[i]'s file apart.
// The first error is thrown once every thread has finished.
void ReconstroiPorArquivo(const std::vector<TagCdx*>& tags, std::vector<ChavesReconstrucao> chaves,
                          const std::vector<std::size_t>& arquivoDaTag);

}  // namespace kv::xbase
