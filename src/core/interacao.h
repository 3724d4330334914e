// The journal, the progress bar and modal messages of the running program,
// as the runs see them. Keeps the journal lines (needed to write log files)
// and the bar's state, and forwards every change to the Porta.
//
// REQUIRES: used from one thread at a time, the run's (the window runs its
// runs beside its own thread; its Porta carries each change over to it).
#pragma once

#include <string>
#include <vector>

#include "core/porta.h"
#include "core/relogio.h"

namespace kv {

class Interacao {
 public:
  Interacao(Porta& porta, const Relogio& relogio) : porta_(porta), relogio_(relogio) {}

  // Journal.
  void Adiciona(std::string linha);
  // A line that reports an error (a step that failed, a row not written, a
  // count short of what was expected): shown like any other and counted,
  // so that whoever started the run can tell it ended with errors even
  // when no message was shown. Clearing the journal keeps the count.
  void AdicionaErro(std::string linha);
  int ErrosRelatados() const { return erros_; }
  void Limpa();
  // How many times the journal was saved as a log file (SalvaDiario), so
  // that a run can tell whether it left one.
  int DiariosSalvos() const { return salvos_; }
  void ContaDiarioSalvo() { ++salvos_; }
  void MostraDiario(bool visivel) { porta_.DiarioVisivel(visivel); }
  const std::vector<std::string>& Linhas() const { return linhas_; }

  // Modal message (returns when confirmed).
  void Mensagem(const std::string& texto) { porta_.Mensagem(texto); }
  void MensagemErro(const std::string& texto) { porta_.MensagemErro(texto); }

  // Progress bar.
  void BarraMostra();
  void BarraEsconde();
  void BarraMaximo(int maximo);
  void BarraPosicao(int posicao);
  void BarraAvanca(int passos = 1);
  const EstadoBarra& Barra() const { return barra_; }

  void ProcessaEventos() { porta_.ProcessaEventos(); }
  bool TemPessoa() const { return porta_.TemPessoa(); }
  const kv::Relogio& Relogio() const { return relogio_; }

 private:
  Porta& porta_;
  const kv::Relogio& relogio_;
  std::vector<std::string> linhas_;
  int erros_ = 0;
  int salvos_ = 0;
  EstadoBarra barra_;
};

}  // namespace kv
