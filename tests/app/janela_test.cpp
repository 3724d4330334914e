/*
 * Tests for the main window TfrmDezEvizadeZavediv, run in an offscreen application with temporary
 * data and config folders. Each test builds the window with Cria from the data folder, a user, a
 * password, the path of kvgest.ini in the config folder and a hook that reports whether there is
 * an internet connection. It then shows the window or calls FormActivate directly, and checks the
 * outcome: Concluida or Encerrada, the visible tabs, the captions, the status panels, the journal
 * lines and what PessoaDeTeste recorded from message boxes (texts, icons, and the box itself
 * through aoVer). Screenshots of the key states are written under KV_CAPTURAS_DIR. The last
 * fixture freezes a private database server to check the start-up and a run against a link that
 * does not answer, and the final test checks that an exception thrown in an event handler is shown
 * and logged.
 */
#include "app/janela.h"

#include <gtest/gtest.h>

#include <QCheckBox>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollBar>
#include <QStatusBar>
#include <QTabWidget>
#include <QTableView>
#include <QTextBlock>
#include <QThread>
#include <QTimer>
#include <chrono>
#include <fstream>

#include "apoio/pasta_temporaria.h"
#include "apoio_app.h"
#include "app/aparencia.h"
#include "core/erro.h"

namespace kv {
namespace {

// Saves a grab of the widget as a PNG under KV_CAPTURAS_DIR, creating the folder if needed. A
// failed save fails the test and names the file, but the ASSERT only returns from this helper, so
// the calling test goes on.
void Captura(QWidget& w, const std::string& nome) {
  std::filesystem::create_directories(KV_CAPTURAS_DIR);
  const auto arquivo = std::filesystem::path(KV_CAPTURAS_DIR) / (nome + ".png");
  ASSERT_TRUE(w.grab().save(QString::fromStdString(arquivo.string()))) << arquivo;
}

// The line at the bottom of the journal's view: what the person reads last.
std::string UltimaLinhaVisivel(QWidget& w) {
  auto* memo = w.findChild<QPlainTextEdit*>("Memo1");
  // Lets pending layout and scrolling be applied first, so the point below is measured against the
  // view as it will be painted.
  QApplication::processEvents();
  // A point 4 px in from the left and 2 px above the bottom of the viewport, so it lands inside
  // the lowest visible line rather than on the edge.
  const QPoint fundo(4, memo->viewport()->height() - 2);
  return memo->cursorForPosition(fundo).block().text().toStdString();
}

// Fractional seconds of a steady_clock span, e.g. 1500 ms gives 1.5, for timing limits and the
// printed reports.
double Segundos(std::chrono::steady_clock::duration d) {
  return std::chrono::duration<double>(d).count();
}

// Every test starts from a fresh copy of the "erp-small" fixture in dados_ and an empty config_.
// Tests that need kvgest.ini write it themselves before calling Cria.
class JanelaTest : public ::testing::Test {
 protected:
  void SetUp() override {
    teste::AplicacaoOffscreen();
    dados_.CopiaFixture("erp-small");
  }

  // The hook's lambda captures this and reads internet_ each time it is called, not when the
  // window is built. The default password "s" matches the one the tests write with EscreveIni.
  std::unique_ptr<TfrmDezEvizadeZavediv> Cria(const std::string& usuario = "JOAO",
                                              const std::string& senha = "s") {
    GanchosInicio g;
    g.temConexaoInternet = [this] { return internet_; };
    return std::make_unique<TfrmDezEvizadeZavediv>(ParametrosLinha{dados_.Texto(), usuario, senha},
                                                   config_.Caminho() / "kvgest.ini", g);
  }

  // Looks a child up by object name. A missing child records a non-fatal failure that names it,
  // and nullptr is still returned.
  template <class T>
  static T* Filho(QWidget& w, const char* nome) {
    T* f = w.findChild<T*>(QString::fromUtf8(nome));
    EXPECT_NE(f, nullptr) << nome;
    return f;
  }

  static std::string Texto(const QString& s) { return s.toStdString(); }

