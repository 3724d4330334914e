// The long-lived objects of the program: the window (or the headless
// runner) owns one Recursos for the life of the process and hands it to
// every run through a Contexto. Runs open and close the table, query and
// connection objects held here; they never create or destroy them.
//
// REQUIRES: used from the user-interface thread only.
#pragma once

#include "shell/contexto/configuracao.h"
#include "shell/contexto/controles.h"
#include "shell/core/estado.h"
#include "shell/core/interacao.h"
#include "shell/core/porta.h"
#include "shell/core/relogio.h"
#include "stores/xbase/ambiente.h"

namespace kv {

class Recursos {
 public:
  // `porta` and `relogio` must outlive this object.
  Recursos(Porta& porta, const Relogio& relogio);
  Recursos(const Recursos&) = delete;
  Recursos& operator=(const Recursos&) = delete;

  // Takes the station's settings (Lerini): code page and lock scheme of the
  // table store, regional formats.
  void AplicaConfiguracao(Configuracao c);

  const Configuracao& Config() const { return config_; }
  const kv::Regiao& Regiao() const { return config_.regiao; }

  EstadoPrograma estado;
  Interacao interacao;
  xbase::Ambiente ambiente;  // data directory, code page, lock scheme

 private:
  Configuracao config_;
};

// What a run receives: the long-lived objects and the window's controls.
struct Contexto {
  Recursos& r;
  Controles& controles;
};

// The common closing step at the start of every run and of the pending
// batch lookup: closes every table, query and connection a run may have
// left open, detaches the pending-batch grid, hides the progress bar and
// lets the window repaint. Leaves SIPEDW, SIIPEDW, DADOSSIS and the
// shop-floor connection as they are.
void FechaTabelas(Contexto& c);

}  // namespace kv
