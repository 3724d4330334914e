#include "app/porta_qt.h"

#include <QApplication>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QScrollBar>
#include <algorithm>
#include <iostream>

#include "app/aplicacao.h"
#include "app/fora_da_janela.h"
#include "core/portas.h"

namespace kv {

QString TextoCaixaMensagem(const std::string& texto) {
  QString s = QString::fromStdString(texto);
  s.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
  s.replace(QLatin1Char('\r'), QLatin1Char('\n'));
  return s;
}

void PortaQt::Liga(QWidget* janela, QPlainTextEdit* diario, QProgressBar* barra) {
  janela_ = janela;
  diario_ = diario;
  barra_ = barra;
}

void PortaQt::MostraFimDoDiario() {
  QScrollBar* rolagem = diario_->verticalScrollBar();
  rolagem->setValue(rolagem->maximum());
}

void PortaQt::LinhaAdicionada(const std::string& linha) {
  NaThreadDeSemEsperar(diario_, [this, texto = QString::fromStdString(linha)] {
    diario_->appendPlainText(texto);
    // The end of a run is what the person waits for: shown even when the
    // view was not at the bottom (hidden, or resized, while lines came).
    MostraFimDoDiario();
  });
}

void PortaQt::DiarioLimpo() {
  NaThreadDeSemEsperar(diario_, [this] { diario_->clear(); });
}

void PortaQt::DiarioVisivel(bool visivel) {
  NaThreadDeSemEsperar(diario_, [this, visivel] {
    diario_->setVisible(visivel);
    if (visivel) MostraFimDoDiario();
  });
}

void PortaQt::Mensagem(const std::string& texto) { MostraCaixa(QMessageBox::Information, texto); }

void PortaQt::MensagemErro(const std::string& texto) {
  const bool repetida = NaThreadDe(janela_, [&] {
    if (std::find(errosMostrados_.begin(), errosMostrados_.end(), texto) != errosMostrados_.end()) {
      return true;
    }
    errosMostrados_.push_back(texto);
    return false;
  });
  if (!repetida) MostraCaixa(QMessageBox::Critical, texto);
}

void PortaQt::MostraCaixa(QMessageBox::Icon icone, const std::string& texto) {
  // Also on standard error, in the runner's form: a closed box leaves no
  // trace, and whoever started the window (a log, a test of the installed
  // program) can read what it said.
  std::cerr << ("MENSAGEM: " + MensagemEmUmaLinha(texto) + "\n") << std::flush;
  NaThreadDe(janela_, [&] {
    // Before the window is shown (a start-up that ends the program) the
    // box stands on its own.
    QMessageBox caixa(icone, QString::fromUtf8(kTituloAplicacao), TextoCaixaMensagem(texto),
                      QMessageBox::Ok, janela_->isVisible() ? janela_ : nullptr);
    caixa.exec();
  });
}

void PortaQt::AplicaBarra() {
  EstadoBarra b;
  {
    std::lock_guard trava(mutexBarra_);
    b = barraPendente_;
    barraAgendada_ = false;
  }
  barra_->setMaximum(b.maximo);
  barra_->setValue(b.posicao);
  barra_->setVisible(b.visivel);
}

void PortaQt::BarraMudou(const EstadoBarra& barra) {
  bool agendar = false;
  {
    std::lock_guard trava(mutexBarra_);
    barraPendente_ = barra;
    agendar = !barraAgendada_;
    barraAgendada_ = true;
  }
  if (agendar) NaThreadDeSemEsperar(barra_, [this] { AplicaBarra(); });
}

void PortaQt::ProcessaEventos() {
  // Off the window's thread there is nothing to do: the window runs its own
  // event loop meanwhile.
  if (QThread::currentThread() == diario_->thread()) QApplication::processEvents();
}

}  // namespace kv
