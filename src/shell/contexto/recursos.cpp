/*
 * Holds the station's settings and passes their code page and lock scheme to the table store;
 * FechaTabelas resets the window between runs.
 */
#include "shell/contexto/recursos.h"

namespace kv {

Recursos::Recursos(Porta& porta, const Relogio& relogio) : interacao(porta, relogio) {}

void Recursos::AplicaConfiguracao(Configuracao c) {
  config_ = std::move(c);
  ambiente.codePage = config_.codePage;
  ambiente.esquema = config_.bloqueio;
}

void FechaTabelas(Contexto& c) {
  c.controles.DesligaGrade();
  c.r.interacao.BarraEsconde();
  c.r.interacao.ProcessaEventos();
}

}  // namespace kv
