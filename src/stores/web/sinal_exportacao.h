// The export flag: the STATUS row with CODIGO '1'. While the head office
// rewrites the reference tables on the web its EXPORTANDO is 'S', and the
// sales-rep stations refuse to import; 'N' otherwise. The head office is
// the only writer: raising and lowering are plain UPDATEs, and a station
// reads the flag once, when an import starts.
//
// REQUIRES: one thread (the user-interface thread).
#pragma once

#include "core/interacao.h"
#include "stores/sql/conexao_web.h"

namespace kv::web {

// True when a sales-rep station may import reference data now: the flag is
// anything but "S", or the row is missing. When it is "S", shows
// "A Empresa esta exportando as informações\r\rTente mais tarde" and
// answers false. An error goes to the journal (no message) and answers
// false, so the import touches nothing.
bool ChecaStatusImportaTabela(sql::ConexaoWeb& conexao, Interacao& interacao);

// Set the flag to 'S' / 'N' without reading it first. Errors propagate
// (kv::Erro with the server's message). Raising puts back a missing row
// (with 'S'): without it the flag would hold nobody back; true when it did.
bool LevantaSinalExportacao(sql::ConexaoWeb& conexao);
void BaixaSinalExportacao(sql::ConexaoWeb& conexao);

// The flag raised for the life of the object and lowered however the run
// leaves its scope, failures included: a flag left up refuses every
// station's imports until someone clears it by hand. Each is done again
// after a conflict with another station (conflito_web.h). A lowering that
// fails is reported as a failed step (message and "Erro:" line).
class SinalExportacaoLevantado {
 public:
  SinalExportacaoLevantado(sql::ConexaoWeb& conexao, Interacao& interacao);
  ~SinalExportacaoLevantado();
  SinalExportacaoLevantado(const SinalExportacaoLevantado&) = delete;
  SinalExportacaoLevantado& operator=(const SinalExportacaoLevantado&) = delete;

 private:
  sql::ConexaoWeb& conexao_;
  Interacao& interacao_;
};

}  // namespace kv::web
