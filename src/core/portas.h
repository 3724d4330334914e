// Two ports that need no window: the headless runner's console and the
// recorder used by tests.
#pragma once

#include <condition_variable>
#include <iosfwd>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "core/porta.h"

namespace kv {

// Journal lines go to `saida` as they are appended; every modal message goes
// to `erros` as one line, "MENSAGEM: " and its text with each carriage return
// or line feed replaced by a blank. `saida` is written in blocks, not a
// write per line (a batch import journals tens of thousands of lines): a
// thread of its own flushes what is pending a moment after it was written,
// also while the run waits on a lock or the network; every message flushes
// it first (so a log that takes both keeps their order), and so does the end.
class PortaConsole final : public Porta {
 public:
  PortaConsole(std::ostream& saida, std::ostream& erros);
  ~PortaConsole() override;
  PortaConsole(const PortaConsole&) = delete;
  PortaConsole& operator=(const PortaConsole&) = delete;
  void LinhaAdicionada(const std::string& linha) override;
  void DiarioLimpo() override {}
  void DiarioVisivel(bool) override {}
  void Mensagem(const std::string& texto) override;
  void BarraMudou(const EstadoBarra&) override {}
  void ProcessaEventos() override {}
  bool TemPessoa() const override { return false; }

  int MensagensMostradas() const { return mensagens_; }
  // Text that is not a journal line (the pending-batch grid), written to
  // `saida` in turn with the lines.
  void Imprime(const std::string& texto);

 private:
  void Descarrega();

  std::ostream& saida_;
  std::ostream& erros_;
  int mensagens_ = 0;
  std::mutex mutex_;
  std::condition_variable acorda_;
  bool pendente_ = false;
  bool fim_ = false;
  std::thread descarregador_;
};

// Records everything shown, for tests.
class PortaGravadora final : public Porta {
 public:
  void LinhaAdicionada(const std::string& linha) override { linhas.push_back(linha); }
  void DiarioLimpo() override { linhas.clear(); }
  void DiarioVisivel(bool v) override { diarioVisivel = v; }
  void Mensagem(const std::string& texto) override;
  void MensagemErro(const std::string& texto) override;
  void BarraMudou(const EstadoBarra& b) override { barras.push_back(b); }
  void ProcessaEventos() override { ++eventosProcessados; }
  bool TemPessoa() const override { return pessoa; }

  std::vector<std::string> linhas;     // the journal as the view shows it
  std::vector<std::string> mensagens;  // every modal message, in order
  // Those of them shown as failures (the window's error icon).
  std::vector<std::string> mensagensErro;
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
