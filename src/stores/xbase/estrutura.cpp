#include "stores/xbase/estrutura.h"

#include <cctype>

namespace kv::xbase {

int Estrutura::Indice(std::string_view nome) const {
  for (size_t i = 0; i < campos.size(); ++i) {
    const auto& n = campos[i].nome;
    if (n.size() != nome.size()) continue;
    bool igual = true;
    for (size_t k = 0; k < n.size() && igual; ++k) {
      igual = std::toupper(static_cast<unsigned char>(n[k])) ==
              std::toupper(static_cast<unsigned char>(nome[k]));
    }
    if (igual) return static_cast<int>(i);
  }
  return -1;
}

}  // namespace kv::xbase
