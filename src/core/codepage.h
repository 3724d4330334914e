// Conversion between the ERP's single-byte code pages and UTF-8.
//
// DBF text is stored as the ERP wrote it (Windows-1252 by default, 850 on
// older installations). Inside the program text is UTF-8; conversion happens
// only at the edges (DBF fields, log files). Bytes below 0x80 are ASCII in
// every supported code page.
#pragma once

#include <string>
#include <string_view>

namespace kv {

enum class CodePage { Cp1252, Cp850 };

// Parses "1252", "cp1252", "850", "CP850" (case-insensitive). Throws kv::Erro
// for any other name.
CodePage CodePageDeNome(std::string_view nome);

std::string ParaUtf8(std::string_view bytes, CodePage cp);

// Characters the code page cannot hold become '?'. Invalid UTF-8 sequences
// become '?' too: nothing is dropped silently, so widths stay predictable.
std::string DeUtf8(std::string_view utf8, CodePage cp);

}  // namespace kv
