#include "stores/xbase/interno/memoria_reservada.h"

#include <algorithm>
#include <array>
#include <bit>
#include <mutex>
#include <utility>
#include <vector>

namespace kv::xbase {
namespace {

// Sizes are rounded up to a power of two, from a page on, so that what one
// object gives back fits what the next asks for.
constexpr std::size_t kMenorTamanho = 4096;
constexpr std::size_t kClasses = 64;
// What the reserve keeps; memory given back beyond it is freed.
constexpr std::size_t kMaximoGuardado = 64 * 1024 * 1024;

std::size_t Classe(std::size_t tamanho) {
  return static_cast<std::size_t>(std::bit_width(std::max(tamanho, kMenorTamanho) - 1));
}

class Reserva {
 public:
  // Never destroyed, so that an object destroyed late in the program's
  // exit can still hand its memory back.
  static Reserva& Processo() {
    static Reserva* r = new Reserva;
    return *r;
  }

  std::unique_ptr<std::uint8_t[]> Toma(std::size_t classe) {
    {
      std::lock_guard<std::mutex> g(trava_);
      auto& livres = livres_[classe];
      if (!livres.empty()) {
        auto b = std::move(livres.back());
        livres.pop_back();
        guardado_ -= std::size_t{1} << classe;
        return b;
      }
    }
    return std::unique_ptr<std::uint8_t[]>(new std::uint8_t[std::size_t{1} << classe]);
  }

  void Devolve(std::unique_ptr<std::uint8_t[]> b, std::size_t classe) {
    std::lock_guard<std::mutex> g(trava_);
    const std::size_t tamanho = std::size_t{1} << classe;
    if (guardado_ + tamanho > kMaximoGuardado) return;  // `b` is freed
    livres_[classe].push_back(std::move(b));
    guardado_ += tamanho;
  }

 private:
  std::mutex trava_;
  std::array<std::vector<std::unique_ptr<std::uint8_t[]>>, kClasses> livres_;
  std::size_t guardado_ = 0;
};

}  // namespace

MemoriaReservada::MemoriaReservada(MemoriaReservada&& outra) noexcept
    : bytes_(std::move(outra.bytes_)), tamanho_(std::exchange(outra.tamanho_, 0)) {}

MemoriaReservada& MemoriaReservada::operator=(MemoriaReservada&& outra) noexcept {
  if (this != &outra) {
    Libera();
    bytes_ = std::move(outra.bytes_);
    tamanho_ = std::exchange(outra.tamanho_, 0);
  }
  return *this;
}

void MemoriaReservada::Garante(std::size_t tamanho) {
  if (tamanho <= tamanho_) return;
  Libera();
  const std::size_t classe = Classe(tamanho);
  bytes_ = Reserva::Processo().Toma(classe);
  tamanho_ = std::size_t{1} << classe;
}

void MemoriaReservada::Libera() {
  if (!bytes_) return;
  Reserva::Processo().Devolve(std::move(bytes_), Classe(tamanho_));
  tamanho_ = 0;
}

}  // namespace kv::xbase
