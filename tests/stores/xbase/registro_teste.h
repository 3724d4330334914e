// Builds a table layout and raw records from field texts, for tests that
// evaluate key expressions without a DBF file.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "stores/xbase/estrutura.h"

namespace kv::xbase::teste {

inline Estrutura MontaEstrutura(const std::vector<Campo>& campos) {
  Estrutura e;
  std::uint32_t pos = 1;
  for (Campo c : campos) {
    c.deslocamento = pos;
    pos += c.tamanho;
    e.campos.push_back(c);
  }
  e.tamanhoRegistro = pos;
  return e;
}

// `valores`: (field name, stored text); fields left out stay blank.
inline std::vector<std::uint8_t> MontaRegistro(
    const Estrutura& e, const std::vector<std::pair<std::string, std::string>>& valores,
    bool apagado = false) {
  std::vector<std::uint8_t> r(e.tamanhoRegistro, ' ');
  r[0] = apagado ? '*' : ' ';
  for (const auto& [nome, texto] : valores) {
    const Campo& c = e.campos.at(static_cast<std::size_t>(e.Indice(nome)));
    for (std::size_t i = 0; i < c.tamanho && i < texto.size(); ++i)
      r[c.deslocamento + i] = static_cast<std::uint8_t>(texto[i]);
  }
  return r;
}

}  // namespace kv::xbase::teste
