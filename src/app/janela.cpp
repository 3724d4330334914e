/*
 * The program's Qt main window: it builds the mode tabs, the buttons, three map edits, the export
 * check boxes, a progress bar, the batch grid, the journal and five status panels, and it serves
 * as the Controles that Inicio and the runs drive. The first WindowActivate event schedules
 * FormActivate, which runs Inicio::FormActivate through ExecutaForaDaJanela. That work calls the
 * Controles methods from its worker, which is why each of them wraps its widget access in
 * NaJanela. A button click runs its Rotina the same way inside an Execucao guard, which disables
 * the tabs and holds back a close until the run ends. The first accepted close runs
 * Inicio::FormClose exactly once.
 */
#include "app/janela.h"

#include <QCheckBox>
#include <QCloseEvent>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QRegularExpressionValidator>
#include <QStatusBar>
#include <QTabWidget>
#include <QTableView>
#include <QTimer>
#include <QVBoxLayout>

#include "app/aparencia.h"
#include "app/aplicacao.h"
#include "app/fora_da_janela.h"

namespace kv {
namespace {

constexpr const char* kRotuloMapa = "Informe o No do Mapa";
// Panel 4, which the design leaves free, says what the start-up is doing.
constexpr int kPainelSituacao = 4;

// String literals and std::string are both read as UTF-8.
QString Q(const char* utf8) { return QString::fromUtf8(utf8); }
QString Q(const std::string& utf8) { return QString::fromStdString(utf8); }

// A status bar panel that asks for its design width and gives way down to
// its minimum width when the window is narrow.
class PainelStatus final : public QLabel {
 public:
  // The minimum width lets the status bar squeeze the panel, while sizeHint still asks for the
  // design width.
  PainelStatus(int largura, int minima, QWidget* pai) : QLabel(pai), largura_(largura) {
    setMinimumWidth(minima);
  }
  QSize sizeHint() const override { return {largura_, QLabel::sizeHint().height()}; }

