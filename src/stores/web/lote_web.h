// The batch row of the web table LOTE: created at the start of an export
// (counts 0, texts empty, never NULL, so that the pending-batch condition
// "NOT ST_IMPORTADO='S'" holds for it) and completed at its end.
//
// REQUIRES: one thread; the web transaction of the export run is open, so
// the row reaches the other stations only with the run's commit, and the
// other stations' exports wait for that commit (CriaLoteWeb).
#pragma once

#include <cstdint>
#include <string>

#include "core/estado.h"
#include "core/interacao.h"
#include "stores/sql/conexao_web.h"
#include "stores/sql/conflito_web.h"
#include "stores/sql/consulta_web.h"
#include "stores/xbase/tabela.h"

namespace kv::web {

// Takes the highest COD_LOTE + 1 (1 on an empty table) as the current batch
// number (estado.loteAtual), inserts the row at once with the current
// moment and the station's representative (CODIGO_VEN of aVendedor's
// current record) and journals "Lote:" + number. On any error journals the
// error text alone and answers false; the batch number keeps the value it
// had reached (0 when the highest number could not be read). A conflict
// with another station that `repeticao` would try again is let through
// instead (conflito_web.h). The moment is written in whole seconds, as a
// DATETIME column keeps it, and given in `criadoEm` when asked for: with
// the number it tells this batch from another that took the same number.
//
// Stations that export at the same time queue for the number: each waits
// until the one before it has committed (or rolled back) its batch, and
// then reads the highest number with that batch in it. The wait is a lock
// on LOTE's first row, away from the end of the table where new batches go
// in, so that a station waiting there never holds up the insert of the one
// ahead of it. (On an empty table there is no first row: two stations
// starting the very first batch together may still meet, as a deadlock or
// a duplicate key, which is what `repeticao` is for.)
bool CriaLoteWeb(sql::ConsultaWeb& uqLote, const xbase::Tabela& aVendedor, EstadoPrograma& estado,
                 Interacao& interacao, DataHora* criadoEm = nullptr,
                 const sql::RepeteEmConflito* repeticao = nullptr);

// What the completion of a batch records.
struct ConclusaoLote {
  std::int32_t lote = 0;
  std::int32_t pedidos = 0;  // DAVs the batch carries
  std::int32_t itens = 0;    // their items
  std::int32_t mapas = 0;    // used-map flags of those DAVs (0 to 4)
  std::string rotas;         // "1/", "2/", "3/" in this order, each present or absent
};

// The completion statement: counts, map count, routes and ST_EXPORTADO 'S'
// for the batch, with the values as bound parameters. Errors propagate
// (kv::Erro with the server's message).
void ConcluiLoteWeb(sql::ConexaoWeb& conexao, const ConclusaoLote& conclusao);

}  // namespace kv::web
