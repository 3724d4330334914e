// kvsinc: the window as the ERP starts it, the headless runner, and the
// launch password's hash for kvgest.ini.
#include <QTimer>

#include "app/aplicacao.h"
#include "app/executor.h"
#include "app/janela.h"
#include "app/linha_comando.h"
#include "core/erro.h"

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
  // The start-up shows the window itself, once its local checks passed; a
  // start-up that ended before that leaves no window to close.
  QTimer::singleShot(0, janela.get(), [&janela] {
    janela->FormActivate();
    if (!janela->isVisible()) QCoreApplication::quit();
  });
  return app.exec();
}

}  // namespace

int main(int argc, char** argv) {
  return kv::ExecutaLinhaComando(
      argc, argv, [argc, argv](const kv::Argumentos& a, const std::filesystem::path& ini) {
        return AbreJanela(argc, argv, a, ini);
      });
}
