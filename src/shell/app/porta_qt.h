// The window's port: the journal memo, the progress bar, modal message
// boxes and the event loop.
#pragma once

#include <QString>

#include "shell/core/porta.h"

class QPlainTextEdit;
class QProgressBar;
class QWidget;

namespace kv {

class PortaQt final : public Porta {
 public:
  // Widgets are set once the window has built them.
  void Liga(QWidget* janela, QPlainTextEdit* diario, QProgressBar* barra);

  void LinhaAdicionada(const std::string& linha) override;
  void DiarioLimpo() override;
  void DiarioVisivel(bool visivel) override;
  void Mensagem(const std::string& texto) override;
  void BarraMudou(const EstadoBarra& barra) override;
  void ProcessaEventos() override;
  bool TemPessoa() const override { return true; }

 private:
  QWidget* janela_ = nullptr;
  QPlainTextEdit* diario_ = nullptr;
  QProgressBar* barra_ = nullptr;
};

// The text of a message as a box shows it: "\r" and "\r\n" break the line.
QString TextoCaixaMensagem(const std::string& texto);

}  // namespace kv
