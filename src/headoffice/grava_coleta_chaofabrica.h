// The steps of the shop-floor collection import that write one staged order:
// its collection entry (Op_EntPneu), its tyres (Op_CadPneu), and the
// single-value queries on the shop-floor database they use.
//
// REQUIRES: ImportaColetasChaoFabrica's set-up: UC_CF in its transaction,
// qOpEntPneu and qOpCadPneu open, SIPEDW on the order being written and
// SIIPEDW open.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "station/recursos.h"

namespace kv::headoffice {

// Next collection entry number (column CodColeta) and next tyre number
// (column Cod_OS). Both texts are the shop-floor system's own.
inline constexpr const char* kSqlGeradorColeta =
    "select  GEN_ID(GEN_OP_ENTPNEU_ID,1) as CodColeta from rdb$database";
inline constexpr const char* kSqlGeradorPneu =
    "select  GEN_ID(GEN_OP_CADPNEU_ID,1) as Cod_OS from rdb$database";
// The client's representative (column CodReprese); the client code, which
// comes from web data, is its one parameter.
inline constexpr const char* kSqlRepresentante =
    "select promot_cli as CodReprese from clientes where codigo_cli=?";

// Runs a one-row query on the shop-floor database (qValorCF) and answers
// `coluna` of its first row as an integer: 0 when there is no row or the
// value is NULL, and 0 after reporting an error through RegistraErro as the
// error text + "\r" + "Sql:" + the statement.
std::int32_t ConsultaValorChaoFabrica(Contexto& c, const std::string& sql,
                                      const std::string& coluna,
                                      std::vector<Valor> parametros = {});

// Writes the collection entry of the current SIPEDW order and its tyres,
// then sets the entry's QTDPNEU to the tyres attempted. An error is reported
// through RegistraErro; the unfinished entry is dropped and the rest of the
// order skipped. Answers the entry's COD_ENTRADA (0 when none was stored).
std::int32_t GravaColetaChaoFabrica(Contexto& c);

// Writes one tyre per SIIPEDW item of the current order (the adjacent rows
// from the first whose codigo_itp equals the order's codigo_pve) and
// answers how many it attempted, failed ones included. A failed tyre is
// dropped and reported through RegistraErro; the next one follows.
std::int32_t GravaPneusColeta(Contexto& c);

}  // namespace kv::headoffice
