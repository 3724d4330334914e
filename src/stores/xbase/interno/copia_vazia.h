// An empty copy of a table file, for a refill that rewrites every record.
#pragma once

#include <filesystem>

namespace kv::xbase {

// Writes at `destino` the DBF `origem` without its records: the same header
// and field descriptors byte for byte, a record count of 0 and the
// end-of-file mark. A refill starts from it instead of copying records it
// would only throw away. Throws kv::Erro: NaoEncontrado / Io when a file
// cannot be read or written, Corrupcao when the header is cut short.
void CopiaDbfSemRegistros(const std::filesystem::path& origem,
                          const std::filesystem::path& destino);

}  // namespace kv::xbase
