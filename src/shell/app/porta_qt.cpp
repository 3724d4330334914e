#include "shell/app/porta_qt.h"

#include <QApplication>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <iostream>

#include "shell/core/portas.h"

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

void PortaQt::LinhaAdicionada(const std::string& linha) {
  diario_->appendPlainText(QString::fromStdString(linha));
}

void PortaQt::DiarioLimpo() { diario_->clear(); }

void PortaQt::DiarioVisivel(bool visivel) { diario_->setVisible(visivel); }

void PortaQt::Mensagem(const std::string& texto) {
  // Also on standard error, in the runner's form: a closed box leaves no
  // trace, and whoever started the window (a log, a test of the installed
  // program) can read what it said.
  std::cerr << ("MENSAGEM: " + MensagemEmUmaLinha(texto) + "\n") << std::flush;
  QMessageBox caixa(QMessageBox::Information, QApplication::applicationDisplayName(),
                    TextoCaixaMensagem(texto), QMessageBox::Ok, janela_);
  caixa.exec();
}

void PortaQt::BarraMudou(const EstadoBarra& barra) {
  barra_->setMaximum(barra.maximo);
  barra_->setValue(barra.posicao);
  barra_->setVisible(barra.visivel);
}

void PortaQt::ProcessaEventos() { QApplication::processEvents(); }

}  // namespace kv