 private:
  int largura_;
};

struct DesenhoPainel {
  int largura, minima;
};
// Panel 4 takes what is left.
constexpr DesenhoPainel kPaineis[4] = {{300, 300}, {150, 100}, {150, 150}, {100, 100}};

}  // namespace

TfrmDezEvizadeZavediv::TfrmDezEvizadeZavediv(ParametrosLinha parametros, std::filesystem::path ini,
                                             GanchosInicio ganchos, QWidget* pai)
    : QMainWindow(pai) {
  setObjectName("frmDezEvizadeZavediv");
  setWindowTitle(Q("Exportação e Importação de Pedidos/Web"));
  CriaControles();
  // The Porta is bound to the journal and the progress bar before Inicio exists, because Lerini
  // already writes to the journal (the DAV server line).
  porta_.Liga(this, memo_, barra_);
  // The default hook shows the form just before the web connection. A hook supplied by the caller
  // is kept as it is.
  if (!ganchos.antesDaConexaoWeb) {
    ganchos.antesDaConexaoWeb = [this] { NaJanela([this] { MostraFormulario(); }); };
  }
  if (!ganchos.aplicaSkin) {
    ganchos.aplicaSkin = [this](const std::string& skin) {
      // Skipped when the running application is not a QApplication; the result of AplicaSkin is
      // kept in skinAplicada_.
      if (auto* app = qobject_cast<QApplication*>(QCoreApplication::instance())) {
        skinAplicada_ = AplicaSkin(*app, skin);
      }
    };
  }
  // The window itself is the Controles given to Inicio.
  inicio_ = std::make_unique<Inicio>(porta_, relogio_, *this, std::move(ganchos));
  // Errors from reading the settings leave the constructor as exceptions, so no window object is
  // left behind.
  inicio_->FormCreate(std::move(parametros), std::move(ini));
}

TfrmDezEvizadeZavediv::~TfrmDezEvizadeZavediv() = default;

QPushButton* TfrmDezEvizadeZavediv::CriaBotao(Botao b, QWidget* pai) {
  // Indexed by the Botao value, so the order of the names must follow the enum.
  static constexpr const char* kNomes[kNumBotoes] = {
      "btnExportaPedidosWeb", "btnFechar",     "btnImportaClientes", "cxButton1",
      "btnBuscaLote",         "btnImportaweb", "bImportaCF",         "btnExportaClientes"};
  auto* botao = new QPushButton(Q(LegendaBotao(b)), pai);
  botao->setObjectName(kNomes[static_cast<int>(b)]);
  // Recorded in botoes_ so that the connects and the Controles methods can find each button by its
  // Botao.
  botoes_[static_cast<int>(b)] = botao;
  return botao;
}

QWidget* TfrmDezEvizadeZavediv::CriaAbaVendedor() {
  auto* aba = new QWidget;
  auto* paginas = new QTabWidget(aba);
  paginas->setObjectName("pgcVendedor");
  (new QVBoxLayout(aba))->addWidget(paginas);

  auto* exportacao = new QWidget;
  auto* le = new QVBoxLayout(exportacao);
  auto* linha = new QHBoxLayout;
  linha->addWidget(CriaBotao(Botao::btnExportaPedidosWeb, exportacao));
  linha->addWidget(CriaBotao(Botao::btnFechar, exportacao));
  linha->addStretch();
  le->addLayout(linha);
  auto* caminho = new QHBoxLayout;
  lblEmpresaVendedor_ = new QLabel(Q("Empresa Vendedor:"), exportacao);
  edtPathVendedor_ = new QLineEdit(exportacao);
  edtPathVendedor_->setObjectName("edtPathVendedor");
  // The path edits stay disabled and hidden, but they still hold the data path through
  // DefineCaminhoDados and CaminhoDados.
  edtPathVendedor_->setEnabled(false);
  edtPathVendedor_->hide();
  caminho->addWidget(lblEmpresaVendedor_);
  caminho->addWidget(edtPathVendedor_);
  caminho->addStretch();
  le->addLayout(caminho);
  le->addStretch();
  paginas->addTab(exportacao, Q("Exportação"));

  auto* importacao = new QWidget;
  auto* li = new QHBoxLayout(importacao);
  li->addWidget(CriaBotao(Botao::btnImportaClientes, importacao), 0, Qt::AlignTop);
  li->addWidget(CriaBotao(Botao::cxButton1, importacao), 0, Qt::AlignTop);
  li->addStretch();
  paginas->addTab(importacao, Q("Importação"));
  return aba;
}

QWidget* TfrmDezEvizadeZavediv::CriaAbaEmpresa() {
  auto* aba = new QWidget;
  auto* paginas = new QTabWidget(aba);
  paginas->setObjectName("pgcEmpresa");
  (new QVBoxLayout(aba))->addWidget(paginas);

  auto* importacao = new QWidget;
  auto* li = new QVBoxLayout(importacao);
  auto* linha = new QHBoxLayout;
  linha->addWidget(CriaBotao(Botao::btnBuscaLote, importacao));
  linha->addWidget(CriaBotao(Botao::btnImportaweb, importacao));
  linha->addWidget(CriaBotao(Botao::bImportaCF, importacao));
  linha->addStretch();
  // Hidden from the start; FormActivate shows it only when e.Pneus() holds.
  botoes_[static_cast<int>(Botao::bImportaCF)]->hide();
  li->addLayout(linha);
  auto* mapas = new QGridLayout;
  // One validator, owned by the page, serves all three edits. It accepts zero to six digits: ""
  // and "123456" pass, while "1234567" and "12a" do not.
  const auto* validador =
      new QRegularExpressionValidator(QRegularExpression(QStringLiteral("\\d{0,6}")), importacao);
  for (int k = 0; k < 3; ++k) {
    cxLMapa_[k] = new QLabel(Q(kRotuloMapa), importacao);
    cxLMapa_[k]->setObjectName(QStringLiteral("cxLMapa%1").arg(k + 1));
    cxMapa_[k] = new QLineEdit(importacao);
    cxMapa_[k]->setObjectName(QStringLiteral("cxMapa%1").arg(k + 1));
    cxMapa_[k]->setValidator(validador);
    cxMapa_[k]->setMaxLength(6);
    cxMapa_[k]->setAlignment(Qt::AlignRight);
    cxMapa_[k]->setFixedWidth(120);
    // The edits are 1-based for cxMapa1PropertiesValidate and Mapa, so k is passed as k + 1.
    connect(cxMapa_[k], &QLineEdit::editingFinished, this,
            [this, k] { cxMapa1PropertiesValidate(k + 1); });
    mapas->addWidget(cxLMapa_[k], 0, k);
    mapas->addWidget(cxMapa_[k], 1, k);
  }
  // The empty fourth column takes the spare width, keeping the three map columns at the left.
  mapas->setColumnStretch(3, 1);
  li->addLayout(mapas);
  auto* caminho = new QHBoxLayout;
  lblEmpresaImportacao_ = new QLabel(Q("Empresa Importação"), importacao);
  edtPathEmpresaImporta_ = new QLineEdit(importacao);
  edtPathEmpresaImporta_->setObjectName("edtPathEmpresaImporta");
  edtPathEmpresaImporta_->setEnabled(false);
  edtPathEmpresaImporta_->hide();
  caminho->addWidget(lblEmpresaImportacao_);
  caminho->addWidget(edtPathEmpresaImporta_);
  caminho->addStretch();
  li->addLayout(caminho);
  li->addStretch();
  paginas->addTab(importacao, Q("Importação"));

  auto* exportacao = new QWidget;
  auto* le = new QHBoxLayout(exportacao);
  grupoExportacao_ = new QGroupBox(Q("Exportação"), exportacao);
  auto* grade = new QGridLayout(grupoExportacao_);
  static constexpr int kColunas = 2;
  for (int i = 0; i < kNumCaixas; ++i) {
    const auto c = static_cast<Caixa>(i);
    caixas_[i] = new QCheckBox(Q(LegendaCaixa(c)), grupoExportacao_);
    caixas_[i]->setObjectName(NomeCaixa(c));
    // Two boxes per row: box 5 goes to row 2, column 1.
    grade->addWidget(caixas_[i], i / kColunas, i % kColunas);
  }
  le->addWidget(grupoExportacao_, 0, Qt::AlignTop);
  le->addWidget(CriaBotao(Botao::btnExportaClientes, exportacao), 0, Qt::AlignTop);
  le->addStretch();
  paginas->addTab(exportacao, Q("Exportação"));
  return aba;
}

void TfrmDezEvizadeZavediv::CriaControles() {
  auto* central = new QWidget(this);
  auto* layout = new QVBoxLayout(central);

  pgcPrincipal_ = new QTabWidget(central);
  pgcPrincipal_->setObjectName("pgcPrincipal");
  pgcPrincipal_->setTabPosition(QTabWidget::West);
  tabVendedor_ = CriaAbaVendedor();
  tabEmpresa_ = CriaAbaEmpresa();
  pgcPrincipal_->addTab(tabVendedor_, Q("Vendedor"));
  pgcPrincipal_->addTab(tabEmpresa_, Q("Empresa"));
  // The tabs take what their buttons need; the journal fills the rest.
  pgcPrincipal_->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Maximum);
  layout->addWidget(pgcPrincipal_);

