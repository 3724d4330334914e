// "Exporta Pedidos WEb": sends every DAV of the station's SIPVENDA not yet
// marked sent, with its items, to the web as one new batch (a LOTE row,
// its pedidos and pedprod rows), in one web transaction, and saves the
// journal as the batch's log file.
//
// A DAV's ST_SINC goes "1" when the run picks it up and "2" when its header
// is copied, each stored at once; it becomes "S" only once the transaction
// carrying its batch has been committed. A run that fails before the
// commit leaves its DAVs pending, so the next run sends them again; a DAV
// whose "S" was not stored after the commit (the run died, or an ERP user
// held it) gets it from the next run, which finds it in the committed
// batch and does not send it again. A DAV that fails half-way leaves no
// row in the batch, and the batch's counts, maps and routes are those of
// the DAVs it carries. A DAV without items is not sent (journalled as an
// error, it stays pending), and a batch that would carry no DAV is rolled
// back instead of committed.
//
// A conflict with another station's work on the web (both took the same
// batch number, a deadlock, a lock held too long; conflito_web.h) makes the
// batch again, a few times, from a new web transaction: the web then holds
// one batch of the run, and the station's DAVs carry that batch's number.
//
// REQUIRES: the user-interface thread.
#pragma once

#include <set>
#include <string>

#include "station/conexao_internet.h"
#include "station/recursos.h"
#include "stores/sql/conflito_web.h"
#include "stores/web/copia_pedidos_web.h"

namespace kv::salesrep {

// The run behind the button. `temConexao` answers whether the Internet is
// up (only a warning when it is not: the web steps then fail and report).
void btnExportaPedidosWeb1Click(Contexto& c,
                                const ConsultaConexao& temConexao = &TemConexaoInternet);

// True when SIPVENDA holds a DAV whose ST_SINC is not "S" (local SQL over
// the data directory). Errors propagate.
bool TemDAVPendente(Contexto& c);

// The DAV loop, the two bulk loads, the completion of the batch, the commit
// and then the final marks. DAVs named in `jaEnviados` (sent by an earlier
// batch, see ReconciliaDAVsEnviados) are left out. A conflict `repeticao`
// would try again leaves through here, with the station's record of the
// batch dropped, instead of being journalled. REQUIRES:
// AbreBasesSincronismo and CriaLoteWeb succeeded, the header and item
// queries open as the batch's buffers.
void ExportaDAVsLote(Contexto& c, const std::set<std::string>& jaEnviados = {},
                     const sql::RepeteEmConflito* repeticao = nullptr);

}  // namespace kv::salesrep
