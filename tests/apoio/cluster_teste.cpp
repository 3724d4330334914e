/*
 * Drives a three-node cluster of private servers through the cluster-teste script. The constructor
 * starts every node, then points the tests' socket variable at node 1, so databases made
 * afterwards are created there. The destructor restores that variable before stopping the nodes.
 * Mata and Inicia pass one node's number to the same script, and Divergencias compares each
 * table's checksum on every node.
 */
#include "apoio/cluster_teste.h"

#include <cstdio>
#include <stdexcept>

namespace kv::teste {

ClusterTeste::ClusterTeste() {
  Script("start", 0);
  // Set only after the start succeeds, so the variable never names a node that is not running.
  soquete_.emplace(Soquete(1));
}

ClusterTeste::~ClusterTeste() {
  // Restores the previous socket before the servers go away.
  soquete_.reset();
  try {
    Script("stop", 0);
  } catch (const std::exception& e) {
    // A destructor must not throw, so a failed stop is only reported.
    std::fprintf(stderr, "%s\n", e.what());
  }
}

std::string ClusterTeste::Soquete(int no) const {
  if (no < 1 || no > kNos) throw std::out_of_range("nó do cluster: " + std::to_string(no));
  return (pasta_.Caminho() / ("no" + std::to_string(no)) / "s.sock").string();
}

void ClusterTeste::Script(const std::string& acao, int no) const {
  // Zero adds no node number, so start and stop act on the whole cluster.
  RodaScriptServidores("cluster-teste " + acao + " '" + pasta_.Texto() + "'" +
                       (no > 0 ? " " + std::to_string(no) : ""));
}

void ClusterTeste::Mata(int no) { Script("mata", no); }

void ClusterTeste::Inicia(int no) { Script("inicia", no); }

std::vector<std::string> ClusterTeste::Divergencias(const BancoWebTeste& web) const {
  std::vector<std::string> divergentes;
  for (const auto& tabela : web.LinhasNoServidor(Soquete(1), "show tables")) {
    const std::string nome = tabela.at(0).value_or("");
    std::optional<std::string> primeira;
    for (int no = 1; no <= kNos; ++no) {
      // A node applies what another committed a moment later: the read
      // waits for it, then the sum is taken.
      const auto soma = web.LinhasNoServidor(
          Soquete(no), "set session wsrep_sync_wait = 1; select count(*) from " + nome +
                           "; checksum table " + nome);
      // Column 1 of the first row is the value compared; an empty result compares as empty text.
      const std::string valor = soma.empty() ? "" : soma[0].at(1).value_or("");
      if (!primeira) {
        primeira = valor;
      } else if (valor != *primeira) {
        // Node 1's value is the reference, so a table differing on nodes 2 and 3 is listed twice.
        divergentes.push_back(nome + " (nó " + std::to_string(no) + ")");
      }
    }
  }
  return divergentes;
}

}  // namespace kv::teste
