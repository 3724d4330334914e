/*
 * Supports the window tests. It provides one offscreen application for the whole process and a
 * timer-driven person who records and accepts message boxes. It also provides EstacaoTeste, which
 * pairs a copy of the ERP fixture with a web database and writes the kvgest.ini that reaches it.
 */
#include "apoio_app.h"

#include <QMessageBox>
#include <QTimer>
#include <fstream>
#include <map>

#include "apoio/erp_fixture.h"
#include "app/aplicacao.h"
#include "stores/xbase/tabela.h"

namespace kv::teste {

QApplication& AplicacaoOffscreen() {
  // argc and argv are static because QApplication keeps references to them for its whole life; the
  // application is built once and never deleted.
  static int argc = 1;
  static char nome[] = "teste_app";
  static char* argv[] = {nome, nullptr};
  static AplicacaoKv* app = [] {
    // The platform has to be set before the application is constructed, so the call sits inside
    // the lambda that runs once.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    return new AplicacaoKv(argc, argv);
  }();
  return *app;
}

PessoaDeTeste::PessoaDeTeste() : timer_(new QTimer) {
  QObject::connect(timer_, &QTimer::timeout, [this] {
    // Every 5 ms, if the active modal widget is a message box, it is recorded and shown to aoVer.
    // It is then accepted, which closes it and lets the code that opened it carry on.
    if (auto* caixa = qobject_cast<QMessageBox*>(QApplication::activeModalWidget())) {
      mensagens.push_back(caixa->text().toStdString());
      icones.push_back(caixa->icon());
      if (aoVer) aoVer(*caixa);
      caixa->accept();
    }
  });
  timer_->start(5);
}

PessoaDeTeste::~PessoaDeTeste() { delete timer_; }

EstacaoTeste::EstacaoTeste(BancoWebTeste::Esquema esquema) : web(esquema) {
  dados.CopiaFixture("erp-small");
  // Points the copied DADOSSIS at this test's database, so the station's start-up reaches it.
  DefineDadosSis("BDWEB_PED", web.Nome());
}

std::filesystem::path EstacaoTeste::Ini(const std::string& senha, const std::string& geral,
                                        const std::string& outras) {
  return EscreveIni(config.Caminho() / "kvgest.ini", senha, geral,
                    SecaoWeb(web.Configuracao().soquete) + outras);
}

void EstacaoTeste::DefineDadosSis(const std::string& campo, const std::string& valor) {
  teste::DefineDadosSis(dados.Caminho(), campo, valor);
}

void EstacaoTeste::AdicionaVendedor(const std::string& codigo, const std::string& nome) {
  xbase::Ambiente a = AmbienteFixture(dados.Caminho());
  xbase::Tabela t(a);
  t.DefineNome("VENDEDOR");
  t.Abre();
  t.Insere();
  t.DefineTexto("CODIGO_VEN", codigo);
  t.DefineTexto("NOME_VEN", nome);
  t.Grava();
  t.Fecha();
}

std::uint32_t EstacaoTeste::RegistrosFisicosVendedor() const {
  // Header: record count at offset 4 (little-endian).
  std::ifstream in(dados.Caminho() / "VENDEDOR.dbf", std::ios::binary);
  unsigned char cab[8] = {};
  in.read(reinterpret_cast<char*>(cab), sizeof cab);
  // Example: bytes 03 00 00 00 give 3. The count includes deleted records, which shows whether the
  // table was packed.
  return cab[4] | (cab[5] << 8) | (cab[6] << 16) | (static_cast<std::uint32_t>(cab[7]) << 24);
}

}  // namespace kv::teste
