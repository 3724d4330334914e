// "Importa Lote Web ": imports the current pending batch into the ERP. The
// batch's pedidos and pedprod rows are staged in SIPEDW / SIIPEDW, then in
// DAV mode each staged order becomes a new DAV (grava_davs_importados.h),
// or in collection mode (tyre businesses) the staged orders go to the shop
// floor; the batch is marked imported on the web, the staged counts are
// compared with the announced ones, the web transaction is committed and
// the journal saved as the batch's log file.
//
// A batch whose web rows cannot all be staged is not marked imported: each
// DAV left out is named as an error, the others are written (DAV mode; the
// shop floor takes a batch only whole), and the batch stays offered, so
// the person puts the rows right and imports it again, which writes the
// rest without writing any DAV twice.
//
// REQUIRES: the user-interface thread; Empresa mode after start-up.
#pragma once

#include "headoffice/proxima_chave.h"
#include "station/recursos.h"

namespace kv::headoffice {

// DAV mode applies unless TIPONF is "SINF073" or TIPOFAT is "SIFAT049".
bool ModoDAV(const EstadoPrograma& e);

// The run behind the button. `espera`: how long DAV numbering waits for a
// SICHAVES record held by another user when nobody is there to retry.
void btnImportaweb1Click(Contexto& c, const EsperaChave& espera = {});

// Stages the opened batch and finishes it (DAV or collection mode, web
// mark, count check, commit). True when it reached the commit; false after
// showing and journalling the error that stopped it.
// REQUIRES: AbreBasesSincronismo succeeded; the header and item queries
// open on the batch's rows; the expected counts given.
bool ImportaLoteWeb(Contexto& c, std::int64_t pedidosEsperados, std::int64_t itensEsperados,
                    const EsperaChave& espera = {});

}  // namespace kv::headoffice
