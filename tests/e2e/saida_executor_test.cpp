// The headless runner's exit status as a scheduler sees it: a run that went
// on but failed somewhere says so, even where the failure shows no message
// and only the journal reports it.
#include <gtest/gtest.h>

#include <algorithm>

#include "estacao_e2e.h"

namespace kv::teste {
namespace {

bool TemLinha(const Execucao& r, const std::string& trecho) {
  return r.saida.find(trecho) != std::string::npos;
}

TEST(SaidaExecutor, ErroSoNoDiarioSai1) {
  struct Caso {
    const char* nome;
    const char* rotina;
    const char* defeito;  // what breaks on the web before the run
    const char* linhaErro;
  };
  const Caso casos[] = {
      // The batch's completion is refused: nothing is sent.
      {"conclusao do lote", "exporta-pedidos", "ALTER TABLE LOTE MODIFY ROTAS varchar(1)", "ROTAS"},
      // The export flag cannot be read: nothing is imported.
      {"sinal de exportacao", "importa-clientes",
       "CREATE TABLE STATUS (CODIGO varchar(1), EXPORTANDO_X varchar(1))", "EXPORTANDO"},
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(c.nome);
    BancoWebTeste web;
    EstacaoE2e vendedor(web, 2);
    web.Administra(c.defeito);
    const auto r = vendedor.Executa(c.rotina);
    EXPECT_EQ(r.status, 1) << r.Relato();
    EXPECT_TRUE(r.Mensagens().empty()) << r.Relato();
    EXPECT_TRUE(TemLinha(r, c.linhaErro)) << r.Relato();
  }
}

TEST(SaidaExecutor, ExecucaoLimpaSai0) {
  BancoWebTeste web;
  EstacaoE2e empresa(web, 0);
  const auto r = empresa.Executa("exporta-cadastros", kTodosOsCadastros);
  EXPECT_TRUE(r.Limpa()) << r.Relato();
}

}  // namespace
}  // namespace kv::teste