  barra_ = new QProgressBar(central);
  barra_->setObjectName("ProgressBar1");
  // Hidden at creation; porta_ drives it during runs.
  barra_->hide();
  layout->addWidget(barra_);

  cxGrid1_ = new QTableView(central);
  cxGrid1_->setObjectName("cxGrid1");
  modeloGrade_ = new ModeloGrade(cxGrid1_);
  cxGrid1_->setModel(modeloGrade_);
  cxGrid1_->setEditTriggers(QAbstractItemView::NoEditTriggers);
  cxGrid1_->setSelectionBehavior(QAbstractItemView::SelectRows);
  cxGrid1_->setAlternatingRowColors(true);
  cxGrid1_->verticalHeader()->hide();
  // Read-only, with whole-row selection, and hidden until MostraGrade shows it.
  cxGrid1_->hide();
  // With stretch factors 1 and 2, the grid gets a third of the spare height and the journal two
  // thirds while both are shown.
  layout->addWidget(cxGrid1_, 1);

  memo_ = new QPlainTextEdit(central);
  memo_->setObjectName("Memo1");
  memo_->setReadOnly(true);
  layout->addWidget(memo_, 2);
  setCentralWidget(central);

  // Panels 0 to 3 take their sizes from kPaineis. Panel 4 is a plain label with stretch 1, so it
  // takes whatever is left.
  for (int i = 0; i < 5; ++i) {
    if (i < 4) {
      paineis_[i] = new PainelStatus(kPaineis[i].largura, kPaineis[i].minima, statusBar());
      statusBar()->addWidget(paineis_[i]);
    } else {
      paineis_[i] = new QLabel(statusBar());
      statusBar()->addWidget(paineis_[i], 1);
    }
    paineis_[i]->setObjectName(QStringLiteral("Painel%1").arg(i));
    paineis_[i]->setFrameStyle(QFrame::StyledPanel | QFrame::Sunken);
  }

