// Batches filled on a worker thread and taken in order by the caller.
#include "salesrep/lotes_em_paralelo.h"

#include <gtest/gtest.h>

#include <atomic>
#include <stdexcept>

namespace kv::salesrep {
namespace {

// A batch of `n` one-byte records numbered from `primeiro` (mod 256).
void Preenche(Lote& lote, int primeiro, int n) {
  for (int k = 0; k < n; ++k)
    lote.registros.push_back(static_cast<std::uint8_t>((primeiro + k) % 256));
  lote.quantidade = static_cast<std::size_t>(n);
}

TEST(LotesEmParalelo, EntregaTudoEmOrdemOuFalhaDepoisDoQueLeu) {
  struct Caso {
    int lotes;           // batches the worker fills
    int falhaNoLote;     // -1: none
    bool ultimoVazio;    // the last call finds no more rows
    std::size_t espera;  // batches allowed to wait
  };
  const Caso casos[] = {{0, -1, true, 4},   {1, -1, false, 4},  {300, -1, false, 1},
                        {300, -1, true, 4}, {50, 20, false, 2}, {3, 0, false, 4}};
  for (const auto& c : casos) {
    SCOPED_TRACE(testing::Message()
                 << c.lotes << " lotes, falha " << c.falhaNoLote << ", espera " << c.espera);
    int feitos = 0;
    LotesEmParalelo lotes(
        [&](Lote& lote) {
          EXPECT_EQ(lote.quantidade, 0u);
          EXPECT_TRUE(lote.registros.empty());
          if (feitos == c.falhaNoLote) throw std::runtime_error("a web caiu");
          if (feitos < c.lotes) Preenche(lote, feitos * 7, 7);
          ++feitos;
          return c.ultimoVazio ? feitos <= c.lotes : feitos < c.lotes;
        },
        c.espera);
    int recebidos = 0;
    std::string erro;
    try {
      while (const Lote* lote = lotes.Proximo()) {
        ASSERT_EQ(lote->quantidade, 7u);
        for (int k = 0; k < 7; ++k) ASSERT_EQ(lote->registros[k], (recebidos * 7 + k) % 256);
        ++recebidos;
      }
    } catch (const std::runtime_error& e) {
      erro = e.what();
    }
    if (c.falhaNoLote >= 0) {
      EXPECT_EQ(erro, "a web caiu");
      EXPECT_EQ(recebidos, c.falhaNoLote);
    } else {
      EXPECT_EQ(erro, "");
      EXPECT_EQ(recebidos, c.lotes);
      EXPECT_EQ(lotes.Proximo(), nullptr);  // stays at the end
    }
  }
}

TEST(LotesEmParalelo, DestruidoAntesDoFimParaOTrabalhador) {
  // A reader with no end: the caller gives up after two batches, and the
  // worker, held by the bounded wait, stops instead of reading on.
  std::atomic<int> feitos = 0;
  {
    LotesEmParalelo lotes(
        [&](Lote& lote) {
          Preenche(lote, 0, 1);
          ++feitos;
          return true;
        },
        2);
    ASSERT_NE(lotes.Proximo(), nullptr);
    ASSERT_NE(lotes.Proximo(), nullptr);
  }
  EXPECT_LE(feitos.load(), 5);
}

}  // namespace
}  // namespace kv::salesrep
