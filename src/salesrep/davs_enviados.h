// The final mark "S" of the DAVs a batch carries, and the recovery of the
// marks a run could not store.
//
// A DAV goes "S" only after the commit of the batch that carries it. A run
// that dies (or meets an ERP user holding the DAV) between that commit and
// the mark leaves it at "2" with LOTE_WEB naming the committed batch; sent
// again, it would reach the head office twice under two batch numbers,
// which the import's check (LOTE_WEB + REF_PVE) cannot recognise. So before
// a new batch is built, every DAV left at "1"/"2" is looked up on the web:
// when the committed batch (ST_EXPORTADO 'S') with the number in its
// LOTE_WEB is the one this station created (its representative and the
// creation moment the station recorded, lote_da_estacao.h) and holds its
// pedidos row, the DAV was sent and only its mark is missing. Without the
// station's record the batch is not taken as its own, and the DAV is sent
// again: a duplicate the head office can see rather than an order lost.
//
// REQUIRES: the user-interface thread; SIPVENDA (aDAV) open, the web
// connected, the station's VENDEDOR on its record.
#pragma once

#include <cstdint>
#include <set>
#include <string>
#include <vector>

#include "station/recursos.h"

namespace kv::salesrep {

// A DAV whose header and items went into the batch being built.
struct DAVCopiado {
  std::uint32_t recno;
  std::string codigo;
};

// After the commit: marks "S" on each DAV of `copiados` (reached by record
// number, in physical order). One that cannot be marked is journalled by
// number and keeps "2"; the next run's ReconciliaDAVsEnviados marks it.
// When all are marked the station's record of the batch is dropped.
void MarcaDAVsEnviados(Recursos& r, const std::vector<DAVCopiado>& copiados);

// Marks "S" on every DAV at "1"/"2" that a committed batch of this station
// already carries, journalling each, and returns the codes of all such
// DAVs (also those an ERP user holds, which keep their mark for a later
// run but must not be sent now), and of those whose LOTE_WEB does not
// read as a number: whether they were sent cannot be told, so each is
// journalled as an error and left out until a person puts it right.
// Errors of the lookup itself propagate.
std::set<std::string> ReconciliaDAVsEnviados(Recursos& r);

}  // namespace kv::salesrep
