// The web database on a three-node Galera cluster: a transaction that loses
// against another node's at commit is done again, and many stations spread
// over the nodes export at once while one node is killed and started again.
#include <gtest/gtest.h>

#include <iostream>
#include <memory>
#include <thread>

#include "apoio/cluster_teste.h"
#include "core/portas.h"
#include "rodada_estacoes.h"
#include "stores/sql/conflito_web.h"

namespace kv::teste {
namespace {

using namespace std::chrono_literals;

// A node applies what another committed a moment later: a read there waits
// for it first.
const std::string kEsperaOsOutrosNos = "set session wsrep_sync_wait = 1; ";

class Cluster : public ::testing::Test {
 protected:
  // One cluster for the suite: starting it takes about a minute.
  static void SetUpTestSuite() { cluster_ = new ClusterTeste(); }
  static void TearDownTestSuite() {
    delete cluster_;
    cluster_ = nullptr;
  }
  static ClusterTeste* cluster_;
};

ClusterTeste* Cluster::cluster_ = nullptr;

// Two nodes change the same row: ours holds it in an open transaction while
// the other node commits first. The cluster refuses ours at commit (a
// certification failure, reported as a deadlock); it is done again and both
// changes stand on every node.
TEST_F(Cluster, FalhaDeCertificacaoRefazATransacao) {
  BancoWebTeste banco(BancoWebTeste::Esquema::Vazio);
  banco.Administra("create table t (id int primary key, v int); insert into t values (1, 0)");
  auto noDois = banco.Configuracao();
  noDois.soquete = cluster_->Soquete(2);
  sql::ConexaoWeb nossa(noDois);
  sql::ConexaoWeb outra(banco.Configuracao());  // node 1
  PortaGravadora porta;
  RelogioFixo relogio{DataHora{Data{2026, 3, 2}, 0}};
  Interacao diario{porta, relogio};
  int tentativas = 0;
  sql::RepeteEmConflito(nossa, diario, {}, [](std::chrono::milliseconds) {}).Executa([&] {
    ++tentativas;
    nossa.IniciaTransacao();
    nossa.Executa("update t set v = v + 1 where id = 1");
    if (tentativas == 1) outra.Executa("update t set v = v + 10 where id = 1");
    nossa.Confirma();
  });
  EXPECT_EQ(tentativas, 2);
  ASSERT_EQ(porta.linhas.size(), 1u);
  EXPECT_TRUE(porta.linhas[0].starts_with("Conflito no banco web (")) << porta.linhas[0];
  EXPECT_TRUE(porta.linhas[0].ends_with("tentando de novo (2 de 5)")) << porta.linhas[0];
  for (int no = 1; no <= ClusterTeste::kNos; ++no) {
    SCOPED_TRACE(no);
    EXPECT_EQ(banco.LinhasNoServidor(cluster_->Soquete(no), kEsperaOsOutrosNos + "select v from t"),
              (std::vector<std::vector<std::optional<std::string>>>{{"11"}}));
  }
}

// Ten stations, spread over the three nodes, export at the same moment
// while the head office (on the first node) imports. Once the first batch
// is complete the third node is killed and, a moment later, started again:
// the stations that were writing through it fail and send again on their
// next run. Every DAV then arrived once, unchanged, and the nodes agree.
TEST_F(Cluster, EstacoesExportamEnquantoUmNoCai) {
  BancoWebTeste web(BancoWebTeste::Esquema::Cluster);
  OpcoesRodada opcoes;
  for (int no = 1; no <= ClusterTeste::kNos; ++no)
    opcoes.servidores.push_back(cluster_->Soquete(no));
  opcoes.interrupcao = [] {
    cluster_->Mata(3);
    std::this_thread::sleep_for(2s);
    cluster_->Inicia(3);
  };
  RodadaEstacoes rodada(web, 10, opcoes);
  const ResultadoRodada r = rodada.Executa(std::chrono::seconds(300));
  std::string falhas;
  for (const auto& f : r.falhas) falhas += f + "\n";
  EXPECT_TRUE(r.falhas.empty()) << falhas;
  EXPECT_GE(r.davs, 10 * 20);
  const auto divergencias = cluster_->Divergencias(web);
  EXPECT_TRUE(divergencias.empty()) << divergencias.front();
  std::cout << r.Relato() << "\n";
}

// The reference data, published twice by the head office on one node (the
// second time replacing the first) and imported by a station on another:
// every run is clean, and the catalogue tables, keyed by their invisible
// row numbers, hold the same rows on the three nodes.
TEST_F(Cluster, CadastrosPublicadosDuasVezesChegamIguaisATodosOsNos) {
  BancoWebTeste web(BancoWebTeste::Esquema::Cluster);
  const EstacaoE2e empresa(web, 0);
  const EstacaoE2e vendedor(web, 2, 7, "", cluster_->Soquete(2));
  for (const auto& [estacao, rotina, opcoes] :
       std::vector<std::tuple<const EstacaoE2e*, std::string, std::vector<std::string>>>{
           {&empresa, "exporta-cadastros", kTodosOsCadastros},
           {&empresa, "exporta-cadastros", kTodosOsCadastros},
           {&vendedor, "importa-clientes", {}},
           {&vendedor, "importa-tabelas", {}}}) {
    const auto r = estacao->Executa(rotina, opcoes);
    EXPECT_TRUE(r.Limpa()) << r.Relato();
  }
  EXPECT_NE(web.Valor("select count(*) from SIESTTP"), "0");
  const auto divergencias = cluster_->Divergencias(web);
  EXPECT_TRUE(divergencias.empty()) << divergencias.front();
}

}  // namespace
}  // namespace kv::teste
