// "Importa Tabelas": the sales-rep station replaces its price tables (or, in
// the SINF073 configuration, the four SIFIC tables) and its catalogue tables
// with the head office's web copies.
//
// Each table is refilled into a fresh copy that takes its place only once
// complete (RecargaLocal): a failed query, a connection lost part-way or a
// failed refill leaves the table as it was.
//
// REQUIRES: the user-interface thread; the data directory in the Vendedor
// path box.
#pragma once

#include <string>

#include "station/recursos.h"

namespace kv::salesrep {

// The run of the button.
void cxButton1Click(Contexto& c);

// SIESTTP / SICADTP from the web. The caller holds both tables open
// exclusively; each is closed when done. A failure is reported (message,
// "Erro:" line, "Erro" log file) and the table keeps its rows.
void ImportaPrecosTabelas(Contexto& c);
void ImportaCadastroTabelas(Contexto& c);

// One catalogue table (SIESTEST, ITEM, SIFICMED, ...) from the web table of
// the same name. A failure of the whole table is reported and the run goes
// on; a column that cannot be copied costs one journal line and keeps the
// table as it was (an "Erro:" line says so).
void ImportaCadastro(Contexto& c, const std::string& name);

}  // namespace kv::salesrep