  teste::PastaTemporaria dados_;
  teste::PastaTemporaria config_;
  // The answer the internet-connection hook gives to every window this fixture builds.
  bool internet_ = true;
};

TEST_F(JanelaTest, ControlesELegendasDoDesenho) {
  // Writes an ini whose access password is "s", the one Cria passes by default, so the window is
  // built for a start-up that can succeed.
  teste::EscreveIni(config_.Caminho() / "kvgest.ini", "s");
  auto w = Cria();
  // Both strings must match exactly, including the accents.
  EXPECT_EQ(Texto(w->windowTitle()), "Exportação e Importação de Pedidos/Web");
  // Qt appends an application display name to every window caption: none is set.
  EXPECT_EQ(QApplication::applicationDisplayName(), QApplication::applicationName());

  auto* abas = Filho<QTabWidget>(*w, "pgcPrincipal");
  // Main tabs on the left side, exactly two pages: Vendedor at 0, Empresa at 1, the indices the
  // station tests use to check visibility.
  EXPECT_EQ(abas->tabPosition(), QTabWidget::West);
  ASSERT_EQ(abas->count(), 2);
  EXPECT_EQ(Texto(abas->tabText(0)), "Vendedor");
  EXPECT_EQ(Texto(abas->tabText(1)), "Empresa");
  auto* pv = Filho<QTabWidget>(*w, "pgcVendedor");
  EXPECT_EQ(Texto(pv->tabText(0)), "Exportação");
  EXPECT_EQ(Texto(pv->tabText(1)), "Importação");
  auto* pe = Filho<QTabWidget>(*w, "pgcEmpresa");
  EXPECT_EQ(Texto(pe->tabText(0)), "Importação");
  EXPECT_EQ(Texto(pe->tabText(1)), "Exportação");

  // Object name and exact caption for each button; the comparison is literal, so case and trailing
  // spaces count.
  const std::pair<const char*, const char*> botoes[] = {
      {"btnExportaPedidosWeb", "Exporta Pedidos WEb"},
      {"btnFechar", "Fechar"},
      {"btnImportaClientes", "Importa Clientes"},
      {"cxButton1", "Importa Tabelas"},
      {"btnBuscaLote", "Consulta Lote Web Pendentes para Importar"},
      {"btnImportaweb", "Importa Lote Web "},
      {"bImportaCF", "Importa Coletas Chão de Fabrica"},
      {"btnExportaClientes", "Exportação"},
  };
  for (const auto& [nome, legenda] : botoes) {
    auto* b = Filho<QPushButton>(*w, nome);
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(Texto(b->text()), legenda) << nome;
    // Every button must be at least 40 px high.
    EXPECT_GE(b->minimumSizeHint().height(), 40) << nome << ": touch mode";
  }
  // Hidden at start; the EmpresaPneus test shows it appear when DADOSSIS has TIPOFAT=SIFAT049.
  EXPECT_TRUE(Filho<QPushButton>(*w, "bImportaCF")->isHidden());

  // Three map number fields, cxMapa1 to cxMapa3, each with its label cxLMapa1 to cxLMapa3.
  for (int k = 1; k <= 3; ++k) {
    const std::string n = std::to_string(k);
    auto* l = Filho<QLabel>(*w, ("cxLMapa" + n).c_str());
    auto* e = Filho<QLineEdit>(*w, ("cxMapa" + n).c_str());
    EXPECT_EQ(Texto(l->text()), "Informe o No do Mapa");
    EXPECT_EQ(e->maxLength(), 6);
  }
  auto* m1 = Filho<QLineEdit>(*w, "cxMapa1");
  m1->setText("");
  // Inserting one character at a time makes each one pass the field's checks like a keystroke: "1"
  // and "2" are kept, "a" and "-" refused, "3" kept, "," refused, "4" to "6" kept, and "7" refused
  // by the six-character limit.
  for (const char* c : {"1", "2", "a", "-", "3", ",", "4", "5", "6", "7"}) m1->insert(c);
  EXPECT_EQ(Texto(m1->text()), "123456");  // digits only, at most six
  m1->setText("");
  for (const char* c : {"1", "2", "a", "-"}) m1->insert(c);
  EXPECT_EQ(Texto(m1->text()), "12");
  // Mapa(1) reads the first field as a number: "12" gives 12, and an empty field gives nullopt
  // rather than zero.
  EXPECT_EQ(w->Mapa(1), 12);
  m1->setText("");
  EXPECT_EQ(w->Mapa(1), std::nullopt);

  const std::pair<const char*, const char*> caixas[] = {
      {"cClientes", "Clientes"},
      {"cClientesTodos", "Clientes/Exportar todos novamente"},
      {"cGrupoEmp", "Grupo Empresas"},
      {"cTabPrecos", "Tabela de Preços"},
      {"cEstados", "Estados"},
      {"cProdutos", "Produtos/Unidades/Grupos"},
      {"cCondPag", "Condições de Pagamento"},
      {"cVendedores", "Vendedores"},
  };
  // Takes the first group box found without a name; the test expects it to be the export group
  // holding all eight check boxes.
  auto* grupo = w->findChild<QGroupBox*>();
  ASSERT_NE(grupo, nullptr);
  EXPECT_EQ(Texto(grupo->title()), "Exportação");
  for (const auto& [nome, legenda] : caixas) {
    auto* c = Filho<QCheckBox>(*grupo, nome);
    ASSERT_NE(c, nullptr);
    EXPECT_EQ(Texto(c->text()), legenda);
    // Every export option starts unchecked.
    EXPECT_FALSE(c->isChecked());
  }

  // Both path fields are kept hidden and disabled; the station tests still read the data path from
  // edtPathEmpresaImporta.
  for (const char* nome : {"edtPathVendedor", "edtPathEmpresaImporta"}) {
    auto* e = Filho<QLineEdit>(*w, nome);
    EXPECT_TRUE(e->isHidden());
    EXPECT_FALSE(e->isEnabled());
  }
  EXPECT_TRUE(Filho<QProgressBar>(*w, "ProgressBar1")->isHidden());
  auto* grade = Filho<QTableView>(*w, "cxGrid1");
  EXPECT_TRUE(grade->isHidden());
  // The lot grid starts hidden and cannot be edited; its model already has the nine headers before
  // any data is bound.
  EXPECT_EQ(grade->editTriggers(), QAbstractItemView::NoEditTriggers);
  const char* legendas[] = {"Cod.Lote", "Cod. Vendedor", "Nome Vendedor",
                            "Data",     "No Pedidos",    "No Prod. Ped",
                            "No Mapa",  "No Rotas",      "Exportado"};
  ASSERT_EQ(grade->model()->columnCount(), 9);
  for (int i = 0; i < 9; ++i) {
    EXPECT_EQ(Texto(grade->model()->headerData(i, Qt::Horizontal).toString()), legendas[i]);
  }
  EXPECT_TRUE(Filho<QPlainTextEdit>(*w, "Memo1")->isReadOnly());
}

// LigaGrade takes rows of nine strings in header order; the outer braces build the row list.
TEST_F(JanelaTest, GradeMostraLinhasSemEdicao) {
  teste::EscreveIni(config_.Caminho() / "kvgest.ini", "s");
  auto w = Cria();
  auto* grade = Filho<QTableView>(*w, "cxGrid1");
  w->LigaGrade({{{"7", "1", "ANA", "05/05/2013", "3", "9", "2", "1/2/", "S"},
                 {"8", "2", "RUI", "06/05/2013", "1", "1", "1", "3/", "S"}}});
  ASSERT_EQ(grade->model()->rowCount(), 2);
  EXPECT_EQ(Texto(grade->model()->index(1, 2).data().toString()), "RUI");
  // Bound cells are not editable, on top of the view's NoEditTriggers.
  EXPECT_FALSE(grade->model()->flags(grade->model()->index(0, 0)) & Qt::ItemIsEditable);
  // Columns 7 (No Rotas) and 8 (Exportado) must get at least these widths once rows are bound.
  EXPECT_GE(grade->columnWidth(7), 40);
  EXPECT_GE(grade->columnWidth(8), 80);
  // DesligaGrade empties the rows while the view keeps a model.
  w->DesligaGrade();
  EXPECT_EQ(grade->model()->rowCount(), 0);
}

TEST_F(JanelaTest, PaineisDaBarraDeStatus) {
  teste::EscreveIni(config_.Caminho() / "kvgest.ini", "s");
  auto w = Cria();
  // Width hints and minimums for Painel0 to Painel3; Painel1's minimum (100) is below its hint
  // (150). Painel4 is only checked to exist here, and the frozen-server test reads the connecting
  // text from it.
  const int larguras[] = {300, 150, 150, 100};
  const int minimas[] = {300, 100, 150, 100};
  for (int i = 0; i < 5; ++i) {
    auto* p = Filho<QLabel>(*w, ("Painel" + std::to_string(i)).c_str());
    ASSERT_NE(p, nullptr);
    if (i < 4) {
      EXPECT_EQ(p->sizeHint().width(), larguras[i]) << i;
      EXPECT_EQ(p->minimumWidth(), minimas[i]) << i;
    }
  }
  // DefinePainel sets the text of the panel with that index.
  w->DefinePainel(2, "BD:web");
  EXPECT_EQ(Texto(Filho<QLabel>(*w, "Painel2")->text()), "BD:web");
}

TEST_F(JanelaTest, SkinPorUsuarioEPadrao) {
  // The [SKIN] section maps SKIN_<user> to a skin name; RUI's entry names a skin that does not
  // exist.
  teste::EscreveIni(config_.Caminho() / "kvgest.ini", "s",
                    "[SKIN]\nSKIN_ANA MARIA=Office2007Blue\nSKIN_RUI=NaoExiste\n");
  // The user name is trimmed before the lookup, so "  ANA MARIA  " finds SKIN_ANA MARIA.
  EXPECT_EQ(Cria("  ANA MARIA  ")->SkinAplicada(), "Office2007Blue");
  EXPECT_EQ(Cria("ANA MARIA")->SkinAplicada(), "Office2007Blue");
  EXPECT_EQ(Cria("RUI")->SkinAplicada(), "Office2007Black");  // unknown name: the default
  EXPECT_EQ(Cria("OUTRO")->SkinAplicada(), "Office2007Black");
  // With no ini at all the window still builds, with the default skin and Empresa mode.
  std::filesystem::remove(config_.Caminho() / "kvgest.ini");
  auto w = Cria();
  EXPECT_EQ(w->SkinAplicada(), "Office2007Black");
  EXPECT_EQ(w->R().estado.modo, Modo::Empresa);
}

// A start-up that ends the program says so in a box of its own, before any
// form, and sends the person to the file it looked for.
TEST_F(JanelaTest, SemIniEmpresaSkinPadraoESemSenhaEncerra) {
  teste::PessoaDeTeste pessoa;
  auto w = Cria();
  EXPECT_EQ(w->R().estado.modo, Modo::Empresa);
  EXPECT_EQ(w->SkinAplicada(), "Office2007Black");
  // Without an ini the shop-floor database setting stays empty.
  EXPECT_EQ(w->R().config.dbChaoFabrica, "");
  std::vector<bool> janelaVisivel;
  // Records whether the window was visible at the moment each box appeared, and checks that the
  // box has no parent window.
  pessoa.aoVer = [&](QMessageBox& caixa) {
    janelaVisivel.push_back(w->isVisible());
    EXPECT_EQ(caixa.parentWidget(), nullptr);
    Captura(caixa, "partida-sem-ini");
  };
  EXPECT_EQ(w->FormActivate(), Ativacao::Encerrada);
  EXPECT_TRUE(w->FechamentoPedido());
  EXPECT_FALSE(w->isVisible());
  ASSERT_EQ(pessoa.mensagens.size(), 1u);
  const std::string& m = pessoa.mensagens[0];
  // rfind with position 0 returns 0 only when the message starts with this text.
  EXPECT_EQ(m.rfind("Senha de acesso não configurada\n\n", 0), 0u);
  EXPECT_NE(m.find("não encontrado"), std::string::npos) << m;
  EXPECT_NE(m.find((config_.Caminho() / "kvgest.ini").string()), std::string::npos) << m;
  EXPECT_EQ(pessoa.icones, std::vector<QMessageBox::Icon>{QMessageBox::Critical});
  EXPECT_EQ(janelaVisivel, std::vector<bool>{false});
}

// The ini exists but has no SENHA_ACESSO key: the message must name the key and the file read.
TEST_F(JanelaTest, IniSemSenhaNomeiaOArquivoLido) {
  std::ofstream(config_.Caminho() / "kvgest.ini") << "[GERAL]\nCODEPAGE=850\n";
  teste::PessoaDeTeste pessoa;
  auto w = Cria();
  EXPECT_EQ(w->FormActivate(), Ativacao::Encerrada);
  ASSERT_EQ(pessoa.mensagens.size(), 1u);
  const std::string& m = pessoa.mensagens[0];
  EXPECT_NE(m.find("SENHA_ACESSO"), std::string::npos) << m;
  EXPECT_NE(m.find("Arquivo lido:\n" + (config_.Caminho() / "kvgest.ini").string()),
            std::string::npos)
      << m;
}

}  // namespace
}  // namespace kv

