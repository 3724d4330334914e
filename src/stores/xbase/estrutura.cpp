/*
 * Finds a field's position in the table layout by name, returning the first match or -1.
 */
#include "stores/xbase/estrutura.h"

#include "core/texto.h"

namespace kv::xbase {

int Estrutura::Indice(std::string_view nome) const {
  for (size_t i = 0; i < campos.size(); ++i) {
    if (MesmoNomeAscii(campos[i].nome, nome)) return static_cast<int>(i);
  }
  return -1;
}

}  // namespace kv::xbase
