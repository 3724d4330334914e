// Many sales-rep stations exporting at the same moment, measured on a
// private MariaDB started for the run.
//
//   bench_estacoes [--estacoes=N] [--limite=SEGUNDOS]
//
// N stations (50 by default) each export a few tens of DAVs through the
// real kvsinc, all started at once, while the head office imports their
// batches one after the other (tests/e2e/rodada_estacoes.h). Reported: the
// wall time of the round, the batches that were made again after a
// conflict with another station, the slowest export, and the server's peak
// of connections (Max_used_connections); then whatever the round's checks
// found wrong (exit status 1 when anything).
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "apoio/bancos_teste.h"
#include "rodada_estacoes.h"

int main(int argc, char** argv) {
  int estacoes = 50;
  long limite = 600;
  for (int i = 1; i < argc; ++i) {
    if (std::strncmp(argv[i], "--estacoes=", 11) == 0) {
      estacoes = std::atoi(argv[i] + 11);
    } else if (std::strncmp(argv[i], "--limite=", 9) == 0) {
      limite = std::atol(argv[i] + 9);
    } else {
      std::fprintf(stderr, "uso: %s [--estacoes=N] [--limite=SEGUNDOS]\n", argv[0]);
      return 2;
    }
  }
  if (estacoes < 1 || limite < 1) {
    std::fprintf(stderr, "estações e limite: números acima de 0\n");
    return 2;
  }
  kv::teste::ServidorMariaDbPrivado servidor;
  kv::teste::BancoWebTeste web;
  std::printf("preparando %d estações...\n", estacoes);
  std::fflush(stdout);
  kv::teste::RodadaEstacoes rodada(web, estacoes);
  const auto r = rodada.Executa(std::chrono::seconds(limite));
  std::printf("%s\n", r.Relato().c_str());
  for (const auto& f : r.falhas) std::printf("FALHA: %s\n", f.c_str());
  return r.falhas.empty() ? 0 : 1;
}
