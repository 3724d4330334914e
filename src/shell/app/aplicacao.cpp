/*
 * Wraps QApplication so that an exception escaping an event handler is logged and shown in a
 * critical box instead of ending the program.
 */
#include "shell/app/aplicacao.h"

#include <QMessageBox>

#include "shell/app/porta_qt.h"
#include "shell/core/erro.h"

namespace kv {

AplicacaoKv::AplicacaoKv(int& argc, char** argv) : QApplication(argc, argv) {
  setApplicationName("kvsinc");
  setApplicationDisplayName(QString::fromUtf8(kTituloAplicacao));
}

bool AplicacaoKv::notify(QObject* receptor, QEvent* evento) {
  try {
    return QApplication::notify(receptor, evento);
  } catch (const std::exception& e) {
    MostraErroPadrao(activeWindow(), e, "QApplication::notify");
  } catch (...) {
    // An unknown exception is given a runtime_error so it takes the same logging and box path.
    const std::runtime_error e("Erro desconhecido");
    MostraErroPadrao(activeWindow(), e, "QApplication::notify");
  }
  // Reached only after an exception, so the event counts as not handled.
  return false;
}

void MostraErroPadrao(QWidget* pai, const std::exception& e, const char* onde) {
  RegistroExcecoes::Registra(e, onde);
  QMessageBox caixa(QMessageBox::Critical, QApplication::applicationDisplayName(),
                    TextoCaixaMensagem(e.what()), QMessageBox::Ok, pai);
  caixa.exec();
}

}  // namespace kv
