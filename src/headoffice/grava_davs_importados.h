// DAV mode of the batch import: every staged order of SIPEDW becomes a new
// ERP DAV in SIPVENDA, numbered from SICHAVES, with the client's document
// type, the map number typed for its route, and its staged items from
// SIIPEDW in SIITPVEN.
//
// The ERP tables have no transaction: DAVs written before a failure stay.
// An order that an earlier attempt at the same batch already wrote (a DAV
// whose LOTE_WEB is the batch and whose REF_PVE is the order's number) is
// not written again; the items that attempt did not reach are added to
// it. So importing a batch again after a failure, or after the process
// died, completes it without duplicates.
//
// REQUIRES: the user-interface thread; SIPEDW and SIIPEDW open exclusively
// and filled; SIPVENDA, SIITPVEN, SIRBDOC and CLIENTES (tag INDCODCL) open;
// estado.loteAtual and estado.numeroMapas set by the lookup.
#pragma once

#include <cstdint>
#include <optional>
#include <set>
#include <string>

#include "headoffice/proxima_chave.h"
#include "station/recursos.h"

namespace kv::headoffice {

// The map number a staged order gets (StrZero width 6), by the map count
// of the batch the lookup found (`lote`): 0 -> the order's own map field
// (its route; no map was asked for); 1 -> map 1; 3 -> the map of the edit
// whose route text (sMapa1..3, the edits' labels) is the order's route,
// none when no label names it; any other count -> map 1 when the order's
// map field equals route 1 text, map 2 otherwise. `mapas` are the values
// of the three edits (an empty edit counts as 0).
std::optional<std::string> MapaDoPedido(const EstadoPrograma& lote, std::int64_t mapaPedido,
                                        const std::optional<std::int32_t> (&mapas)[3]);

// Staged orders held back from an import, by their number at the sales-rep
// station: orders the batch did not stage whole (a web row of the order,
// or of one of its items, could not be staged). Written now, such an order
// would lack what was not staged, and a later import would not write it
// again. `todos`: a row that names no order was refused, so any order may
// be incomplete.
struct PedidosRetidos {
  std::set<std::int64_t> numeros;
  bool todos = false;

  bool Algum() const { return todos || !numeros.empty(); }
  bool Retido(std::int64_t numero) const { return todos || numeros.contains(numero); }
};

// Writes one DAV per staged order; true when every DAV has all its items.
// An error while writing a DAV header leaves by that error (the staged
// order keeps STATUS_PVE "1"); an error while writing one of its items is
// shown and journalled, the DAV's remaining items are skipped, the run goes
// on with the next order and the result is false: the batch must not be
// marked imported, so that importing it again completes that DAV. Orders
// in `retidos` are passed over (journalled, STATUS_PVE left blank).
bool GravaDAVsImportados(Contexto& c, const EsperaChave& espera = {},
                         const PedidosRetidos& retidos = {});

}  // namespace kv::headoffice
