// The main window: the tabs of the two modes with their buttons, the map
// edits and the export check boxes, the progress bar, the pending-batch
// grid, the journal memo and the status bar. It owns the long-lived objects
// (Recursos) and hands them to the runs; each button starts one run.
#pragma once

#include <QMainWindow>
#include <array>
#include <filesystem>
#include <memory>

#include "app/fora_da_janela.h"
#include "app/inicio.h"
#include "app/modelo_grade.h"
#include "app/porta_qt.h"
#include "app/rotinas.h"
#include "core/relogio.h"
#include "station/controles.h"
#include "station/recursos.h"

class QCheckBox;
class QGroupBox;
class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QProgressBar;
class QPushButton;
class QTabWidget;
class QTableView;

namespace kv {

// What the status bar says while the start-up connects.
inline constexpr const char* kTextoConectandoWeb = "Conectando ao servidor web ...";

class TfrmDezEvizadeZavediv final : public QMainWindow, public Controles {
 public:
  // FormCreate runs here. Throws kv::Erro (Configuracao) for unusable settings.
  TfrmDezEvizadeZavediv(ParametrosLinha parametros, std::filesystem::path ini,
                        GanchosInicio ganchos = {}, QWidget* pai = nullptr);
  ~TfrmDezEvizadeZavediv() override;

  // The start-up (once per process): the local checks with the window
  // still hidden, so that a message ending the program stands on its own;
  // then the form is shown, saying what it does, and the connections are
  // made while it paints. Called at launch (and on the first activation of
  // a window shown by other means); public for tests.
  Ativacao FormActivate();
  bool FechamentoPedido() const { return fechamentoPedido_; }
  Recursos& R() { return inicio_->R(); }
  const std::string& SkinAplicada() const { return skinAplicada_; }

  // Controles
  void HabilitaBotao(Botao b, bool habilitado) override;
  void MostraBotao(Botao b, bool visivel) override;
  bool BotaoHabilitado(Botao b) const override;
  bool BotaoVisivel(Botao b) const override;
  bool Marcada(Caixa c) const override;
  void DefineLegendaCaixa(Caixa c, const std::string& legenda) override;
  std::optional<std::int32_t> Mapa(int k) const override;
  void DefineMapa(int k, std::optional<std::int32_t> valor) override;
  void MostraMapa(int k, bool visivel, bool habilitado) override;
  void DefineRotuloMapa(int k, const std::string& texto) override;
  std::string CaminhoDados(Modo modo) const override;
  void DefineCaminhoDados(Modo modo, const std::string& caminho) override;
  void MostraRotulosEmpresa(bool visivel) override;
  void MostraGrade(bool visivel) override;
  void LigaGrade(DadosGrade dados) override;
  void DesligaGrade() override;
  void DefinePainel(int painel, const std::string& texto) override;
  void MostraAbaDoModo(Modo modo) override;
  void Maximiza() override;
  void FechaJanela() override;

 protected:
  bool event(QEvent* e) override;
  void closeEvent(QCloseEvent* e) override;

 private:
  void CriaControles();
  QWidget* CriaAbaVendedor();
  QWidget* CriaAbaEmpresa();
  QPushButton* CriaBotao(Botao b, QWidget* pai);
  class Execucao;
  void ExecutaBotao(Rotina r);
  void cxMapa1PropertiesValidate(int k);
  void MostraFormulario();
  void MostraAbaDoModoNaJanela(Modo modo);
  void LigaGradeNaJanela(DadosGrade dados);
  // The controls are the window's: a run on its own thread reaches them here.
  template <class F>
  auto NaJanela(F&& f) const {
    return NaThreadDe(const_cast<TfrmDezEvizadeZavediv*>(this), std::forward<F>(f));
  }

  RelogioSistema relogio_;
  PortaQt porta_;
  std::unique_ptr<Inicio> inicio_;
  std::string skinAplicada_;
  bool fechamentoPedido_ = false;
  bool fechado_ = false;
  bool ativacaoIniciada_ = false;
  bool emExecucao_ = false;       // a button's run is going on
  bool fechaAoTerminar_ = false;  // the window was closed during it

  QTabWidget* pgcPrincipal_ = nullptr;
  QWidget* tabVendedor_ = nullptr;
  QWidget* tabEmpresa_ = nullptr;
  std::array<QPushButton*, kNumBotoes> botoes_{};
  std::array<QCheckBox*, kNumCaixas> caixas_{};
  QGroupBox* grupoExportacao_ = nullptr;
  std::array<QLineEdit*, 3> cxMapa_{};
  std::array<QLabel*, 3> cxLMapa_{};
  QLineEdit* edtPathVendedor_ = nullptr;
  QLineEdit* edtPathEmpresaImporta_ = nullptr;
  QLabel* lblEmpresaVendedor_ = nullptr;
  QLabel* lblEmpresaImportacao_ = nullptr;
  QProgressBar* barra_ = nullptr;
  QTableView* cxGrid1_ = nullptr;
  ModeloGrade* modeloGrade_ = nullptr;
  QPlainTextEdit* memo_ = nullptr;
  std::array<QLabel*, 5> paineis_{};
};

}  // namespace kv
