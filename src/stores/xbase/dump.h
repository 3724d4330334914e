// The dump form of a record, as kvdbf prints it: record number, TAB, 1 or 0
// for deleted, then TAB and each field in table order as stored (dbf.h,
// Cabecalho::TextoBruto). Bytes stay in the table's code page; backslash,
// TAB, LF, CR and other control bytes are escaped (\\ \t \n \r \xNN) so that
// one record is always one line.
#pragma once

#include <cstddef>
#include <ostream>
#include <string>
#include <string_view>

#include "stores/xbase/tabela.h"

namespace kv::xbase {

std::string LinhaDump(const Tabela& tabela);
// Every record from the first, in the table's order, one line each, to
// `saida`; the bytes written.
std::size_t EscreveDump(Tabela& tabela, std::ostream& saida);
std::string EscapaDump(std::string_view bytes);

}  // namespace kv::xbase