namespace kv {
namespace {

// A whole start-up in the window, for each mode, with the screenshots.
class JanelaEstacaoTest : public ::testing::Test {
 protected:
  // Each test gets a fresh EstacaoTeste, whose dados and config folders stand for one station.
  void SetUp() override { teste::AplicacaoOffscreen(); }

  // The password is always "s", the one the tests pass to estacao_.Ini.
  std::unique_ptr<TfrmDezEvizadeZavediv> Cria(const std::string& usuario = "JOAO") {
    GanchosInicio g;
    g.temConexaoInternet = [] { return true; };
    return std::make_unique<TfrmDezEvizadeZavediv>(
        ParametrosLinha{estacao_.dados.Texto(), usuario, "s"},
        estacao_.config.Caminho() / "kvgest.ini", g);
  }

  // A head-office station with two sales reps, its window shown and
  // activated.
  std::unique_ptr<TfrmDezEvizadeZavediv> EmpresaAtivada() {
    // Adds a second sales rep, so the start-up does not stop with the "more than one sales rep"
    // message.
    estacao_.AdicionaVendedor("00007", "ANA");
    estacao_.Ini("s");
    auto w = Cria();
    w->show();
    // A failure here is recorded inside the helper, and the window is returned either way.
    EXPECT_EQ(w->FormActivate(), Ativacao::Concluida);
    return w;
  }

