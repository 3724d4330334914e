// The pending-batch lookup of the head office: the web batches that a
// sales-rep station exported and nobody imported yet, shown in the grid; the
// first one becomes the current batch, and one map-number edit is offered
// per route its DAVs were entered under. Each map number typed is looked up
// in the ERP's map register (simapa).
//
// REQUIRES: the user-interface thread; Empresa mode.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "station/recursos.h"

namespace kv::headoffice {

// The routes read from LOTE.ROTAS ("1/", "1/3/", "1/2/3/"): each text up to
// its "/", the search for the next one limited to the 10 characters that
// follow. A route the split does not reach is empty (nullopt).
struct RotasLote {
  std::optional<std::string> rota1, rota2, rota3;
};
RotasLote SeparaRotas(std::string_view rotas);

// The button "Consulta Lote Web Pendentes para Importar": shows the grid,
// runs the lookup, enables "Importa Lote Web " when a batch was found.
void btnBuscaLote1Click(Contexto& c);

// The lookup: reopens the staging tables exclusively, connects the web
// database, selects the pending batches and sets the current batch, its map
// count and route texts, the map edits and their labels, and the grid.
// The current batch is the first pending one that holds order headers;
// each one without them is journalled by number and passed over, so it
// does not hold up the batches behind it. The query is left on the
// current batch's row.
// A failed connection is reported (message and journal), changes none of
// that state and gives false.
bool ConsultaLotesPendentes(Contexto& c);

// True when `mapa` is NOT in simapa (the entry is refused, after the
// message "Mapa não cadatrado"); false when it is there, and also when the
// check itself failed (journalled, no message).
bool ChecaMapaCadastrado(Contexto& c, std::int32_t mapa);

}  // namespace kv::headoffice
