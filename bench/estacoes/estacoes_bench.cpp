// Many sales-rep stations exporting at the same moment, measured on a
// private MariaDB started for the run.
//
//   bench_estacoes [--estacoes=N] [--limite=SEGUNDOS] [--cluster]
//
// N stations (50 by default) each export a few tens of DAVs through the
// real kvsinc, all started at once, while the head office imports their
// batches one after the other (tests/e2e/rodada_estacoes.h). Reported: the
// wall time of the round, the batches that were made again after a
// conflict with another station, the slowest export, and the server's peak
// of connections (Max_used_connections); then whatever the round's checks
// found wrong (exit status 1 when anything).
//
// --cluster: on a three-node Galera cluster started for the run instead,
// the stations spread over the nodes, the third node killed once the first
// batch is complete and started again; then the nodes must agree. The peak
// of connections is the first node's.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <thread>

#include "apoio/bancos_teste.h"
#include "apoio/cluster_teste.h"
#include "apoio/medicao.h"
#include "rodada_estacoes.h"

int main(int argc, char** argv) {
  kv::medicao::ImprimeBuild("bench_estacoes");
  int estacoes = 50;
  long limite = 600;
  bool emCluster = false;
  for (int i = 1; i < argc; ++i) {
    if (std::strncmp(argv[i], "--estacoes=", 11) == 0) {
      estacoes = std::atoi(argv[i] + 11);
    } else if (std::strncmp(argv[i], "--limite=", 9) == 0) {
      limite = std::atol(argv[i] + 9);
    } else if (std::strcmp(argv[i], "--cluster") == 0) {
      emCluster = true;
    } else {
      std::fprintf(stderr, "uso: %s [--estacoes=N] [--limite=SEGUNDOS] [--cluster]\n", argv[0]);
      return 2;
    }
  }
  if (estacoes < 1 || limite < 1) {
    std::fprintf(stderr, "estações e limite: números acima de 0\n");
    return 2;
  }
  using kv::teste::BancoWebTeste;
  using kv::teste::ClusterTeste;
  std::unique_ptr<kv::teste::ServidorMariaDbPrivado> servidor;
  std::unique_ptr<ClusterTeste> cluster;
  kv::teste::OpcoesRodada opcoes;
  if (emCluster) {
    std::printf("iniciando o cluster de %d nós...\n", ClusterTeste::kNos);
    std::fflush(stdout);
    cluster = std::make_unique<ClusterTeste>();
    for (int no = 1; no <= ClusterTeste::kNos; ++no)
      opcoes.servidores.push_back(cluster->Soquete(no));
    opcoes.interrupcao = [&cluster] {
      cluster->Mata(ClusterTeste::kNos);
      std::this_thread::sleep_for(std::chrono::seconds(2));
      cluster->Inicia(ClusterTeste::kNos);
    };
  } else {
    servidor = std::make_unique<kv::teste::ServidorMariaDbPrivado>();
  }
  std::vector<std::string> falhas;
  {
    BancoWebTeste web(emCluster ? BancoWebTeste::Esquema::Cluster
                                : BancoWebTeste::Esquema::Instalacao);
    std::printf("preparando %d estações...\n", estacoes);
    std::fflush(stdout);
    kv::teste::RodadaEstacoes rodada(web, estacoes, opcoes);
    const auto r = rodada.Executa(std::chrono::seconds(limite));
    std::printf("%s\n", r.Relato().c_str());
    falhas = r.falhas;
    if (cluster) {
      for (const auto& t : cluster->Divergencias(web)) falhas.push_back("nós divergem em " + t);
    }
  }
  for (const auto& f : falhas) std::printf("FALHA: %s\n", f.c_str());
  return falhas.empty() ? 0 : 1;
}
