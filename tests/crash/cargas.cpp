#include <stdexcept>

#include "carga_trabalho.h"

namespace kv::crash {

std::unique_ptr<CargaDeTrabalho> NovaCargaMotor();

int CargaDeTrabalho::ExecutaFilho(const Rodada&) {
  throw std::logic_error("a carga " + Nome() + " não roda dentro do próprio programa");
}

std::vector<std::unique_ptr<CargaDeTrabalho>> Cargas() {
  std::vector<std::unique_ptr<CargaDeTrabalho>> r;
  r.push_back(NovaCargaMotor());
  return r;
}

}  // namespace kv::crash
