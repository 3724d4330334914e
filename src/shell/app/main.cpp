// kvsinc: the window as the ERP starts it, the headless runner, and the
// launch password's hash for kvgest.ini.
#include <QTimer>

#include "shell/app/aplicacao.h"
#include "shell/app/executor.h"
#include "shell/app/janela.h"
#include "shell/app/linha_comando.h"
#include "shell/core/erro.h"

namespace {

int AbreJanela(int argc, char** argv, const kv::Argumentos& a, const std::filesystem::path& ini) {
  kv::AplicacaoKv app(argc, argv);
  kv::RegistroExcecoes::Ativa(kv::kRegistroExcecoes);
  std::unique_ptr<kv::TfrmDezEvizadeZavediv> janela;
  try {
    janela = std::make_unique<kv::TfrmDezEvizadeZavediv>(a.parametros, ini);
  } catch (const std::exception& e) {
    kv::MostraErroPadrao(nullptr, e, "FormCreate");
    return kv::kSaidaInicio;
  }
  janela->show();
  janela->activateWindow();
  // The start-up runs on the first activation; a window manager that does
  // not activate new windows must not leave it undone (it runs only once).
  QTimer::singleShot(0, janela.get(), [&janela] { janela->FormActivate(); });
  return app.exec();
}

}  // namespace

int main(int argc, char** argv) {
  return kv::ExecutaLinhaComando(
      argc, argv, [argc, argv](const kv::Argumentos& a, const std::filesystem::path& ini) {
        return AbreJanela(argc, argv, a, ini);
      });
}
