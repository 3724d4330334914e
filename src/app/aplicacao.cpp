#include "app/aplicacao.h"

#include <QMessageBox>

#include "app/porta_qt.h"
#include "core/erro.h"

namespace kv {

AplicacaoKv::AplicacaoKv(int& argc, char** argv) : QApplication(argc, argv) {
  // The title goes on the message boxes only: a display name set here would
  // be appended by Qt to the window's caption.
  setApplicationName("kvsinc");
}

bool AplicacaoKv::notify(QObject* receptor, QEvent* evento) {
  try {
    return QApplication::notify(receptor, evento);
  } catch (const std::exception& e) {
    MostraErroPadrao(activeWindow(), e, "QApplication::notify");
  } catch (...) {
    const std::runtime_error e("Erro desconhecido");
    MostraErroPadrao(activeWindow(), e, "QApplication::notify");
  }
  return false;
}

void MostraErroPadrao(QWidget* pai, const std::exception& e, const char* onde) {
  RegistroExcecoes::Registra(e, onde);
  QMessageBox caixa(QMessageBox::Critical, QString::fromUtf8(kTituloAplicacao),
                    TextoCaixaMensagem(e.what()), QMessageBox::Ok, pai);
  caixa.exec();
}

}  // namespace kv
