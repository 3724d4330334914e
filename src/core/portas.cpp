/*
 * PortaConsole writes text under one mutex and marks it pending. A thread wakes on that mark and
 * waits up to kIntervaloDescarga so that later lines join the same block, then flushes. Messages
 * and the destructor flush first under the same mutex. PortaGravadora only stores what it is
 * given.
 */
#include "core/portas.h"

#include <ostream>

namespace kv {

std::string MensagemEmUmaLinha(const std::string& texto) {
  std::string s = texto;
  for (char& c : s) {
    if (c == '\r' || c == '\n') c = ' ';
  }
  return s;
}

namespace {

// Someone watching a run sees its lines no later than this.
constexpr std::chrono::milliseconds kIntervaloDescarga{200};

}  // namespace

// The thread starts in the initializer list. descarregador_ is declared last, so the members it
// uses are built before it runs.
PortaConsole::PortaConsole(std::ostream& saida, std::ostream& erros)
    : saida_(saida), erros_(erros), descarregador_([this] {
        std::unique_lock trava(mutex_);
        while (!fim_) {
          acorda_.wait(trava, [this] { return pendente_ || fim_; });
          if (fim_) break;
          // This wait ends early only on fim_, not on new output, so lines written meanwhile go
          // out in the same flush.
          acorda_.wait_for(trava, kIntervaloDescarga, [this] { return fim_; });
          Descarrega();
        }
      }) {}

PortaConsole::~PortaConsole() {
  {
    std::lock_guard trava(mutex_);
    fim_ = true;
    Descarrega();
  }
  acorda_.notify_all();
  descarregador_.join();
}

// Called with mutex_ held.
void PortaConsole::Descarrega() {
  if (!pendente_) return;
  saida_.flush();
  pendente_ = false;
}

void PortaConsole::LinhaAdicionada(const std::string& linha) { Imprime(linha + '\n'); }

void PortaConsole::Imprime(const std::string& texto) {
  std::lock_guard trava(mutex_);
  saida_ << texto;
  if (!pendente_) {
    pendente_ = true;
    acorda_.notify_one();
  }
}

void PortaConsole::Mensagem(const std::string& texto) {
  std::lock_guard trava(mutex_);
  ++mensagens_;
  Descarrega();
  // One write, so the line does not mix with the journal on a shared terminal.
  erros_ << ("MENSAGEM: " + MensagemEmUmaLinha(texto) + "\n") << std::flush;
}

void PortaGravadora::Mensagem(const std::string& texto) {
  mensagens.push_back(texto);
  if (aoMostrar != nullptr) aoMostrar(contexto, texto);
}

void PortaGravadora::MensagemErro(const std::string& texto) {
  mensagensErro.push_back(texto);
  // Calling Mensagem puts the text in both lists and also runs the aoMostrar hook.
  Mensagem(texto);
}

}  // namespace kv
