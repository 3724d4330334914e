/*
 * Builds the fixed list of workloads the harness picks from, and gives the child routine that any
 * workload not overriding ExecutaFilho runs: it throws.
 */
#include <stdexcept>

#include "carga_trabalho.h"

namespace kv::crash {

std::unique_ptr<CargaDeTrabalho> NovaCargaMotor(bool concorrente);
#ifdef KV_CARGA_ROTINAS
std::unique_ptr<CargaDeTrabalho> NovaCargaRotinas();
#endif

int CargaDeTrabalho::ExecutaFilho(const Rodada&) {
  throw std::logic_error("a carga " + Nome() + " não roda dentro do próprio programa");
}

std::vector<std::unique_ptr<CargaDeTrabalho>> Cargas() {
  std::vector<std::unique_ptr<CargaDeTrabalho>> r;
  // Non-concurrent first, then concurrent; this order fixes which workload each round index
  // selects.
  r.push_back(NovaCargaMotor(false));
  r.push_back(NovaCargaMotor(true));
#ifdef KV_CARGA_ROTINAS
  r.push_back(NovaCargaRotinas());
#endif
  return r;
}

}  // namespace kv::crash
