// A scratch file of the engine's own in the system's temporary folder,
// written at its end and read anywhere, removed when the object goes (at
// once where the system lets an open file lose its name).
//
// REQUIRES: one thread at a time.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "stores/xbase/interno/arquivo.h"

namespace kv::xbase {

class ArquivoTemporario {
 public:
  // A new, empty file whose name starts with `prefixo`. kv::Erro (Io) when
  // it cannot be made.
  explicit ArquivoTemporario(const std::string& prefixo);
  ~ArquivoTemporario();
  ArquivoTemporario(const ArquivoTemporario&) = delete;
  ArquivoTemporario& operator=(const ArquivoTemporario&) = delete;

  // Appends `n` bytes; returns where they start. kv::Erro (Io) on failure
  // (a full disk among them).
  std::uint64_t Anexa(const void* dados, std::size_t n);
  // Reads `n` bytes written at `pos`.
  void Le(std::uint64_t pos, void* destino, std::size_t n) const;

 private:
  Arquivo arquivo_;
  std::uint64_t tamanho_ = 0;
};

}  // namespace kv::xbase
