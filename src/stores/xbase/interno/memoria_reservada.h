#pragma once
// Buffers whose memory outlives the objects that used them. Fresh memory
// costs a page fault per page on first touch, and on a virtual machine a
// fault can cost more than reading the page's bytes into it; runs open and
// walk the same tables again and again, each time with new table objects.
// The table's cached blocks and an ordered walk's batches come from a
// process-wide reserve and go back to it.
#include <cstddef>
#include <cstdint>
#include <memory>

namespace kv::xbase {

class MemoriaReservada {
 public:
  MemoriaReservada() = default;
  explicit MemoriaReservada(std::size_t tamanho) { Garante(tamanho); }
  ~MemoriaReservada() { Libera(); }
  MemoriaReservada(MemoriaReservada&& outra) noexcept;
  MemoriaReservada& operator=(MemoriaReservada&& outra) noexcept;
  MemoriaReservada(const MemoriaReservada&) = delete;
  MemoriaReservada& operator=(const MemoriaReservada&) = delete;

  std::uint8_t* Bytes() const { return bytes_.get(); }
  std::size_t Tamanho() const { return tamanho_; }

  // Room for at least `tamanho` bytes, never initialised; bytes held
  // before are not kept when the room has to grow.
  void Garante(std::size_t tamanho);
  // Hands the memory back to the reserve.
  void Libera();

 private:
  std::unique_ptr<std::uint8_t[]> bytes_;
  std::size_t tamanho_ = 0;
};

}  // namespace kv::xbase