  // Each run button calls ExecutaBotao with its Rotina. btnFechar closes the window instead.
  auto liga = [this](Botao b, Rotina r) {
    connect(botoes_[static_cast<int>(b)], &QPushButton::clicked, this,
            [this, r] { ExecutaBotao(r); });
  };
  liga(Botao::btnExportaPedidosWeb, Rotina::ExportaPedidos);
  liga(Botao::btnImportaClientes, Rotina::ImportaClientes);
  liga(Botao::cxButton1, Rotina::ImportaTabelas);
  liga(Botao::btnBuscaLote, Rotina::ConsultaLotes);
  liga(Botao::btnImportaweb, Rotina::ImportaLote);
  liga(Botao::bImportaCF, Rotina::ImportaColetas);
  liga(Botao::btnExportaClientes, Rotina::ExportaCadastros);
  connect(botoes_[static_cast<int>(Botao::btnFechar)], &QPushButton::clicked, this,
          &QWidget::close);
}

// A run works on a thread of its own while the window goes on painting and
// answering. Clicks, edits and closing then reach the window too: a second
// run would start beside the first, on the same tables and connections (a
// batch imported twice), and closing would take them away from under it.
// So the controls are disabled while it runs, and a close waits for its
// end, which the connections' time limits keep near.
class TfrmDezEvizadeZavediv::Execucao {
 public:
  // Disabling pgcPrincipal_ disables every button and map edit at once, since all of them sit
  // inside it.
  explicit Execucao(TfrmDezEvizadeZavediv& j) : w_(j) {
    w_.emExecucao_ = true;
    w_.pgcPrincipal_->setEnabled(false);
    w_.porta_.NovaExecucao();
  }
  // Runs on every way out, including an exception from the run, so the controls always come back.
  ~Execucao() {
    w_.emExecucao_ = false;
    w_.pgcPrincipal_->setEnabled(true);
    w_.porta_.MostraFimDoDiario();
    if (w_.fechaAoTerminar_) {
      // The close asked for during the run is posted again. It is queued so that it arrives after
      // the current handler and its nested event loop have returned.
      QMetaObject::invokeMethod(&w_, &QWidget::close, Qt::QueuedConnection);
    }
  }
  Execucao(const Execucao&) = delete;
  Execucao& operator=(const Execucao&) = delete;

 private:
  TfrmDezEvizadeZavediv& w_;
};

void TfrmDezEvizadeZavediv::ExecutaBotao(Rotina r) {
  // A click that reaches the window while a run goes on is dropped.
  if (emExecucao_) return;
  Execucao execucao(*this);
  Contexto& c = inicio_->Ctx();
  const ConsultaConexao& temConexao = inicio_->TemConexao();
  // Capturing by reference is sound because ExecutaForaDaJanela returns only once the work has
  // ended.
  ExecutaForaDaJanela([&] { ExecutaRotina(r, c, temConexao); });
}

void TfrmDezEvizadeZavediv::cxMapa1PropertiesValidate(int k) {
  // The tables belong to the run while one goes on.
  if (emExecucao_) return;
  const auto mapa = Mapa(k);
  // Mapa also returns nothing for text that is not a number in range.
  if (!mapa) return;  // nothing typed: no map number to check
  if (MapaRecusado(inicio_->Ctx(), *mapa)) {
    // A refused map puts the focus back on its edit with the text selected, ready to be typed
    // over.
    cxMapa_[k - 1]->setFocus();
    cxMapa_[k - 1]->selectAll();
  }
}

void TfrmDezEvizadeZavediv::MostraFormulario() {
  // The mode is known from the settings: the form never shows the other
  // mode's tab, not even while the start-up goes on.
  MostraAbaDoModoNaJanela(R().estado.modo);
  // Panel 4 says the web connection is being made until FormActivate clears it.
  paineis_[kPainelSituacao]->setText(Q(kTextoConectandoWeb));
  // Shown and activated only once; later calls just set the tab and the panel.
  if (!isVisible()) {
    show();
    activateWindow();
  }
}

