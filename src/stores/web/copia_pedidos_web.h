// The export copies of a DAV: its header from SIPVENDA into a pedidos row
// and each item from SIITPVEN into a pedprod row, both posted into the
// buffers of cached-update queries (sent later by the bulk loaders).
//
// Codes pass as the ERP's text and the web column's type decides what is
// stored (000123 lands in an integer column as 123); dates and numbers
// pass as text in the station's formats. The tyre fields are copied only
// while estado.camposPneuPresentes, and one that the ERP table or the web
// table lacks is skipped. A value its web column cannot hold (not finite,
// too wide, out of range: coluna.h) or that is damaged in the ERP table
// (nan, 1e+300, 20230231: the table's reader refuses it) is refused here,
// tyre fields included, by an error naming the ERP table, field and
// record, so that it costs its own DAV and not the load of the whole batch.
//
// REQUIRES: the header / item query open in cached-update mode on its
// table, estado.loteAtual set by CriaLoteWeb; one thread.
#pragma once

#include <array>

#include "core/estado.h"
#include "stores/sql/consulta_web.h"
#include "stores/xbase/tabela.h"

namespace kv::web {

// Used-map flags of an export run: [0] for map 1 ... [3] for map 4.
using MapasUsados = std::array<bool, 4>;

// The route of a DAV: mapa_pve as an integer, 0 taken as 1.
int RotaDAV(const xbase::Tabela& aDAV);

// Writes the batch number into the DAV's LOTE_WEB (aDAV in edit mode; the
// caller stores the record), posts the DAV's pedidos row and raises the
// used-map flag of its route (1 to 4). Errors propagate; a row left
// half-built is discarded first.
void CopiaDAVParaWeb(xbase::Tabela& aDAV, sql::ConsultaWeb& uqPedidos, const EstadoPrograma& estado,
                     MapasUsados& mapas);

// Posts the pedprod row of aItens' current item of the DAV on which aDAV
// stands, with the item total computed by the run. Errors propagate; a row
// left half-built is discarded first.
void CopiaItemParaWeb(const xbase::Tabela& aDAV, const xbase::Tabela& aItens,
                      sql::ConsultaWeb& uqProdutosPedidos, const EstadoPrograma& estado,
                      double totalItem);

}  // namespace kv::web
