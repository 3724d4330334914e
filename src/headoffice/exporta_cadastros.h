// "Exportação": the head office publishes its clients, price tables and
// catalogue tables to the web for the sales-rep stations, under the export
// flag (STATUS.EXPORTANDO 'S' while the web tables are being rewritten).
//
// Each web table's delete and load go in one web transaction, rolled back
// when the load fails, so a station never imports an emptied table. Every
// web step is done again after a conflict with another station
// (conflito_web.h).
//
// REQUIRES: the user-interface thread; the data directory in the Empresa
// path box.
#pragma once

#include <cstdint>
#include <string>

#include "station/recursos.h"
#include "stores/sql/conflito_web.h"

namespace kv::headoffice {

// The run of the "Exportação" button: what the check boxes choose.
void btnExportaClientes1Click(Contexto& c);

// Sends the clients from the resume point on (the highest web client again,
// and every active client above it) in one bulk load; returns the rows
// begun in the buffer, failed ones included. Errors of the resume query,
// the delete and the load propagate.
std::int64_t ExportaClientes(Contexto& c);

// Rewrites the web clients whose change marker (USUARIO) differs from the
// ERP's. Reports its own failure and carries on.
void ChecaDadosAlterados(Contexto& c);

// SIESTTP and SICADTP to the web (the caller deletes the web rows inside
// the open transaction). False after a failure already reported (message,
// "Erro:" line, "Erro" log file); a conflict `repeticao` would try again is
// let through instead.
bool ExportaPrecosTabelas(Contexto& c, const sql::RepeteEmConflito* repeticao = nullptr);
bool ExportaCadastroTabelas(Contexto& c, const sql::RepeteEmConflito* repeticao = nullptr);

// Full refresh of one catalogue table (SIESTEST, ITEM, ...): ERP rows read
// first, then the web table deleted and loaded in one transaction. A
// failure is reported and the web table keeps its rows.
void ExportaCadastro(Contexto& c, const std::string& name);

}  // namespace kv::headoffice
