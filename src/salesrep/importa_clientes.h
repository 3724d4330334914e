// "Importa Clientes": the sales-rep station replaces its CLIENTES with the
// web clients of its own representative (the first record of VENDEDOR).
//
// The web rows are read before the local table is touched, and the table is
// replaced only once its new content is complete (RecargaLocal): a dropped
// connection or a failed refill leaves the station its previous clients.
//
// REQUIRES: the user-interface thread; the data directory in the Vendedor
// path box.
#pragma once

#include <cstdint>

#include "station/recursos.h"

namespace kv::salesrep {

// The run of the button. Refuses (and touches nothing) while the head office
// is exporting. Failures other than a single client's reach the caller.
void btnImportaClientes1Click(Contexto& c);

// Replaces CLIENTES when every web client was copied and returns the rows
// written; when any failed, CLIENTES keeps its previous rows (journalled as
// an error) and the result is 0.
std::int64_t ImportaClientesVendedor(Contexto& c);

}  // namespace kv::salesrep
