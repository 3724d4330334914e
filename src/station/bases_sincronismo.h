// The opening step shared by the two batch runs (the DAV export of
// a sales-rep station and the batch import of the head office).
//
// REQUIRES: the user-interface thread; the data directory already set in
// the table store (r.ambiente.diretorio).
#pragma once

#include "station/recursos.h"

namespace kv {

// Opens SIRBDOC, suspends the display of the DAV tables, connects the web
// database and starts the run's web transaction, then opens SIPVENDA,
// SIITPVEN and VENDEDOR (on its first record). SIPVENDA is walked by route
// (tag SIMAPVE) and SIITPVEN by DAV number (tag SIC2IPVE), so that the items
// of one DAV come one after the other. On an error shows its text,
// journals the error block with the data path and answers false; what was
// done before the error stays done (a transaction already started stays
// open until the connection is next closed, which rolls it back).
bool AbreBasesSincronismo(Contexto& c);

// Makes the journal visible again and resumes the display of the DAV
// tables.
void ReativaControles(Contexto& c);

}  // namespace kv
