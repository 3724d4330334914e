/*
 * Reads and writes the export flag row of STATUS. ChecaStatusImportaTabela is the station side's
 * read. LevantaSinalExportacao and BaixaSinalExportacao are the head office's writes.
 * SinalExportacaoLevantado pairs the two writes, raising the flag in its constructor and lowering
 * it in its destructor, each inside RepeteEmConflito.
 */
#include "stores/web/sinal_exportacao.h"

#include <exception>

#include "core/quadro_rotina.h"
#include "stores/sql/conflito_web.h"
#include "stores/sql/consulta_web.h"
#include "stores/web/cadastros_web.h"

namespace kv::web {

bool ChecaStatusImportaTabela(sql::ConexaoWeb& conexao, Interacao& interacao) {
  try {
    sql::ConsultaWeb auxiliar(conexao);
    auxiliar.RemoveBrancosFinais(true);
    auxiliar.Adiciona("SELECT EXPORTANDO");
    auxiliar.Adiciona("FROM STATUS");
    auxiliar.Adiciona("WHERE CODIGO='1'");
    auxiliar.Abre();
    // No row (Fim) leaves the text empty, which lets the import go ahead.
    const std::string exportando =
        auxiliar.Fim() ? std::string()
                       : auxiliar.Campo("EXPORTANDO").ComoTexto(conexao.RegiaoEstacao());
    auxiliar.Fecha();
    if (exportando == "S") {
      interacao.MensagemErro("A Empresa esta exportando as informações\r\rTente mais tarde");
      return false;
    }
    return true;
  } catch (const std::exception& e) {
    interacao.AdicionaErro(e.what());
    return false;
  }
}

bool LevantaSinalExportacao(sql::ConexaoWeb& conexao) {
  // A count above zero means the UPDATE reached the row, and nothing more is done. Only otherwise
  // is the row inserted, and true reports that it was put back.
  if (conexao.Executa("update STATUS \nSET EXPORTANDO = 'S'\n WHERE CODIGO='1'") > 0) return false;
  conexao.Executa("insert INTO STATUS (codigo,EXPORTANDO) VALUES ('1','S')");
  return true;
}

void BaixaSinalExportacao(sql::ConexaoWeb& conexao) {
  conexao.ExecutaScript({"update STATUS ", "SET EXPORTANDO = 'N'", " WHERE CODIGO='1'"});
}

SinalExportacaoLevantado::SinalExportacaoLevantado(sql::ConexaoWeb& conexao, Interacao& interacao)
    : conexao_(conexao), interacao_(interacao) {
  bool recriado = false;
  // Each retry overwrites recriado, so the message reflects the attempt that completed.
  sql::RepeteEmConflito(conexao_, interacao_).Executa([&] {
    recriado = LevantaSinalExportacao(conexao_);
  });
  if (recriado) {
    interacao_.Adiciona("Sinal de exportação (STATUS) ausente no banco Web: recriado");
  }
}

SinalExportacaoLevantado::~SinalExportacaoLevantado() {
  try {
    sql::RepeteEmConflito(conexao_, interacao_).Executa([&] { BaixaSinalExportacao(conexao_); });
  } catch (const std::exception& e) {
    // ErroDeEtapa may itself throw, and nothing may leave the destructor.
    try {
      ErroDeEtapa(interacao_, std::string("Sinal de exportação não baixado: ") + e.what());
    } catch (...) {
      // A destructor must not throw; the step's own error is on its way.
    }
  }
}

}  // namespace kv::web
