/*
 * Replaces the station's CLIENTES with the web clients of the representative in VENDEDOR's first
 * record. ImportaClientesVendedor runs a parameterised query and copies every column of each row
 * into the fresh table RecargaLocal provides. It rewrites codigo_cli in the ERP's blank-filled
 * form and counts the rows that failed. The fresh table takes the place of CLIENTES only when that
 * count is zero. btnImportaClientes1Click prepares the journal and data directory, stops when the
 * export status check refuses, and journals and logs the count.
 */
#include "salesrep/importa_clientes.h"

#include <exception>

#include "core/quadro_rotina.h"
#include "core/texto.h"
#include "station/bases_sincronismo.h"
#include "stores/sql/consulta_web.h"
#include "stores/web/sinal_exportacao.h"
#include "stores/xbase/recarga_local.h"

namespace kv::salesrep {
namespace {

// The ERP keeps client codes blank-filled to 5 ("  120"); the web, as numbers.
Valor CodigoClienteErp(const Valor& web, const Regiao& regiao) {
  return Valor::Texto(StrBrancos(static_cast<double>(web.ComoInteiro(regiao)), 5, 0));
}

}  // namespace

std::int64_t ImportaClientesVendedor(Contexto& c) {
  Recursos& r = c.r;
  Interacao& i = r.interacao;
  const Regiao& regiao = r.Regiao();

  r.AbreVendedor();
  r.aVendedor.Primeiro();
  const std::string vendedor = r.aVendedor.Texto("codigo_ven");

  sql::ConsultaWeb web(r.UC);
  web.RemoveBrancosFinais(true);
  web.Texto("select * from clientes where vendedor=?");
  web.Parametros({Valor::Texto(vendedor)});
  // The journal gets the vendor spliced into the text for display only; the query itself takes it
  // as a bound parameter.
  i.Adiciona("select * from clientes where vendedor='" + vendedor + "'");
  web.Abre();

  // Only now that the rows are here is the local table replaced, and only
  // by a complete copy: a client that could not be copied keeps the
  // station's previous table.
  RecargaLocal recarga(r.aClientes, r.ambiente);
  xbase::Tabela& clientes = recarga.Nova();
  std::int64_t gravados = 0;
  std::int64_t falhas = 0;
  for (web.Primeiro(); !web.Fim(); web.Proximo()) {
    clientes.Insere();
    try {
      for (const sql::ColunaSql& coluna : web.Colunas()) {
        const Valor& v = web.Campo(coluna.nome);
        clientes.DefineValor(coluna.nome, sql::MesmoNome(coluna.nome, "codigo_cli")
                                              ? CodigoClienteErp(v, regiao)
                                              : v);
      }
      clientes.Grava();
      ++gravados;
    } catch (const std::exception& e) {
      // Cancela drops the half-filled record, so a client that fails writes nothing to the new
      // table and only raises falhas.
      clientes.Cancela();
      ++falhas;
      i.Adiciona("Registro não exportado:" + web.Campo("codigo_cli").ComoTexto(regiao));
      i.AdicionaErro(std::string("Erro:") + e.what());
    }
  }
  i.MostraDiario(true);
  // closes CLIENTES
  return recarga.ConcluiSemFalhas(falhas, i) ? gravados : 0;
}

void btnImportaClientes1Click(Contexto& c) {
  Recursos& r = c.r;
  Interacao& i = r.interacao;
  FechaTabelas(c);
  i.MostraDiario(false);
  IniciaRotina(i, r.estado);
  i.Limpa();
  r.ambiente.diretorio = std::string(SemBrancos(c.controles.CaminhoDados(Modo::Vendedor)));

  std::int64_t count = 0;
  try {
    if (!web::ChecaStatusImportaTabela(r.UC, i)) {
      i.MostraDiario(true);
      return;
    }
    count = ImportaClientesVendedor(c);
  } catch (...) {
    i.MostraDiario(true);
    throw;
  }
  ReativaControles(c);
  i.Adiciona("");
  i.Adiciona("Registros Importado:" + std::to_string(count));
  EncerraRotina(i, r.estado);
  GravaArquivoLog(i, r.estado, "ImpClientes", r.Regiao());
}

}  // namespace kv::salesrep
