/*
 * Test support for the window's tests: one offscreen application for the whole process, a
 * timer-driven helper that accepts each modal message box and records its text, and kvgest.ini
 * files that carry a password hash. EscreveIni gets that hash through HashDe, so each distinct
 * password is hashed once per process, however many files are written.
 */
#include "apoio_app.h"

#include <QMessageBox>
#include <QTimer>
#include <fstream>
#include <map>

#include "shell/app/aplicacao.h"
#include "shell/contexto/senha_acesso.h"

namespace kv::teste {

// argc and argv are static because Qt needs them to stay valid for the application's whole life.
// The lambda runs once and sets the platform variable before construction, when Qt picks the
// platform. The application is never deleted.
QApplication& AplicacaoOffscreen() {
  static int argc = 1;
  static char nome[] = "teste_shell_app";
  static char* argv[] = {nome, nullptr};
  static AplicacaoKv* app = [] {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    return new AplicacaoKv(argc, argv);
  }();
  return *app;
}

// Every 5 ms the timer checks whether the active modal widget is a QMessageBox, and if so records
// its text and accepts it. The timer has no parent, so the destructor must delete it.
PessoaDeTeste::PessoaDeTeste() : timer_(new QTimer) {
  QObject::connect(timer_, &QTimer::timeout, [this] {
    if (auto* caixa = qobject_cast<QMessageBox*>(QApplication::activeModalWidget())) {
      mensagens.push_back(caixa->text().toStdString());
      caixa->accept();
    }
  });
  timer_->start(5);
}

PessoaDeTeste::~PessoaDeTeste() { delete timer_; }

// Once inserted, a map node never moves, so the returned reference stays valid while other
// passwords are added.
const std::string& HashDe(const std::string& senha) {
  static std::map<std::string, std::string> hashes;
  auto it = hashes.find(senha);
  if (it == hashes.end()) it = hashes.emplace(senha, GeraHashSenha(senha)).first;
  return it->second;
}

// The temporary ofstream is flushed and closed at the end of the statement, before the path is
// returned. `extra` follows the [GERAL] lines directly.
std::filesystem::path EscreveIni(const std::filesystem::path& pasta, const std::string& senha,
                                 const std::string& extra) {
  const auto arquivo = pasta / "kvgest.ini";
  std::ofstream(arquivo) << "[GERAL]\nCODEPAGE=850\nSENHA_ACESSO=" << HashDe(senha) << "\n"
                         << extra;
  return arquivo;
}

}  // namespace kv::teste
