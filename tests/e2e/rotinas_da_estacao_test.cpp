// The runner runs only what the station's window offers, and the export
// flag never outlives the run that raised it.
#include <gtest/gtest.h>

#include "estacao_e2e.h"

namespace kv::teste {
namespace {

std::optional<std::string> Sinal(BancoWebTeste& web) {
  return web.Valor("select EXPORTANDO from STATUS where CODIGO='1'");
}

TEST(RotinasDaEstacao, RotinaQueAJanelaNaoOfereceERecusada) {
  struct Caso {
    int vendedor;  // 0: the head office (not a tyre business)
    const char* rotina;
    std::vector<std::string> opcoes;
    const char* motivo;
  };
  const Caso casos[] = {
      {2, "exporta-cadastros", kTodosOsCadastros, "é da estação Empresa"},
      {2, "consulta-lotes", {}, "é da estação Empresa"},
      {2, "importa-lote", kTresMapas, "é da estação Empresa"},
      {0, "exporta-pedidos", {}, "é da estação Vendedor"},
      {0, "importa-clientes", {}, "é da estação Vendedor"},
      {0, "importa-coletas", {}, "empresas de pneus"},
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(c.rotina);
    BancoWebTeste web;
    EstacaoE2e estacao(web, c.vendedor);
    const auto r = estacao.Executa(c.rotina, c.opcoes);
    EXPECT_EQ(r.status, 2) << r.Relato();
    ASSERT_EQ(r.Mensagens().size(), 1u) << r.Relato();
    EXPECT_NE(r.Mensagens()[0].find(std::string("A rotina ") + c.rotina), std::string::npos)
        << r.Relato();
    EXPECT_NE(r.Mensagens()[0].find(c.motivo), std::string::npos) << r.Relato();
    // Nothing of the run happened: no flag raised, no batch, no log file.
    EXPECT_EQ(Sinal(web), "N");
    EXPECT_EQ(web.Valor("select count(*) from LOTE"), "0");
    EXPECT_FALSE(std::filesystem::exists(estacao.Dados() / "lote")) << r.Relato();
  }
}

TEST(RotinasDaEstacao, SinalDeExportacaoBaixaMesmoQuandoAExportacaoFalha) {
  BancoWebTeste web;
  EstacaoE2e empresa(web, 0);
  // Emptying the web clients fails: the run ends in its error handler.
  web.Administra("drop table clientes");
  const auto r =
      empresa.Executa("exporta-cadastros", {"--marca", "cClientes,cClientesTodos,cEstados"});
  EXPECT_EQ(r.status, 1) << r.Relato();
  EXPECT_NE(r.saida.find("Erro:"), std::string::npos) << r.Relato();
  EXPECT_EQ(Sinal(web), "N") << r.Relato();
}

TEST(RotinasDaEstacao, LinhaDoSinalAusenteVoltaAoExportar) {
  BancoWebTeste web;
  EstacaoE2e empresa(web, 0);
  ASSERT_TRUE(empresa.Executa("exporta-cadastros", {"--marca", "cEstados"}).Limpa());
  web.Administra("delete from STATUS");
  // While the export runs, a station sees the flag up: here the run's end.
  const auto r = empresa.Executa("exporta-cadastros", {"--marca", "cEstados"});
  EXPECT_TRUE(r.Limpa()) << r.Relato();
  EXPECT_NE(r.saida.find("Sinal de exportação (STATUS) ausente no banco Web: recriado"),
            std::string::npos)
      << r.Relato();
  EXPECT_EQ(Sinal(web), "N");
  EXPECT_EQ(web.Valor("select count(*) from STATUS"), "1");
}

}  // namespace
}  // namespace kv::teste
