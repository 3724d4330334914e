// Consistency check of a table and its indexes (kvdbf check): the header
// against the file size and its field list (header length, field names),
// an intent a dead writer left (intencao.h), every record's delete flag and
// every field's content against its type, and every open tag against the
// records: sibling links against the tree, tag order, key count, and every
// record findable by its key through the tree. A tag it cannot evaluate is
// a failure: what was not checked is not reported sound.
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
