#include "stores/web/sinal_exportacao.h"

#include <exception>

#include "stores/sql/consulta_web.h"

namespace kv::web {

bool ChecaStatusImportaTabela(sql::ConexaoWeb& conexao, Interacao& interacao) {
  try {
    sql::ConsultaWeb auxiliar(conexao);
    auxiliar.RemoveBrancosFinais(true);
    auxiliar.Adiciona("SELECT EXPORTANDO");
    auxiliar.Adiciona("FROM STATUS");
    auxiliar.Adiciona("WHERE CODIGO='1'");
    auxiliar.Abre();
    const std::string exportando =
        auxiliar.Fim() ? std::string() : auxiliar.Campo("EXPORTANDO").ComoTexto(conexao.RegiaoEstacao());
    auxiliar.Fecha();
    if (exportando == "S") {
      interacao.Mensagem("A Empresa esta exportando as informações\r\rTente mais tarde");
      return false;
    }
    return true;
  } catch (const std::exception& e) {
    interacao.AdicionaErro(e.what());
    return false;
  }
}

void LevantaSinalExportacao(sql::ConexaoWeb& conexao) {
  conexao.ExecutaScript({"update STATUS ", "SET EXPORTANDO = 'S'", " WHERE CODIGO='1'"});
}

void BaixaSinalExportacao(sql::ConexaoWeb& conexao) {
  conexao.ExecutaScript({"update STATUS ", "SET EXPORTANDO = 'N'", " WHERE CODIGO='1'"});
}

}  // namespace kv::web
