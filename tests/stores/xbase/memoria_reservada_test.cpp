#include "stores/xbase/interno/memoria_reservada.h"

#include <gtest/gtest.h>

#include <cstring>
#include <thread>
#include <vector>

namespace kv::xbase {
namespace {

// Memory one object hands back is what the next object of a like size
// gets, so that walks after the first touch no fresh pages; room that has
// to grow is new room.
TEST(MemoriaReservada, DevolvidaVoltaAoProximoDoMesmoTamanho) {
  const std::uint8_t* primeira = nullptr;
  {
    MemoriaReservada m(300 * 1024);
    ASSERT_GE(m.Tamanho(), 300u * 1024);
    std::memset(m.Bytes(), 0x5A, m.Tamanho());
    primeira = m.Bytes();
  }
  MemoriaReservada outra(260 * 1024);  // the same power of two
  EXPECT_EQ(outra.Bytes(), primeira);

  outra.Garante(100);  // already has the room: kept
  EXPECT_EQ(outra.Bytes(), primeira);
  outra.Garante(2 * 1024 * 1024);
  EXPECT_GE(outra.Tamanho(), 2u * 1024 * 1024);
  EXPECT_NE(outra.Bytes(), primeira);

  MemoriaReservada movida(std::move(outra));
  EXPECT_EQ(outra.Bytes(), nullptr);
  EXPECT_EQ(outra.Tamanho(), 0u);
  EXPECT_GE(movida.Tamanho(), 2u * 1024 * 1024);
}

// Tables are used from several threads (bulk loads, the window's runs).
TEST(MemoriaReservada, VariasThreadsTomamEDevolvem) {
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([t] {
      for (int i = 0; i < 2000; ++i) {
        MemoriaReservada m(static_cast<std::size_t>(4096 << ((i + t) % 7)));
        m.Bytes()[0] = static_cast<std::uint8_t>(i);
        m.Bytes()[m.Tamanho() - 1] = static_cast<std::uint8_t>(t);
      }
    });
  }
  for (auto& t : threads) t.join();
}

}  // namespace
}  // namespace kv::xbase
