// The part of the web schema the program provisions itself, and the column
// probe the order runs use to learn whether pedprod has the tyre columns.
//
// REQUIRES: one thread (the user-interface thread). Errors are reported
// through kv::Interacao as described per function; none propagates.
#pragma once

#include <string>

#include "core/interacao.h"
#include "stores/sql/conexao_web.h"

namespace kv::web {

// Run on the first connect of the process: creates SIESTCPG, STATUS (with
// its row '1'/'N'), VENDEDOR and the four SIFIC tables when missing (names
// compared without regard to case), and replaces a VENDEDOR that predates
// the EMAIL column, telling the person to export the representatives again.
// On an error shows its text and skips the remaining steps.
void CriaTabelasWeb(sql::ConexaoWeb& conexao, Interacao& interacao);

// True when the result of the SELECT `sTabela` has NO column named exactly
// `sCampo` (case-sensitive). Only the statement's column description is
// read, never its rows. On an error shows its text and answers false.
bool ChecaCampoExisteTabela(sql::ConexaoWeb& conexao, Interacao& interacao,
                            const std::string& sTabela, const std::string& sCampo);

}  // namespace kv::web