  // Shows the window and lets it be activated as a person would see it.
  static void MostraEAtiva(TfrmDezEvizadeZavediv& w) {
    w.show();
    w.activateWindow();
    // About 40 rounds of events with 5 ms pauses, so the window can receive its activation. The
    // next test calls no FormActivate and relies on the activation alone to run the start-up.
    for (int i = 0; i < 40; ++i) {
      QApplication::processEvents();
      QThread::msleep(5);
    }
  }

  // Unlike Filho, this records no failure when the tab widget is missing.
  static QTabWidget* Abas(QWidget& w, const char* nome) {
    return w.findChild<QTabWidget*>(QString::fromUtf8(nome));
  }

  teste::EstacaoTeste estacao_;
};

// With only the station's default sales rep, the start-up warns once and still goes on with the
// Empresa page.
TEST_F(JanelaEstacaoTest, EmpresaAtivadaUmaVezSoComSuaAba) {
  estacao_.Ini("s");
  teste::PessoaDeTeste pessoa;
  auto w = Cria();
  w->resize(1100, 720);
  MostraEAtiva(*w);
  // The message box took the activation away and gave it back: still one run.
  EXPECT_EQ(pessoa.mensagens,
            std::vector<std::string>{
                "KV Sincronismo Empresa\n\nDeve haver mais de um vendedor configurado"});
  // The first-activation flag is cleared, so later activations do not run the start-up again.
  EXPECT_FALSE(w->R().estado.primeiraAtivacao);
  // The start-up maximizes the window even though it was resized just before.
  EXPECT_TRUE(w->isMaximized());
  w->activateWindow();
  MostraEAtiva(*w);
  EXPECT_EQ(pessoa.mensagens.size(), 1u);

  auto* abas = Abas(*w, "pgcPrincipal");
  // In Empresa mode the Vendedor page is hidden and disabled, and the Empresa page is current.
  EXPECT_FALSE(abas->isTabVisible(0));
  EXPECT_FALSE(abas->isTabEnabled(0));
  EXPECT_TRUE(abas->isTabVisible(1));
  EXPECT_TRUE(abas->isTabEnabled(1));
  EXPECT_EQ(abas->currentIndex(), 1);
  // The web import button is shown but starts disabled.
  EXPECT_FALSE(w->findChild<QPushButton*>("btnImportaweb")->isEnabled());
  EXPECT_TRUE(w->findChild<QPushButton*>("btnImportaweb")->isVisible());
  EXPECT_EQ(w->findChild<QLineEdit*>("edtPathEmpresaImporta")->text().toStdString(),
            estacao_.dados.Texto());
  EXPECT_EQ(w->findChild<QLabel*>("Painel1")->text().toStdString(), "Empresa");
  EXPECT_EQ(w->findChild<QLabel*>("Painel3")->text().toStdString(), estacao_.dados.Texto());

  // Leaves the maximized state so every screenshot has the same 1100x720 size.
  w->showNormal();
  w->resize(1100, 720);
  QApplication::processEvents();
  Captura(*w, "empresa-importacao");
  Abas(*w, "pgcEmpresa")->setCurrentIndex(1);
  Captura(*w, "empresa-exportacao");
  // What a lookup shows (the lookup itself is another run's).
  w->MostraGrade(true);
  w->LigaGrade({{{"12", "3", "RAIMUNDO PEREIRA MARQUES", "05/05/2013", "4", "11", "2", "1/3/", "S"},
                 {"13", "5", "ANA", "06/05/2013", "1", "2", "1", "2/", "S"}}});
  Abas(*w, "pgcEmpresa")->setCurrentIndex(0);
  QApplication::processEvents();
  Captura(*w, "empresa-grade");
}

TEST_F(JanelaEstacaoTest, EmpresaPneus) {
  // TIPOFAT=SIFAT049 in DADOSSIS switches the window to the tyre-shop captions and shows
  // bImportaCF.
  estacao_.DefineDadosSis("TIPOFAT", "SIFAT049");
  estacao_.AdicionaVendedor("00007", "ANA");
  estacao_.Ini("s");
  teste::PessoaDeTeste pessoa;
  auto w = Cria();
  w->show();
  ASSERT_EQ(w->FormActivate(), Ativacao::Concluida);
  EXPECT_TRUE(pessoa.mensagens.empty());
  EXPECT_TRUE(w->findChild<QPushButton*>("bImportaCF")->isVisible());
  EXPECT_EQ(w->findChild<QCheckBox*>("cTabPrecos")->text().toStdString(),
            "Tabelas Medida/Desenho/Mod:");
  EXPECT_EQ(w->findChild<QCheckBox*>("cVendedores")->text().toStdString(),
            "Vendedores/Coletadores:");
  w->showNormal();
  w->resize(1100, 720);
  QApplication::processEvents();
  Captura(*w, "empresa-pneus-importacao");
  Abas(*w, "pgcEmpresa")->setCurrentIndex(1);
  Captura(*w, "empresa-pneus-exportacao");
}

TEST_F(JanelaEstacaoTest, VendedorSoComSuaAba) {
  // The second argument adds a line to the ini's settings, the third adds a [SKIN] section.
  estacao_.Ini("s", "SERVIDOR_DAV=dav.exemplo\n", "[SKIN]\nSKIN_ANA=Office2007Blue\n");
  teste::PessoaDeTeste pessoa;
  // " ANA " is trimmed, so SKIN_ANA applies; here the window starts in Vendedor mode.
  auto w = Cria(" ANA ");
  EXPECT_EQ(w->SkinAplicada(), "Office2007Blue");
  w->show();
  ASSERT_EQ(w->FormActivate(), Ativacao::Concluida);
  EXPECT_TRUE(pessoa.mensagens.empty());
  auto* abas = Abas(*w, "pgcPrincipal");
  EXPECT_TRUE(abas->isTabVisible(0));
  EXPECT_FALSE(abas->isTabVisible(1));
  EXPECT_FALSE(abas->isTabEnabled(1));
  // The journal starts with the DAV server read from the ini.
  EXPECT_EQ(w->findChild<QPlainTextEdit*>("Memo1")->toPlainText().toStdString(),
            "Servidor DAV:dav.exemplo");
  w->showNormal();
  w->resize(1100, 720);
  QApplication::processEvents();
  Captura(*w, "vendedor-exportacao");
  Abas(*w, "pgcVendedor")->setCurrentIndex(1);
  Captura(*w, "vendedor-importacao");
  // The skin is applied to the process-wide application object, so it is set back to the default
  // for the tests that follow.
  AplicaSkin(*qobject_cast<QApplication*>(QCoreApplication::instance()), "Office2007Black");
}

TEST_F(JanelaEstacaoTest, BotaoDeRotinaExecutaARotina) {
  teste::PessoaDeTeste pessoa;
  auto w = EmpresaAtivada();
  // click() runs the lookup to its end before returning; on an empty station it only writes one
  // journal line and shows no box.
  w->findChild<QPushButton*>("btnBuscaLote")->click();
  EXPECT_TRUE(pessoa.mensagens.empty());
  EXPECT_EQ(w->R().interacao.Linhas(), std::vector<std::string>{"Não ha Lotes para importar"});
}

// A run lets the window process events to show its progress: a click or a
// close that arrives then must not start a second run inside the first,
// nor close the window under it; the close is done once the run is over.
TEST_F(JanelaEstacaoTest, CliqueEFechamentoDuranteUmaRotinaEsperamOFim) {
  teste::PessoaDeTeste pessoa;
  auto w = EmpresaAtivada();
  auto* botao = w->findChild<QPushButton*>("btnBuscaLote");
  bool durante = false, controlesLigados = true;
  // A zero-delay timer only fires when events are processed, and that only happens inside the run,
  // so durante proves the run let events through. The second click and the close arrive while the
  // first run is still going.
  QTimer::singleShot(0, w.get(), [&] {
    durante = true;
    controlesLigados = w->findChild<QTabWidget*>("pgcPrincipal")->isEnabled();
    Captura(*w, "empresa-durante-rotina");
    botao->click();
    w->close();
  });
  // Blocks until the run ends, with the timer's click and close handled inside it.
  botao->click();
  ASSERT_TRUE(durante) << "the run did not process events";
  EXPECT_FALSE(controlesLigados);
  // A single journal line shows the second click did not start a second lookup.
  EXPECT_EQ(w->R().interacao.Linhas(), std::vector<std::string>{"Não ha Lotes para importar"});
  EXPECT_TRUE(w->isVisible());  // not closed under the run
  EXPECT_TRUE(w->findChild<QTabWidget*>("pgcPrincipal")->isEnabled());
  // The close asked for during the run is carried out after it; up to ten rounds of events give it
  // time.
  for (int i = 0; i < 10 && w->isVisible(); ++i) QApplication::processEvents();
  EXPECT_FALSE(w->isVisible());  // closed once it was over
  EXPECT_TRUE(pessoa.mensagens.empty());
}

// Lines that arrive while the journal is hidden or scrolled away still end
// with the last one in view: the end of a run is what the person waits for.
TEST_F(JanelaEstacaoTest, DiarioMostraSempreAUltimaLinha) {
  teste::PessoaDeTeste pessoa;
  auto w = EmpresaAtivada();
  w->showNormal();
  w->resize(800, 400);
  Interacao& diario = w->R().interacao;
  // 60 lines are more than a 400 px view can show, so the view has to scroll to keep the last one
  // visible.
  for (int i = 0; i < 60; ++i) diario.Adiciona("linha " + std::to_string(i));
  EXPECT_EQ(UltimaLinhaVisivel(*w), "linha 59");
  auto* memo = w->findChild<QPlainTextEdit*>("Memo1");
  memo->verticalScrollBar()->setValue(0);  // the person scrolled up to read
  diario.MostraDiario(false);
  for (int i = 60; i < 300; ++i) diario.Adiciona("linha " + std::to_string(i));
  diario.MostraDiario(true);
  diario.Adiciona("");
  diario.Adiciona("Tempo Gasto:00:00:01");
  EXPECT_EQ(UltimaLinhaVisivel(*w), "Tempo Gasto:00:00:01");
}

// The ini holds "certa" and the command line passes "errada": the start-up stops with exactly one
// message and runs nothing, so the journal stays empty.
TEST_F(JanelaTest, SenhaErradaFechaAJanelaSemAbrirNada) {
  teste::EscreveIni(config_.Caminho() / "kvgest.ini", "certa");
  teste::PessoaDeTeste pessoa;
  auto w = Cria("JOAO", "errada");
  w->show();
  EXPECT_EQ(w->FormActivate(), Ativacao::Encerrada);
  EXPECT_TRUE(w->FechamentoPedido());
  EXPECT_EQ(pessoa.mensagens, std::vector<std::string>{"Senha de acesso inválida"});
  EXPECT_TRUE(w->R().interacao.Linhas().empty());
}

// The reference export writes more lines than the journal shows: the run
// ends with "Tempo Gasto:" in view.
TEST_F(JanelaEstacaoTest, ExportacaoTerminaComOTempoGastoAVista) {
  teste::PessoaDeTeste pessoa;
  auto w = EmpresaAtivada();
  w->showNormal();
  w->resize(1000, 560);
  // Checks seven of the eight export options, leaving "export all clients again" unchecked.
  for (const char* nome : {"cClientes", "cGrupoEmp", "cTabPrecos", "cEstados", "cProdutos",
                           "cCondPag", "cVendedores"}) {
    w->findChild<QCheckBox*>(nome)->setChecked(true);
  }
  w->findChild<QPushButton*>("btnExportaClientes")->click();
  EXPECT_TRUE(pessoa.mensagens.empty()) << pessoa.mensagens.front();
  // More than 20 lines make sure the journal overflows the 560 px window.
  EXPECT_GT(w->R().interacao.Linhas().size(), 20u);
  EXPECT_EQ(UltimaLinhaVisivel(*w).rfind("Tempo Gasto:", 0), 0u) << UltimaLinhaVisivel(*w);
  Captura(*w, "empresa-exportacao-fim");
}

TEST_F(JanelaEstacaoTest, ErroNaoTratadoNaPartidaVaiParaCaixaERegistro) {
  teste::PastaTemporaria log;
  // Turns on the exception log and sends it to a file in a temporary folder.
  RegistroExcecoes::Ativa(log.Caminho() / "KvLogErro_VIDEZAR");
  // Without DADOSSIS.dbf the start-up fails; both the box and the log must name the missing table.
  std::filesystem::remove(estacao_.dados.Caminho() / "DADOSSIS.dbf");
  estacao_.Ini("s");
  teste::PessoaDeTeste pessoa;
  auto w = Cria();
  w->show();
  EXPECT_EQ(w->FormActivate(), Ativacao::Encerrada);
  EXPECT_TRUE(w->FechamentoPedido());
  RegistroExcecoes::Desativa();
  ASSERT_EQ(pessoa.mensagens.size(), 1u);
  EXPECT_NE(pessoa.mensagens[0].find("DADOSSIS"), std::string::npos) << pessoa.mensagens[0];
  std::ifstream in(log.Caminho() / "KvLogErro_VIDEZAR");
  const std::string registro((std::istreambuf_iterator<char>(in)), {});
  EXPECT_NE(registro.find("DADOSSIS"), std::string::npos) << registro;
}

// A station whose web server is a private one that the test can freeze
// (SIGSTOP), as a dead link looks from the station: connections stay open
// and nothing answers.
class JanelaServidorParadoTest : public ::testing::Test {
 protected:
  void SetUp() override {
#ifdef _WIN32
    // The server is frozen with SIGSTOP, so these tests are skipped on Windows.
    GTEST_SKIP() << "o servidor é suspenso com SIGSTOP";
#endif
    teste::AplicacaoOffscreen();
    estacao_.AdicionaVendedor("00007", "ANA");
    // The third argument gives the station TEMPO_LIMITE=3, which bounds how long the window waits
    // for the server.
    estacao_.Ini("s", "", "TEMPO_LIMITE=3\n");
  }
  // Resumes the server after each test, including one that fails while it is frozen.
  void TearDown() override { servidor_.Retoma(); }

