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
};

constexpr InfoRotina kRotinas[] = {
    {Rotina::ExportaPedidos, "exporta-pedidos", Botao::btnExportaPedidosWeb},
    {Rotina::ImportaClientes, "importa-clientes", Botao::btnImportaClientes},
    {Rotina::ImportaTabelas, "importa-tabelas", Botao::cxButton1},
    {Rotina::ConsultaLotes, "consulta-lotes", Botao::btnBuscaLote},
    {Rotina::ImportaLote, "importa-lote", Botao::btnImportaweb},
    {Rotina::ImportaColetas, "importa-coletas", Botao::bImportaCF},
    {Rotina::ExportaCadastros, "exporta-cadastros", Botao::btnExportaClientes},
};

const InfoRotina& Info(Rotina r) { return kRotinas[static_cast<int>(r)]; }

}  // namespace

const char* NomeRotina(Rotina r) { return Info(r).nome; }
Botao BotaoDaRotina(Rotina r) { return Info(r).botao; }

std::optional<Rotina> RotinaDeNome(std::string_view nome) {
  for (const auto& i : kRotinas) {
    if (nome == i.nome) return i.rotina;
  }
  return std::nullopt;
}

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
