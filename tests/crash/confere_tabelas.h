// The engine's invariants over a folder of tables after a kill: every table
// opened as the program opens it (which repairs what the killed writer
// left), then checked the way `kvdbf check` checks, and no intent file left.
#pragma once

#include <filesystem>

#include "carga_trabalho.h"

namespace kv::crash {

Conferencia ConfereTabelas(const std::filesystem::path& pasta);

}  // namespace kv::crash