Ativacao TfrmDezEvizadeZavediv::FormActivate() {
  if (ativacaoIniciada_) return Ativacao::JaFeita;
  // Set before the work starts, because the boxes shown during the start-up reactivate the window
  // and would schedule it again.
  ativacaoIniciada_ = true;
  Ativacao resultado = Ativacao::JaFeita;
  try {
    // Created inside the try block, so its destructor re-enables the tabs before the error box
    // appears.
    Execucao execucao(*this);
    // The worker writes resultado, and it is read here only after ExecutaForaDaJanela has
    // returned.
    ExecutaForaDaJanela([&] { resultado = inicio_->FormActivate(); });
  } catch (const std::exception& e) {
    // A start-up step failed in a way it does not report itself (DADOSSIS
    // missing, VENDEDOR held by another program): the standard error box,
    // then the program ends rather than offer buttons on a half-made state.
    MostraErroPadrao(isVisible() ? this : nullptr, e, "FormActivate");
    FechaJanela();
    resultado = Ativacao::Encerrada;
  }
  paineis_[kPainelSituacao]->clear();
  // Covers a caller-supplied antesDaConexaoWeb hook that did not show the window.
  if (resultado == Ativacao::Concluida && !isVisible()) MostraFormulario();
  return resultado;
}

bool TfrmDezEvizadeZavediv::event(QEvent* e) {
  const bool r = QMainWindow::event(e);
  // Only activations before the start-up has begun schedule it.
  if (e->type() == QEvent::WindowActivate && !ativacaoIniciada_) {
    // After the activation itself has been delivered: the work shows boxes.
    QTimer::singleShot(0, this, [this] { FormActivate(); });
  }
  return r;
}

void TfrmDezEvizadeZavediv::closeEvent(QCloseEvent* e) {
  // A close during a run is refused but remembered; the Execucao destructor asks again once the
  // run is over.
  if (emExecucao_) {
    fechaAoTerminar_ = true;
    e->ignore();
    return;
  }
  // fechado_ makes FormClose run only once, even if a close arrives again after this one.
  if (!fechado_) {
    fechado_ = true;
    // Closing rolls back what a failed run left open: a word with the
    // server, which may be the one that stopped answering.
    Execucao execucao(*this);
    ExecutaForaDaJanela([this] { inicio_->FormClose(); });
  }
  e->accept();
}

// Controles

void TfrmDezEvizadeZavediv::HabilitaBotao(Botao b, bool habilitado) {
  NaJanela([&] { botoes_[static_cast<int>(b)]->setEnabled(habilitado); });
}

void TfrmDezEvizadeZavediv::MostraBotao(Botao b, bool visivel) {
  NaJanela([&] { botoes_[static_cast<int>(b)]->setVisible(visivel); });
}

bool TfrmDezEvizadeZavediv::BotaoHabilitado(Botao b) const {
  return NaJanela([&] { return botoes_[static_cast<int>(b)]->isEnabled(); });
}

bool TfrmDezEvizadeZavediv::BotaoVisivel(Botao b) const {
  // The design's visibility, whether or not the window is on screen.
  return NaJanela([&] { return !botoes_[static_cast<int>(b)]->isHidden(); });
}

bool TfrmDezEvizadeZavediv::Marcada(Caixa c) const {
  return NaJanela([&] { return caixas_[static_cast<int>(c)]->isChecked(); });
}

void TfrmDezEvizadeZavediv::DefineLegendaCaixa(Caixa c, const std::string& legenda) {
  NaJanela([&] { caixas_[static_cast<int>(c)]->setText(Q(legenda)); });
}

std::optional<std::int32_t> TfrmDezEvizadeZavediv::Mapa(int k) const {
  const QString texto = NaJanela([&] { return cxMapa_.at(k - 1)->text().trimmed(); });
  bool ok = false;
  const int n = texto.toInt(&ok);
  // " 42 " gives 42. An empty text fails toInt and gives nothing, and so does "-1" or anything
  // longer than six characters.
  if (!ok || n < 0 || texto.size() > 6) return std::nullopt;
  return n;
}

void TfrmDezEvizadeZavediv::DefineMapa(int k, std::optional<std::int32_t> valor) {
  // An empty value clears the edit.
  NaJanela([&] { cxMapa_.at(k - 1)->setText(valor ? QString::number(*valor) : QString()); });
}

