// A small file written whole: under a temporary name, flushed to stable
// storage, then renamed over the file, so that a process that dies while
// writing it leaves either the previous file (or none) or the new one whole.
#pragma once

#include <filesystem>
#include <string_view>

namespace kv::xbase {

// Creates the folder when missing. Throws kv::Erro (Io) or
// std::filesystem::filesystem_error.
void GravaArquivoInteiro(const std::filesystem::path& arquivo, std::string_view texto);

}  // namespace kv::xbase
