// Two stations starting at the same moment on a web database where the
// program's own tables are still missing: both find them missing and both
// create them; the one that loses finds them made and goes on. Held up past
// their lock wait, both try again.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "estacao_e2e.h"
#include "stores/sql/conexao_web.h"

namespace kv::teste {
namespace {

TEST(PartidaSimultanea, DuasEstacoesNumBancoNovoCriamAsTabelasUmaVezSemMensagem) {
  BancoWebTeste web;
  // A lock is waited for two seconds.
  const std::string espera = "[WEB]\nTEMPO_LIMITE=4\n";
  EstacaoE2e a(web, 0, 7, espera), b(web, 0, 8, espera);
  ASSERT_EQ(
      web.Valor("select count(*) from information_schema.TABLES where TABLE_SCHEMA=database() "
                "and TABLE_NAME in ('SIESTCPG', 'STATUS', 'VENDEDOR')"),
      "0");

  // A global read lock holds every CREATE TABLE: both stations reach their
  // first one before either runs it, and wait there longer than they may.
  web.Administra("grant reload on *.* to '" + web.Nome() + "'@'localhost'");
  auto trava = std::make_unique<sql::ConexaoWeb>(web.Configuracao());
  trava->Executa("flush tables with read lock");
  auto pa = a.Inicia("consulta-lotes");
  auto pb = b.Inicia("consulta-lotes");
  const auto limite = std::chrono::steady_clock::now() + std::chrono::seconds(90);
  while (web.Valor("select count(*) from information_schema.PROCESSLIST where DB = database() and "
                   "INFO like 'CREATE TABLE SIESTCPG%'") != "2") {
    ASSERT_LT(std::chrono::steady_clock::now(), limite)
        << "as duas estações não chegaram à criação das tabelas";
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  // Past their wait, with room for a busy server to notice it.
  std::this_thread::sleep_for(std::chrono::milliseconds(3500));
  trava.reset();  // both go on at once

  const auto ra = EstacaoE2e::Resultado("consulta-lotes", *pa);
  const auto rb = EstacaoE2e::Resultado("consulta-lotes", *pb);
  for (const auto* r : {&ra, &rb}) {
    EXPECT_TRUE(r->Limpa()) << r->Relato();
    EXPECT_NE(r->saida.find("Conflito no banco web (Lock wait timeout exceeded; try restarting "
                            "transaction), tentando de novo (2 de 5)"),
              std::string::npos)
        << r->Relato();
  }
  EXPECT_EQ(
      web.Valor(
          "select count(*) from information_schema.TABLES where TABLE_SCHEMA=database() and "
          "TABLE_NAME in "
          "('SIESTCPG', 'STATUS', 'VENDEDOR', 'SIFICMED', 'SIFICDES', 'SIFICMOD', 'SIFICPRO')"),
      "7");
  EXPECT_EQ(web.Valor("select group_concat(concat(CODIGO, EXPORTANDO)) from STATUS"), "1N");
}

}  // namespace
}  // namespace kv::teste
