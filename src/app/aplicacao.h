// The application object: the program's title, and the default error box
// for exceptions that no run caught (QApplication::notify is the one place
// every event handler returns through).
#pragma once

#include <QApplication>
#include <exception>

namespace kv {

inline constexpr const char* kTituloAplicacao = "KV Sincronismo de Pedidos";

class AplicacaoKv final : public QApplication {
 public:
  AplicacaoKv(int& argc, char** argv);
  bool notify(QObject* receptor, QEvent* evento) override;
};

// The standard error box: logs `e` to the exception log (kv::Erro logged
// itself when raised) and shows its text.
void MostraErroPadrao(QWidget* pai, const std::exception& e, const char* onde);

}  // namespace kv
