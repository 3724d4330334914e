// The window's port: the journal memo, the progress bar, modal message
// boxes and the event loop. Runs call it from the thread they work on
// (fora_da_janela.h); every change reaches the widgets on the window's
// thread, in the order it was made.
#pragma once

#include <QMessageBox>
#include <QString>
#include <mutex>
#include <string>
#include <vector>

#include "core/porta.h"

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
  void MensagemErro(const std::string& texto) override;
  void BarraMudou(const EstadoBarra& barra) override;
  void ProcessaEventos() override;
  bool TemPessoa() const override { return true; }

  // Scrolls the journal to its last line. REQUIRES: the window's thread.
  void MostraFimDoDiario();
  // A run begins: the error boxes it shows are counted from here. One that
  // repeats an error box of the same run (a lost connection seen by two
  // steps) is not shown again; the journal keeps both.
  // REQUIRES: the window's thread.
  void NovaExecucao() { errosMostrados_.clear(); }

 private:
  void AplicaBarra();
  void MostraCaixa(QMessageBox::Icon icone, const std::string& texto);

  QWidget* janela_ = nullptr;
  QPlainTextEdit* diario_ = nullptr;
  QProgressBar* barra_ = nullptr;
  // A run moves the bar once per record: the window takes the latest state
  // when it gets to it, instead of every step in between.
  std::mutex mutexBarra_;
  EstadoBarra barraPendente_;
  bool barraAgendada_ = false;
  std::vector<std::string> errosMostrados_;  // window's thread only
};

// The text of a message as a box shows it: "\r" and "\r\n" break the line.
QString TextoCaixaMensagem(const std::string& texto);

}  // namespace kv
