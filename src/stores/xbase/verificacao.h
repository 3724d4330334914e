// Consistency check of a table and its indexes (kvdbf check): the header
// against the file size, an intent a dead writer left (intencao.h), and
// every open tag against the records: tag order, key count, and every
// record findable by its key through the tree.
#pragma once

#include <string>
#include <vector>

#include "stores/xbase/tabela.h"

namespace kv::xbase {

struct ResultadoVerificacao {
  bool ok = true;
  std::vector<std::string> linhas;  // "OK ..." / "FAIL ..." lines
};

// REQUIRES: `tabela` open, in an environment that shows deleted records
// (indexes keep them). The table is walked in physical order and left at
// its end.
ResultadoVerificacao VerificaTabela(Tabela& tabela);

}  // namespace kv::xbase
