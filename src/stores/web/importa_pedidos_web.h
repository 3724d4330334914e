// The import copies of a batch: the current pedidos row into the staging
// table SIPEDW and the current pedprod row into SIIPEDW, rebuilding the
// ERP's fixed-width codes (StrZero / StrBrancos with the field's width).
//
// Each answers true when the staged row was stored. On any error (a web
// column missing, a text that is not a number, a code wider than its ERP
// field, the table refusing the row) it journals the error text + "\r" +
// "Registro:" + the staging row's number as far as it was set, discards
// the unfinished row and answers false; no message box.
//
// REQUIRES: the query open on the batch's rows and standing on the row to
// copy; the staging table open (exclusively, by the import run); one
// thread. The tyre fields are copied while estado.camposPneuPresentes, and
// then every tyre column must exist on both sides.
#pragma once

#include "core/estado.h"
#include "core/interacao.h"
#include "stores/sql/consulta_web.h"
#include "stores/xbase/tabela.h"

namespace kv::web {

// Journals "DAV:" + the stored codigo_pve.
bool ImportaPedidosWeb(sql::ConsultaWeb& uqPedidos, xbase::Tabela& aSIPEDW,
                       const EstadoPrograma& estado, Interacao& interacao);

// Journals "Registros:" + codigo_itp + " Produto:" + codpro_itp of the
// stored row.
bool ImportaItensPedidoWeb(sql::ConsultaWeb& uqProdutosPedidos, xbase::Tabela& aSIIPEDW,
                           const EstadoPrograma& estado, Interacao& interacao);

}  // namespace kv::web
