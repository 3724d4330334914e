#include "headoffice/exporta_cadastros.h"

#include <exception>

#include "core/quadro_rotina.h"
#include "core/texto.h"
#include "station/bases_sincronismo.h"
#include "stores/sql/conflito_web.h"
#include "stores/web/cadastros_web.h"
#include "stores/web/sinal_exportacao.h"

namespace kv::headoffice {
namespace {

bool Marcada(Contexto& c, Caixa caixa) { return c.controles.Marcada(caixa); }

// Points the table store at the data directory of the Empresa tab.
void ApontaDiretorio(Contexto& c) {
  c.r.ambiente.diretorio = std::string(SemBrancos(c.controles.CaminhoDados(Modo::Empresa)));
}

void ExportaClientesMarcados(Contexto& c) {
  Recursos& r = c.r;
  Interacao& i = r.interacao;
  const bool todos = Marcada(c, Caixa::cClientesTodos);
  std::int64_t count = 0;
  // Emptying the table (all clients again) and the load of the new ones
  // stand or fall together: a failed load leaves the web clients as they
  // were, and a conflict with another station sends them again.
  sql::RepeteEmConflito(r.UC, i).Executa([&] {
    web::TransacaoWeb transacao(r.UC);
    if (todos) {
      i.Adiciona("Excluindo Registros Tabela de Clientes");
      r.UC.Executa("delete from clientes");
    }
    count = ExportaClientes(c);
    transacao.Confirma();
  });
  i.Adiciona("");
  ReativaControles(c);
  i.Adiciona("Registros Exportado:" + std::to_string(count));
  if (!todos) ChecaDadosAlterados(c);
}

void ExportaTabelasDePreco(Contexto& c) {
  Recursos& r = c.r;
  Interacao& i = r.interacao;
  if (r.estado.Pneus()) {
    for (const char* nome : {"SIFICPRO", "SIFICMOD", "SIFICMED", "SIFICDES"})
      ExportaCadastro(c, nome);
    return;
  }
  i.Adiciona("Excluindo Registros Tabela de Preços");
  // Headers and lines are published together or not at all, again after a
  // conflict with another station.
  sql::RepeteEmConflito repeticao(r.UC, i);
  repeticao.Executa([&] {
    web::TransacaoWeb transacao(r.UC);
    r.UC.Executa("delete from SICADTP");
    r.UC.Executa("delete from SIESTTP");
    i.Adiciona("");
    if (!ExportaPrecosTabelas(c, &repeticao)) return;  // rolled back: no headers without lines
    i.Adiciona("");
    if (ExportaCadastroTabelas(c, &repeticao)) transacao.Confirma();
  });
}

}  // namespace

void btnExportaClientes1Click(Contexto& c) {
  Recursos& r = c.r;
  Interacao& i = r.interacao;
  IniciaRotina(i, r.estado);
  FechaTabelas(c);
  ApontaDiretorio(c);
  i.Limpa();
  i.Adiciona("");

  try {
    const web::SinalExportacaoLevantado sinal(r.UC, i);
    if (Marcada(c, Caixa::cClientes)) ExportaClientesMarcados(c);

    FechaTabelas(c);
    ApontaDiretorio(c);
    i.BarraMostra();
    if (Marcada(c, Caixa::cTabPrecos)) ExportaTabelasDePreco(c);
    if (Marcada(c, Caixa::cEstados)) ExportaCadastro(c, "SIESTEST");
    if (Marcada(c, Caixa::cProdutos)) {
      for (const char* nome : {"ITEM", "SIESTUNI", "SIGRUPO"}) ExportaCadastro(c, nome);
    }
    if (Marcada(c, Caixa::cGrupoEmp)) ExportaCadastro(c, "SIGRUEMP");
    if (Marcada(c, Caixa::cCondPag)) ExportaCadastro(c, "SIESTCPG");
    if (Marcada(c, Caixa::cVendedores)) ExportaCadastro(c, "VENDEDOR");
  } catch (const std::exception& e) {
    ErroDeEtapaComLog(i, r.estado, r.Regiao(), e.what());
  }

  FechaTabelas(c);
  EncerraRotina(i, r.estado);
}

}  // namespace kv::headoffice
