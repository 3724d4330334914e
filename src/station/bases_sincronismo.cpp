/*
 * Opens the tables and the web connection a batch run needs, in a fixed order, and turns any
 * failure into a journaled error and false; ReativaControles undoes the display suspension.
 */
#include "station/bases_sincronismo.h"

#include <exception>

#include "core/quadro_rotina.h"

namespace kv {

bool AbreBasesSincronismo(Contexto& c) {
  Recursos& r = c.r;
  try {
    r.aSIRBDOC.Abre();
    // Display stays suspended until ReativaControles; the failure path does not resume it.
    r.aItens.SuspendeExibicao();
    r.aDAV.SuspendeExibicao();
    r.UC.Conecta();
    r.UC.IniciaTransacao();
    r.aDAV.Abre();
    r.aDAV.DefineOrdem("SIMAPVE");
    r.aItens.Abre();
    r.aItens.DefineOrdem("SIC2IPVE");
    r.AbreVendedor();
    r.aVendedor.Primeiro();
    return true;
  } catch (const std::exception& e) {
    RegistraErroAbertura(r.interacao, e.what(), r.ambiente.diretorio.string());
    return false;
  }
}

void ReativaControles(Contexto& c) {
  c.r.interacao.MostraDiario(true);
  c.r.aItens.RetomaExibicao();
  c.r.aDAV.RetomaExibicao();
}

}  // namespace kv
