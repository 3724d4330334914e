#include "app/rotinas.h"

#include "core/log_execucao.h"
#include "headoffice/consulta_lotes.h"
#include "headoffice/exporta_cadastros.h"
#include "headoffice/importa_coletas_chaofabrica.h"
#include "headoffice/importa_lote_web.h"
#include "salesrep/exporta_pedidos_web.h"
#include "salesrep/importa_clientes.h"
#include "salesrep/importa_tabelas.h"

namespace kv {
namespace {

struct InfoRotina {
  Rotina rotina;
  const char* nome;
  Botao botao;
  Modo modo;  // the tab that holds the button
  // The log file's prefix for a run that saved none of its own: one that
  // failed, found nothing to do, or whose own steps keep no log. Never the
  // prefix of a log the run writes itself ("Lote"), whose name carries a
  // batch number that this one might overwrite.
  const char* prefixoLog;
};

constexpr InfoRotina kRotinas[] = {
    {Rotina::ExportaPedidos, "exporta-pedidos", Botao::btnExportaPedidosWeb, Modo::Vendedor,
     "ExpPedidos"},
    {Rotina::ImportaClientes, "importa-clientes", Botao::btnImportaClientes, Modo::Vendedor,
     "Erro"},
    {Rotina::ImportaTabelas, "importa-tabelas", Botao::cxButton1, Modo::Vendedor, "Erro"},
    {Rotina::ConsultaLotes, "consulta-lotes", Botao::btnBuscaLote, Modo::Empresa, "ConsLotes"},
    {Rotina::ImportaLote, "importa-lote", Botao::btnImportaweb, Modo::Empresa, "ImpLote"},
    {Rotina::ImportaColetas, "importa-coletas", Botao::bImportaCF, Modo::Empresa, "ImpColetas"},
    {Rotina::ExportaCadastros, "exporta-cadastros", Botao::btnExportaClientes, Modo::Empresa,
     "ExpCadastros"},
};

const char* NomeModo(Modo m) { return m == Modo::Vendedor ? "Vendedor" : "Empresa"; }

const InfoRotina& Info(Rotina r) { return kRotinas[static_cast<int>(r)]; }

}  // namespace

const char* NomeRotina(Rotina r) { return Info(r).nome; }
Botao BotaoDaRotina(Rotina r) { return Info(r).botao; }

std::optional<std::string> RotinaRecusada(Rotina r, const EstadoPrograma& estado) {
  const InfoRotina& i = Info(r);
  if (i.modo != estado.modo) {
    return std::string("A rotina ") + i.nome + " é da estação " + NomeModo(i.modo) +
           ": esta estação é " + NomeModo(estado.modo) + " e não a executa";
  }
  if (r == Rotina::ImportaColetas && !estado.Pneus()) {
    return std::string("A rotina ") + i.nome +
           " só existe nas empresas de pneus (TIPOFAT SIFAT049 no DADOSSIS): esta estação não a "
           "executa";
  }
  return std::nullopt;
}

std::optional<Rotina> RotinaDeNome(std::string_view nome) {
  for (const auto& i : kRotinas) {
    if (nome == i.nome) return i.rotina;
  }
  return std::nullopt;
}

namespace {

void PressionaBotao(Rotina r, Contexto& c, const ConsultaConexao& temConexao) {
  switch (r) {
    case Rotina::ConsultaLotes:
      headoffice::btnBuscaLote1Click(c);
      return;
    case Rotina::ImportaColetas:
      headoffice::bImportaCFClick(c);
      return;
    case Rotina::ExportaPedidos:
      salesrep::btnExportaPedidosWeb1Click(c, temConexao);
      return;
    case Rotina::ImportaClientes:
      salesrep::btnImportaClientes1Click(c);
      return;
    case Rotina::ImportaTabelas:
      salesrep::cxButton1Click(c);
      return;
    case Rotina::ExportaCadastros:
      headoffice::btnExportaClientes1Click(c);
      return;
    case Rotina::ImportaLote:
      headoffice::btnImportaweb1Click(c);
      return;
  }
}

// Every run leaves its journal in the lote folder, so that whoever looks
// after the station can tell what ran: the runs whose own steps saved no
// log file get one here, failure or not. A log that cannot be written is
// an error line, never an error that hides the run's own.
void GuardaDiarioSeFaltar(Rotina r, Contexto& c, int salvosAntes) {
  Recursos& rec = c.r;
  if (rec.interacao.DiariosSalvos() > salvosAntes) return;
  try {
    CriaPastaLote(rec.estado.sDiretorio);
    SalvaDiario(rec.interacao,
                NomeArquivoLog(rec.estado.sDiretorio, Info(r).prefixoLog, rec.estado.loteAtual,
                               rec.interacao.Relogio().Agora(), rec.Regiao()));
  } catch (const std::exception& e) {
    rec.interacao.AdicionaErro(e.what());
  }
}

}  // namespace

void ExecutaRotina(Rotina r, Contexto& c, const ConsultaConexao& temConexao) {
  const int salvosAntes = c.r.interacao.DiariosSalvos();
  try {
    PressionaBotao(r, c, temConexao);
  } catch (const std::exception& e) {
    c.r.interacao.AdicionaErro(std::string("Erro:") + e.what());
    GuardaDiarioSeFaltar(r, c, salvosAntes);
    throw;
  }
  GuardaDiarioSeFaltar(r, c, salvosAntes);
}

bool MapaRecusado(Contexto& c, std::int32_t mapa) {
  return headoffice::ChecaMapaCadastrado(c, mapa);
}

}  // namespace kv
