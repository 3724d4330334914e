// The field layout of a DBF table, shared by the table, the key
// expressions and the local SQL.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace kv::xbase {

struct Campo {
  std::string nome;                // upper case as stored, at most 10 characters
  char tipo = 'C';                 // C N F D L I Y T B M (and '0' for VFP _NullFlags)
  std::uint32_t deslocamento = 0;  // offset in the record; the delete flag is byte 0
  std::uint8_t tamanho = 0;
  std::uint8_t decimais = 0;
  std::uint8_t flags = 0;  // 0x01 system, 0x02 nullable, 0x04 binary
};

struct Estrutura {
  std::vector<Campo> campos;
  std::uint32_t tamanhoRegistro = 0;  // including the delete flag byte

  // Index of the field named `nome` (without regard to case), or -1.
  int Indice(std::string_view nome) const;
};

}  // namespace kv::xbase
