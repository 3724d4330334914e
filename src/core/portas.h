// Two ports that need no window: the headless runner's console and the
// recorder used by tests.
#pragma once

#include <iosfwd>
#include <string>
#include <vector>

#include "core/porta.h"

namespace kv {

// Journal lines go to `saida` as they are appended; every modal message goes
// to `erros` as one line, "MENSAGEM: " and its text with each carriage return
// or line feed replaced by a blank.
class PortaConsole final : public Porta {
 public:
  PortaConsole(std::ostream& saida, std::ostream& erros) : saida_(saida), erros_(erros) {}
  void LinhaAdicionada(const std::string& linha) override;
  void DiarioLimpo() override {}
  void DiarioVisivel(bool) override {}
  void Mensagem(const std::string& texto) override;
  void BarraMudou(const EstadoBarra&) override {}
  void ProcessaEventos() override {}
  bool TemPessoa() const override { return false; }

  int MensagensMostradas() const { return mensagens_; }

 private:
  std::ostream& saida_;
  std::ostream& erros_;
  int mensagens_ = 0;
};

// Records everything shown, for tests.
class PortaGravadora final : public Porta {
 public:
  void LinhaAdicionada(const std::string& linha) override { linhas.push_back(linha); }
  void DiarioLimpo() override { linhas.clear(); }
  void DiarioVisivel(bool v) override { diarioVisivel = v; }
  void Mensagem(const std::string& texto) override;
  void BarraMudou(const EstadoBarra& b) override { barras.push_back(b); }
  void ProcessaEventos() override { ++eventosProcessados; }
  bool TemPessoa() const override { return pessoa; }

  std::vector<std::string> linhas;     // the journal as the view shows it
  std::vector<std::string> mensagens;  // every modal message, in order
  std::vector<EstadoBarra> barras;
  bool diarioVisivel = true;
  int eventosProcessados = 0;
  bool pessoa = false;
  // Called for each message (a test can act as the person, e.g. free a lock).
  void (*aoMostrar)(void* contexto, const std::string& texto) = nullptr;
  void* contexto = nullptr;
};

// Text of a message as the console writes it: CR and LF become blanks.
std::string MensagemEmUmaLinha(const std::string& texto);

}  // namespace kv
