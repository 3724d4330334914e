/*
 * Lookup tables turn the Caixa and Botao enums into names and captions by their ordinal value.
 * ColunasGradeLotes gives the fixed column list of the pending-batch grid. ControlesMemoria's
 * out-of-line members keep its in-memory state for the headless runner and for tests.
 */
#include "station/controles.h"

namespace kv {
namespace {

// Indexed by static_cast<int>(Caixa), so the order must follow the enum. For example,
// Caixa::cProdutos is 5 and gives "cProdutos".
constexpr const char* kNomesCaixas[kNumCaixas] = {"cClientes",  "cClientesTodos", "cGrupoEmp",
                                                  "cTabPrecos", "cEstados",       "cProdutos",
                                                  "cCondPag",   "cVendedores"};

constexpr const char* kLegendasCaixas[kNumCaixas] = {
    "Clientes", "Clientes/Exportar todos novamente", "Grupo Empresas",         "Tabela de Preços",
    "Estados",  "Produtos/Unidades/Grupos",          "Condições de Pagamento", "Vendedores"};

// Indexed by the ordinal of Botao, so the order must follow that enum.
constexpr const char* kLegendasBotoes[kNumBotoes] = {"Exporta Pedidos WEb",
                                                     "Fechar",
                                                     "Importa Clientes",
                                                     "Importa Tabelas",
                                                     "Consulta Lote Web Pendentes para Importar",
                                                     "Importa Lote Web ",
                                                     "Importa Coletas Chão de Fabrica",
                                                     "Exportação"};

}  // namespace

const char* NomeCaixa(Caixa c) { return kNomesCaixas[static_cast<int>(c)]; }
const char* LegendaCaixa(Caixa c) { return kLegendasCaixas[static_cast<int>(c)]; }
const char* LegendaBotao(Botao b) { return kLegendasBotoes[static_cast<int>(b)]; }

// A linear, case-sensitive exact match over the eight names. An unknown name gives an empty
// result.
std::optional<Caixa> CaixaDeNome(std::string_view nome) {
  for (int i = 0; i < kNumCaixas; ++i) {
    if (nome == kNomesCaixas[i]) return static_cast<Caixa>(i);
  }
  return std::nullopt;
}

const std::vector<ColunaGrade>& ColunasGradeLotes() {
  // Built once on the first call, so the returned reference stays valid for the whole process.
  static const std::vector<ColunaGrade> colunas = {
      {"COD_LOTE", "Cod.Lote", 0, true},        {"COD_VENDEDOR", "Cod. Vendedor", 0, true},
      {"nome_ven", "Nome Vendedor", 0, false},  {"DATA", "Data", 0, false},
      {"NO_PEDIDOS", "No Pedidos", 0, true},    {"NO_PED_PRODUTOS", "No Prod. Ped", 0, true},
      {"NO_MAPA", "No Mapa", 0, true},          {"ROTAS", "No Rotas", 40, false},
      {"ST_EXPORTADO", "Exportado", 80, false},
  };
  return colunas;
}

ControlesMemoria::ControlesMemoria() {
  // Only the shop-floor button starts hidden. Every other button keeps the EstadoBotao defaults,
  // enabled and visible.
  botoes[static_cast<int>(Botao::bImportaCF)].visivel = false;
  // Box captions start as the design captions. DefineLegendaCaixa may replace them later.
  for (int i = 0; i < kNumCaixas; ++i) caixas[i].legenda = kLegendasCaixas[i];
}

void ControlesMemoria::MostraMapa(int k, bool visivel, bool habilitado) {
  // k runs from 1 to 3. at() throws std::out_of_range for 0, 4 or any other value.
  auto& m = mapas.at(k - 1);
  m.visivel = visivel;
  m.habilitado = habilitado;
}

std::string ControlesMemoria::CaminhoDados(Modo modo) const {
  return modo == Modo::Vendedor ? caminhoVendedor : caminhoEmpresa;
}

// Any mode other than Vendedor writes the Empresa box.
void ControlesMemoria::DefineCaminhoDados(Modo modo, const std::string& caminho) {
  (modo == Modo::Vendedor ? caminhoVendedor : caminhoEmpresa) = caminho;
}

}  // namespace kv
