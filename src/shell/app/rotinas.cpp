/*
 * Maps each routine to its command-line name, its button and its station mode through the kRotinas
 * table. It refuses routines that do not belong to this station, and it dispatches a routine to
 * the run that implements it.
 */
#include "shell/app/rotinas.h"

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
};

// Info indexes this table by the enumerator's value, so its rows must stay in the order of the
// Rotina enumeration, one row per routine.
constexpr InfoRotina kRotinas[] = {
    {Rotina::ExportaPedidos, "exporta-pedidos", Botao::btnExportaPedidosWeb, Modo::Vendedor},
    {Rotina::ImportaClientes, "importa-clientes", Botao::btnImportaClientes, Modo::Vendedor},
    {Rotina::ImportaTabelas, "importa-tabelas", Botao::cxButton1, Modo::Vendedor},
    {Rotina::ConsultaLotes, "consulta-lotes", Botao::btnBuscaLote, Modo::Empresa},
    {Rotina::ImportaLote, "importa-lote", Botao::btnImportaweb, Modo::Empresa},
    {Rotina::ImportaColetas, "importa-coletas", Botao::bImportaCF, Modo::Empresa},
    {Rotina::ExportaCadastros, "exporta-cadastros", Botao::btnExportaClientes, Modo::Empresa},
};

const char* NomeModo(Modo m) { return m == Modo::Vendedor ? "Vendedor" : "Empresa"; }

const InfoRotina& Info(Rotina r) { return kRotinas[static_cast<int>(r)]; }

}  // namespace

const char* NomeRotina(Rotina r) { return Info(r).nome; }
Botao BotaoDaRotina(Rotina r) { return Info(r).botao; }

std::optional<std::string> RotinaRecusada(Rotina r, const EstadoPrograma& estado) {
  const InfoRotina& i = Info(r);
  // Example: importa-lote on a Vendedor station returns "A rotina importa-lote é da estação
  // Empresa: esta estação é Vendedor e não a executa".
  if (i.modo != estado.modo) {
    return std::string("A rotina ") + i.nome + " é da estação " + NomeModo(i.modo) +
           ": esta estação é " + NomeModo(estado.modo) + " e não a executa";
  }
  // Checked only after the mode, so a head office without tyres gets this text, while a sales-rep
  // station gets the mode text.
  if (r == Rotina::ImportaColetas && !estado.Pneus()) {
    return std::string("A rotina ") + i.nome +
           " só existe nas empresas de pneus (TIPOFAT SIFAT049 no DADOSSIS): esta estação não a executa";
  }
  return std::nullopt;
}

std::optional<Rotina> RotinaDeNome(std::string_view nome) {
  for (const auto& i : kRotinas) {
    // An exact, case-sensitive match; an unknown name gives nullopt.
    if (nome == i.nome) return i.rotina;
  }
  return std::nullopt;
}

// Makes no refusal check of its own; RotinaRecusada is a separate call.
void ExecutaRotina(Rotina r, Contexto& c, const ConsultaConexao& temConexao) {
  switch (r) {
    case Rotina::ConsultaLotes:
      btnBuscaLote1Click(c);
      return;
    case Rotina::ImportaColetas:
      bImportaCFClick(c);
      return;
    case Rotina::ExportaPedidos:
      btnExportaPedidosWeb1Click(c, temConexao);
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
      btnImportaweb1Click(c);
      return;
  }
}

bool MapaRecusado(Contexto& c, std::int32_t mapa) { return ChecaMapaCadastrado(c, mapa); }

}  // namespace kv
