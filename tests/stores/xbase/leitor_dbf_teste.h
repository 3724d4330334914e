// A minimal DBF reader for the index tests: the field layout and the raw
// records of a fixture table, so that keys can be computed from records
// without depending on the table engine.
#pragma once

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <string>
#include <vector>

#include "stores/xbase/estrutura.h"

namespace kv::xbase::teste {

struct DbfTeste {
  Estrutura estrutura;
  std::vector<std::vector<std::uint8_t>> registros;  // registros[recno - 1]

  const std::uint8_t* Registro(std::uint32_t recno) const { return registros.at(recno - 1).data(); }
};

inline DbfTeste LeDbfTeste(const std::filesystem::path& caminho) {
  std::ifstream f(caminho, std::ios::binary);
  const std::vector<std::uint8_t> b((std::istreambuf_iterator<char>(f)),
                                    std::istreambuf_iterator<char>());
  if (b.size() < 32) throw std::runtime_error("DBF curto: " + caminho.string());
  auto u16 = [&](std::size_t p) { return static_cast<std::uint32_t>(b[p] | b[p + 1] << 8); };
  const std::uint32_t quantidade = u16(4) | u16(6) << 16;
  const std::uint32_t cabecalho = u16(8);
  DbfTeste t;
  t.estrutura.tamanhoRegistro = u16(10);
  std::uint32_t deslocamento = 1;
  for (std::size_t p = 32; p + 32 <= cabecalho && b[p] != 0x0D; p += 32) {
    Campo c;
    c.nome = std::string(reinterpret_cast<const char*>(&b[p])).substr(0, 11);
    c.tipo = static_cast<char>(b[p + 11]);
    c.tamanho = b[p + 16];
    c.decimais = b[p + 17];
    c.deslocamento = deslocamento;
    deslocamento += c.tamanho;
    t.estrutura.campos.push_back(c);
  }
  for (std::uint32_t i = 0; i < quantidade; ++i) {
    const std::size_t inicio =
        cabecalho + static_cast<std::size_t>(i) * t.estrutura.tamanhoRegistro;
    t.registros.emplace_back(
        b.begin() + static_cast<std::ptrdiff_t>(inicio),
        b.begin() + static_cast<std::ptrdiff_t>(inicio + t.estrutura.tamanhoRegistro));
  }
  return t;
}

}  // namespace kv::xbase::teste
