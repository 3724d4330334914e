// Ten sales-rep stations export at the same moment through the real runner
// while the head office imports their batches: each sends one batch of its
// own, every DAV arrives at the head office once and unchanged, and no
// batch is left half-made. (Fifty and a hundred stations: bench/estacoes.)
#include <gtest/gtest.h>

#include <iostream>

#include "rodada_estacoes.h"

namespace kv::teste {
namespace {

TEST(MuitasEstacoes, DezEstacoesExportamAoMesmoTempo) {
  BancoWebTeste web;
  RodadaEstacoes rodada(web, 10);
  const ResultadoRodada r = rodada.Executa(std::chrono::seconds(90));
  std::string falhas;
  for (const auto& f : r.falhas) falhas += f + "\n";
  EXPECT_TRUE(r.falhas.empty()) << falhas;
  EXPECT_EQ(r.importacoes, 10);
  EXPECT_GE(r.davs, 10 * 20);  // a few tens each
  std::cout << r.Relato() << "\n";
}

}  // namespace
}  // namespace kv::teste
