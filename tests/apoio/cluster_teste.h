// A three-node MariaDB Galera cluster of private servers on this machine
// (scripts/cluster-teste), for the tests and the benchmark of many stations
// on a cluster. While it lives, KV_TESTE_MARIADB_SOQUETE names its first
// node: a BancoWebTeste made then is created there and replicated to the
// others.
//
// REQUIRES: POSIX; Debian's galera-4 and mariadb-backup (scripts/setup).
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "apoio/bancos_teste.h"
#include "apoio/pasta_temporaria.h"

namespace kv::teste {

class ClusterTeste {
 public:
  static constexpr int kNos = 3;

  // Starts the nodes and waits until all three are synced (about a minute).
  ClusterTeste();
  ~ClusterTeste();
  ClusterTeste(const ClusterTeste&) = delete;
  ClusterTeste& operator=(const ClusterTeste&) = delete;

  // The socket of node `no` (1 to kNos).
  std::string Soquete(int no) const;
  // Kills node `no` by its pid (SIGKILL), as a crash or a power cut would.
  void Mata(int no);
  // Starts node `no` again; returns once it is back in step with the others.
  void Inicia(int no);
  // The tables of `web` whose rows differ between the nodes (CHECKSUM
  // TABLE on each node); empty when the three agree.
  std::vector<std::string> Divergencias(const BancoWebTeste& web) const;

 private:
  void Script(const std::string& acao, int no) const;
  PastaTemporaria pasta_;
  std::optional<SoqueteDosTestes> soquete_;
};

}  // namespace kv::teste
