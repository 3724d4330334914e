// The window's controls as the start-up and the runs see them: buttons to
// enable, show or hide, the check boxes of the reference export, the three
// map-number edits with their labels, the hidden data-path boxes, the
// pending-batch grid, the status bar and the tabs of the two modes.
//
// Runs never include a widget header: the Qt window implements this
// interface, and ControlesMemoria (below) holds the same state in memory for
// the headless runner and for tests.
//
// REQUIRES: used from the user-interface thread.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/estado.h"

namespace kv {

enum class Botao {
  btnExportaPedidosWeb,  // "Exporta Pedidos WEb"
  btnFechar,             // "Fechar"
  btnImportaClientes,    // "Importa Clientes"
  cxButton1,             // "Importa Tabelas"
  btnBuscaLote,          // "Consulta Lote Web Pendentes para Importar"
  btnImportaweb,         // "Importa Lote Web "
  bImportaCF,            // "Importa Coletas Chão de Fabrica"
  btnExportaClientes,    // "Exportação"
};
inline constexpr int kNumBotoes = 8;

enum class Caixa {
  cClientes,
  cClientesTodos,
  cGrupoEmp,
  cTabPrecos,
  cEstados,
  cProdutos,
  cCondPag,
  cVendedores,
};
inline constexpr int kNumCaixas = 8;

// Names as the headless runner's --marca takes them ("cClientes", ...).
const char* NomeCaixa(Caixa c);
std::optional<Caixa> CaixaDeNome(std::string_view nome);
// Design captions ("Clientes", ...).
const char* LegendaCaixa(Caixa c);
const char* LegendaBotao(Botao b);

// One column of the pending-batch grid: the result column it shows, its
// caption, its minimum width in pixels (0 = none) and whether it holds
// numbers (shown right-aligned).
struct ColunaGrade {
  const char* campo;
  const char* legenda;
  int larguraMinima;
  bool numerica;
};

// Columns of the pending-batch grid, in order.
const std::vector<ColunaGrade>& ColunasGradeLotes();

// Rows shown by the pending-batch grid: one text per column of
// ColunasGradeLotes(), as the lookup read them.
struct DadosGrade {
  std::vector<std::vector<std::string>> linhas;
};

class Controles {
 public:
  virtual ~Controles() = default;

  virtual void HabilitaBotao(Botao b, bool habilitado) = 0;
  virtual void MostraBotao(Botao b, bool visivel) = 0;
  virtual bool BotaoHabilitado(Botao b) const = 0;
  virtual bool BotaoVisivel(Botao b) const = 0;

  virtual bool Marcada(Caixa c) const = 0;
  virtual void DefineLegendaCaixa(Caixa c, const std::string& legenda) = 0;

  // Map-number edits k = 1..3 (cxMapa1..3) and their labels (cxLMapa1..3).
  // Empty when the edit holds no whole number.
  virtual std::optional<std::int32_t> Mapa(int k) const = 0;
  virtual void DefineMapa(int k, std::optional<std::int32_t> valor) = 0;
  virtual void MostraMapa(int k, bool visivel, bool habilitado) = 0;
  virtual void DefineRotuloMapa(int k, const std::string& texto) = 0;

  // Hidden path boxes: edtPathVendedor (Vendedor) and edtPathEmpresaImporta
  // (Empresa). The runs of each mode read the data directory from their box.
  virtual std::string CaminhoDados(Modo modo) const = 0;
  virtual void DefineCaminhoDados(Modo modo, const std::string& caminho) = 0;
  // The labels "Empresa Vendedor:" and "Empresa Importação".
  virtual void MostraRotulosEmpresa(bool visivel) = 0;

  // Pending-batch grid (cxGrid1).
  virtual void MostraGrade(bool visivel) = 0;
  virtual void LigaGrade(DadosGrade dados) = 0;
  virtual void DesligaGrade() = 0;

  // Status bar panels 0..4.
  virtual void DefinePainel(int painel, const std::string& texto) = 0;

  // Shows the tab of `modo` (enabled) and hides and disables the other one.
  virtual void MostraAbaDoModo(Modo modo) = 0;
  virtual void Maximiza() = 0;
  // Closes the window; the process ends.
  virtual void FechaJanela() = 0;
};

// The controls' state in memory: the headless runner and tests.
class ControlesMemoria : public Controles {
 public:
  ControlesMemoria();

  void HabilitaBotao(Botao b, bool habilitado) override {
    botoes[Indice(b)].habilitado = habilitado;
  }
  void MostraBotao(Botao b, bool visivel) override { botoes[Indice(b)].visivel = visivel; }
  bool BotaoHabilitado(Botao b) const override { return botoes[Indice(b)].habilitado; }
  bool BotaoVisivel(Botao b) const override { return botoes[Indice(b)].visivel; }
  bool Marcada(Caixa c) const override { return caixas[static_cast<int>(c)].marcada; }
  void DefineLegendaCaixa(Caixa c, const std::string& legenda) override {
    caixas[static_cast<int>(c)].legenda = legenda;
  }
  std::optional<std::int32_t> Mapa(int k) const override { return mapas.at(k - 1).valor; }
  void DefineMapa(int k, std::optional<std::int32_t> valor) override {
    mapas.at(k - 1).valor = valor;
  }
  void MostraMapa(int k, bool visivel, bool habilitado) override;
  void DefineRotuloMapa(int k, const std::string& texto) override {
    mapas.at(k - 1).rotulo = texto;
  }
  std::string CaminhoDados(Modo modo) const override;
  void DefineCaminhoDados(Modo modo, const std::string& caminho) override;
  void MostraRotulosEmpresa(bool visivel) override { rotulosEmpresaVisiveis = visivel; }
  void MostraGrade(bool visivel) override { gradeVisivel = visivel; }
  void LigaGrade(DadosGrade dados) override {
    grade = std::move(dados);
    gradeLigada = true;
  }
  void DesligaGrade() override {
    grade = {};
    gradeLigada = false;
  }
  void DefinePainel(int painel, const std::string& texto) override { paineis.at(painel) = texto; }
  void MostraAbaDoModo(Modo modo) override { abaVisivel = modo; }
  void Maximiza() override { maximizada = true; }
  void FechaJanela() override { fechada = true; }

  // Ticks a box (the runner's --marca).
  void Marca(Caixa c, bool marcada = true) { caixas[static_cast<int>(c)].marcada = marcada; }

  struct EstadoBotao {
    bool habilitado = true;
    bool visivel = true;
  };
  struct EstadoCaixa {
    bool marcada = false;
    std::string legenda;
  };
  struct EstadoMapa {
    std::optional<std::int32_t> valor;
    std::string rotulo = "Informe o No do Mapa";
    bool visivel = true;
    bool habilitado = true;
  };
  std::array<EstadoBotao, kNumBotoes> botoes;
  std::array<EstadoCaixa, kNumCaixas> caixas;
  std::array<EstadoMapa, 3> mapas;
  std::string caminhoVendedor, caminhoEmpresa;
  bool rotulosEmpresaVisiveis = true;
  bool gradeVisivel = false;
  bool gradeLigada = false;
  DadosGrade grade;
  std::array<std::string, 5> paineis;
  std::optional<Modo> abaVisivel;  // empty: both tabs as designed
  bool maximizada = false;
  bool fechada = false;

 private:
  static int Indice(Botao b) { return static_cast<int>(b); }
};

}  // namespace kv