  std::unique_ptr<TfrmDezEvizadeZavediv> Cria() {
    GanchosInicio g;
    g.temConexaoInternet = [] { return true; };
    return std::make_unique<TfrmDezEvizadeZavediv>(
        ParametrosLinha{estacao_.dados.Texto(), "JOAO", "s"},
        estacao_.config.Caminho() / "kvgest.ini", g);
  }

  teste::ServidorMariaDbPrivado servidor_;  // before the station: it points the tests there
  teste::EstacaoTeste estacao_;
};

// At launch the form is painted, saying that it connects, while the
// connection waits; a server that does not answer ends the start-up with
// the error box within the time limit.
TEST_F(JanelaServidorParadoTest, PartidaMostraOFormularioEnquantoConecta) {
  teste::PessoaDeTeste pessoa;
  auto w = Cria();
  // Frozen after the window is built but before FormActivate, so the connection made during the
  // start-up hangs.
  servidor_.Suspende();
  const auto inicio = std::chrono::steady_clock::now();
  double mostradaEm = -1;
  std::string painel;
  bool soAbaEmpresa = false, controlesLigados = true;
  // Polls every 10 ms while FormActivate processes events. The first time the window is visible,
  // it records when, the text of Painel4, which main tabs show and whether they are enabled, and
  // it takes a screenshot 500 ms later.
  QTimer vigia;
  QObject::connect(&vigia, &QTimer::timeout, [&] {
    // Only the first visible moment is recorded.
    if (mostradaEm >= 0 || !w->isVisible()) return;
    mostradaEm = Segundos(std::chrono::steady_clock::now() - inicio);
    painel = w->findChild<QLabel*>("Painel4")->text().toStdString();
    auto* abas = w->findChild<QTabWidget*>("pgcPrincipal");
    soAbaEmpresa = !abas->isTabVisible(0) && abas->isTabVisible(1);
    controlesLigados = abas->isEnabled();
    QTimer::singleShot(500, w.get(), [&] {
      w->showNormal();
      w->resize(1100, 720);
      QApplication::processEvents();
      Captura(*w, "partida-conectando");
    });
  });
  vigia.start(10);
  EXPECT_EQ(w->FormActivate(), Ativacao::Encerrada);
  const double fim = Segundos(std::chrono::steady_clock::now() - inicio);
  std::printf("janela mostrada em %.2f s; partida encerrada em %.2f s\n", mostradaEm, fim);
  EXPECT_GE(mostradaEm, 0) << "the form was not shown while connecting";
  // The form must appear within 2 s. The whole start-up must end in under 15 s, a generous bound
  // for the configured limit.
  EXPECT_LT(mostradaEm, 2.0);
  EXPECT_EQ(painel, kTextoConectandoWeb);
  EXPECT_TRUE(soAbaEmpresa);
  EXPECT_FALSE(controlesLigados);
  EXPECT_LT(fim, 15.0);
  ASSERT_EQ(pessoa.mensagens.size(), 1u);
  EXPECT_NE(pessoa.mensagens[0].find("\n\nTente mais tarde"), std::string::npos)
      << pessoa.mensagens[0];
  EXPECT_EQ(pessoa.icones, std::vector<QMessageBox::Icon>{QMessageBox::Critical});
}

// A run whose server stops answering: the window goes on painting and
// answering (a close is taken and done at the end), and the run ends
// within the time limit with the lookup's message and error box.
TEST_F(JanelaServidorParadoTest, RotinaComServidorParadoTerminaEJanelaResponde) {
  teste::PessoaDeTeste pessoa;
  auto w = Cria();
  // Started while the server still answers; the start-up's messages are then cleared so that only
  // the run's messages are counted.
  ASSERT_EQ(w->FormActivate(), Ativacao::Concluida);
  w->showNormal();
  w->resize(1100, 720);
  pessoa.mensagens.clear();
  pessoa.icones.clear();
  pessoa.aoVer = [](QMessageBox& caixa) { Captura(caixa, "rotina-falhou-caixa"); };
  servidor_.Suspende();

  int batidas = 0;
  QTimer relogio;
  // Ticks every 50 ms during the run, which it can only do while the run lets events through. At
  // the 20th tick, about 1 s in, it takes a screenshot and asks for a close.
  QObject::connect(&relogio, &QTimer::timeout, [&] {
    if (++batidas == 20) {
      Captura(*w, "rotina-servidor-parado");
      w->close();
    }
  });
  relogio.start(50);
  const auto inicio = std::chrono::steady_clock::now();
  w->findChild<QPushButton*>("btnBuscaLote")->click();
  const double fim = Segundos(std::chrono::steady_clock::now() - inicio);
  relogio.stop();
  std::printf("rotina encerrada %.2f s depois de o servidor parar\n", fim);
  EXPECT_LT(fim, 15.0);
  // At least half the possible ticks must have arrived: a run of 6 s allows 120 ticks and needs at
  // least 60.
  EXPECT_GE(batidas, static_cast<int>(fim / 0.05) / 2) << "the window stopped answering";
  const auto& linhas = w->R().interacao.Linhas();
  // The journal line keeps its leading space, unlike the box text checked below.
  EXPECT_NE(std::find(linhas.begin(), linhas.end(), " Conexão da Internet instavel"), linhas.end());
  // The batches are unknown, not absent.
  EXPECT_EQ(std::find(linhas.begin(), linhas.end(), "Não ha Lotes para importar"), linhas.end());
  ASSERT_EQ(pessoa.mensagens.size(), 1u);
  EXPECT_EQ(pessoa.mensagens[0].rfind("Conexão da Internet instavel\n\n", 0), 0u)
      << pessoa.mensagens[0];
  EXPECT_EQ(pessoa.icones, std::vector<QMessageBox::Icon>{QMessageBox::Critical});
  EXPECT_TRUE(w->isVisible());
  Captura(*w, "rotina-falhou");
  // The close asked for at the 20th tick is carried out once the run is over.
  for (int i = 0; i < 20 && w->isVisible(); ++i) QApplication::processEvents();
  EXPECT_FALSE(w->isVisible());  // the close asked for during the run
}

// An object whose event handler throws, as a button handler might.
class Lancador final : public QObject {
 public:
  // Only QEvent::User throws; every other event goes to the base handler.
  bool event(QEvent* e) override {
    if (e->type() == QEvent::User) throw std::runtime_error("falha no manipulador");
    return QObject::event(e);
  }
};

// sendEvent goes through the application's notify. The test expects notify to catch the exception,
// return false, show its text in a box, and write it to the log together with
// "QApplication::notify".
TEST(AplicacaoKv, NotifyMostraEExcecaoNaoDerrubaOPrograma) {
  teste::AplicacaoOffscreen();
  teste::PastaTemporaria log;
  RegistroExcecoes::Ativa(log.Caminho() / "KvLogErro_VIDEZAR");
  teste::PessoaDeTeste pessoa;
  Lancador l;
  QEvent e(QEvent::User);
  EXPECT_FALSE(QCoreApplication::sendEvent(&l, &e));
  RegistroExcecoes::Desativa();
  EXPECT_EQ(pessoa.mensagens, std::vector<std::string>{"falha no manipulador"});
  std::ifstream in(log.Caminho() / "KvLogErro_VIDEZAR");
  const std::string registro((std::istreambuf_iterator<char>(in)), {});
  EXPECT_NE(registro.find("falha no manipulador"), std::string::npos);
  EXPECT_NE(registro.find("QApplication::notify"), std::string::npos);
}

}  // namespace
}  // namespace kv