void TfrmDezEvizadeZavediv::MostraMapa(int k, bool visivel, bool habilitado) {
  NaJanela([&] {
    // Each map edit and its caption are shown and enabled together.
    for (QWidget* w :
         {static_cast<QWidget*>(cxMapa_.at(k - 1)), static_cast<QWidget*>(cxLMapa_.at(k - 1))}) {
      w->setVisible(visivel);
      w->setEnabled(habilitado);
    }
  });
}

void TfrmDezEvizadeZavediv::DefineRotuloMapa(int k, const std::string& texto) {
  NaJanela([&] { cxLMapa_.at(k - 1)->setText(Q(texto)); });
}

std::string TfrmDezEvizadeZavediv::CaminhoDados(Modo modo) const {
  // Each mode has its own path edit: edtPathVendedor_ for Vendedor, edtPathEmpresaImporta_ for
  // Empresa.
  const QLineEdit* e = modo == Modo::Vendedor ? edtPathVendedor_ : edtPathEmpresaImporta_;
  return NaJanela([&] { return e->text().toStdString(); });
}

void TfrmDezEvizadeZavediv::DefineCaminhoDados(Modo modo, const std::string& caminho) {
  NaJanela([&] {
    (modo == Modo::Vendedor ? edtPathVendedor_ : edtPathEmpresaImporta_)->setText(Q(caminho));
  });
}

void TfrmDezEvizadeZavediv::MostraRotulosEmpresa(bool visivel) {
  NaJanela([&] {
    lblEmpresaVendedor_->setVisible(visivel);
    lblEmpresaImportacao_->setVisible(visivel);
  });
}

void TfrmDezEvizadeZavediv::MostraGrade(bool visivel) {
  NaJanela([&] { cxGrid1_->setVisible(visivel); });
}

void TfrmDezEvizadeZavediv::LigaGrade(DadosGrade dados) {
  NaJanela([&] { LigaGradeNaJanela(std::move(dados)); });
}

void TfrmDezEvizadeZavediv::LigaGradeNaJanela(DadosGrade dados) {
  modeloGrade_->Define(std::move(dados));
  // The columns are first fitted to their contents, then any narrower than its design minimum is
  // widened: 40 pixels of content with a minimum of 80 gives 80.
  cxGrid1_->resizeColumnsToContents();
  const auto& colunas = ColunasGradeLotes();
  for (size_t i = 0; i < colunas.size(); ++i) {
    const int col = static_cast<int>(i);
    if (cxGrid1_->columnWidth(col) < colunas[i].larguraMinima) {
      cxGrid1_->setColumnWidth(col, colunas[i].larguraMinima);
    }
  }
}

void TfrmDezEvizadeZavediv::DesligaGrade() {
  NaJanela([&] { modeloGrade_->Limpa(); });
}

void TfrmDezEvizadeZavediv::DefinePainel(int painel, const std::string& texto) {
  NaJanela([&] { paineis_.at(painel)->setText(Q(texto)); });
}

void TfrmDezEvizadeZavediv::MostraAbaDoModo(Modo modo) {
  NaJanela([&] { MostraAbaDoModoNaJanela(modo); });
}

void TfrmDezEvizadeZavediv::MostraAbaDoModoNaJanela(Modo modo) {
  // Only one mode's tab is ever usable. The other is hidden and disabled, and the shown one
  // becomes current.
  const int mostrada = pgcPrincipal_->indexOf(modo == Modo::Vendedor ? tabVendedor_ : tabEmpresa_);
  const int escondida = pgcPrincipal_->indexOf(modo == Modo::Vendedor ? tabEmpresa_ : tabVendedor_);
  pgcPrincipal_->setTabEnabled(mostrada, true);
  pgcPrincipal_->setTabVisible(mostrada, true);
  pgcPrincipal_->setTabEnabled(escondida, false);
  pgcPrincipal_->setTabVisible(escondida, false);
  pgcPrincipal_->setCurrentIndex(mostrada);
}

void TfrmDezEvizadeZavediv::Maximiza() {
  // OR-ing keeps the other window-state flags, such as minimised or active.
  NaJanela([&] { setWindowState(windowState() | Qt::WindowMaximized); });
}

void TfrmDezEvizadeZavediv::FechaJanela() {
  // The flag is set on the window's thread before the close is posted.
  NaJanela([&] { fechamentoPedido_ = true; });
  // Queued: this is called from inside the activation work and its boxes.
  QMetaObject::invokeMethod(this, &QWidget::close, Qt::QueuedConnection);
}

}  // namespace kv
