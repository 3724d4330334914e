// The port through which a run talks to the person: the journal view, modal
// messages, the progress bar and letting the window repaint.
//
// Runs never include a widget header. The window, the headless runner and
// the tests each give their own Porta; kv::Interacao (interacao.h) keeps the
// journal lines and the progress bar state and forwards changes here.
#pragma once

#include <string>

namespace kv {

struct EstadoBarra {
  bool visivel = false;
  int maximo = 100;
  int posicao = 0;
};

class Porta {
 public:
  virtual ~Porta() = default;

  virtual void LinhaAdicionada(const std::string& linha) = 0;
  virtual void DiarioLimpo() = 0;
  virtual void DiarioVisivel(bool visivel) = 0;
  // A modal message: returns once the person confirmed it.
  virtual void Mensagem(const std::string& texto) = 0;
  // A modal message that reports a failure: where boxes have icons, the
  // error one.
  virtual void MensagemErro(const std::string& texto) { Mensagem(texto); }
  virtual void BarraMudou(const EstadoBarra& barra) = 0;
  // Lets the window process pending events (repaint).
  virtual void ProcessaEventos() = 0;
  // False when nobody is there to confirm a message and retry: waits that
  // need a person are then bounded.
  virtual bool TemPessoa() const = 0;
};

}  // namespace kv
