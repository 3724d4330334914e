/*
 * Tests Recursos against an empty-schema test web database, with a recording port and the system
 * clock. The configuration changes only the socket, taken from the test database. The tests check
 * that the web tables are created only on the process's first connection, that a connection with
 * no directory warns but goes ahead, and that FechaTabelas closes most tables, the query, the
 * connection, the bar and the grid, while three tables stay open.
 */
#include "station/recursos.h"

#include <gtest/gtest.h>

#include "apoio/bancos_teste.h"
#include "core/portas.h"

namespace kv {
namespace {

class RecursosTest : public ::testing::Test {
 protected:
  // ConfiguracaoDoBanco reads banco_, which is safe only because banco_, porta_ and relogio_ are
  // declared before recursos_ and so are built first.
  RecursosTest() : recursos_(porta_, relogio_, ConfiguracaoDoBanco()) {}

  Configuracao ConfiguracaoDoBanco() {
    Configuracao c;
    c.webSoquete = banco_.Configuracao().soquete;
    return c;
  }

  teste::BancoWebTeste banco_{teste::BancoWebTeste::Esquema::Vazio};
  PortaGravadora porta_;
  RelogioSistema relogio_;
  Recursos recursos_;
  ControlesMemoria tela_;
};

// The first connect clears primeiraConexao and creates STATUS with EXPORTANDO 'N'. After STATUS is
// dropped and the connection reopened, the table must still be missing, which shows creation is
// not repeated.
TEST_F(RecursosTest, PrimeiraConexaoCriaTabelasWebSoUmaVez) {
  recursos_.estado.sDiretorio = "/dados";
  recursos_.ConfiguraUC(banco_.Nome());
  recursos_.UC.Conecta();
  EXPECT_FALSE(recursos_.estado.primeiraConexao);
  EXPECT_EQ(banco_.Valor("select EXPORTANDO from STATUS where CODIGO='1'"), "N");
  EXPECT_TRUE(porta_.mensagens.empty());

  recursos_.UC.Desconecta();
  banco_.Administra("drop table STATUS");
  recursos_.UC.Conecta();  // not the first connect of the process any more
  EXPECT_EQ(banco_.Valor("select count(*) from information_schema.tables where table_schema='" +
                         banco_.Nome() + "' and table_name='STATUS'"),
            "0");
}

// No sDiretorio is set, yet the connection still opens. The port records exactly one warning
// message.
TEST_F(RecursosTest, ConexaoSemDiretorioAvisaEContinua) {
  recursos_.ConfiguraUC(banco_.Nome());
  recursos_.UC.Conecta();
  EXPECT_TRUE(recursos_.UC.Conectada());
  EXPECT_EQ(porta_.mensagens,
            std::vector<std::string>{"Conexão ativa\rInforme ao Desenvolvedor para desabilitar a "
                                     "conexão ativa nos fontes"});
}

// The erp-small fixture is opened with code page 850. Tables, query, bar and grid are all made
// active so that FechaTabelas can be seen undoing each one.
TEST_F(RecursosTest, FechaTabelasDeixaEstagioEDadosSis) {
  teste::PastaTemporaria dados;
  dados.CopiaFixture("erp-small");
  recursos_.ambiente.diretorio = dados.Caminho();
  recursos_.ambiente.codePage = CodePage::Cp850;
  recursos_.estado.sDiretorio = dados.Texto();
  recursos_.ConfiguraUC(banco_.Nome());
  Recursos& r = recursos_;
  for (xbase::Tabela* t :
       {&r.aSIRBDOC, &r.aVendedor, &r.aClientes, &r.aSICADTP, &r.aSIESTTP, &r.aDAV, &r.aItens,
        &r.aSICHAVES, &r.aSIPEDW, &r.aSIIPEDW, &r.aDadosSis}) {
    t->Abre();
  }
  r.uq.Texto("select 1 as um");
  r.uq.Abre();
  r.interacao.BarraMostra();
  tela_.LigaGrade({{{"1"}}});

  Contexto c{r, tela_};
  FechaTabelas(c);
  for (xbase::Tabela* t : {&r.aSIRBDOC, &r.aVendedor, &r.aClientes, &r.aSICADTP, &r.aSIESTTP,
                           &r.aDAV, &r.aItens, &r.aSICHAVES}) {
    EXPECT_FALSE(t->Aberta()) << t->Nome();
  }
  // aSIPEDW, aSIIPEDW and aDadosSis must stay open after FechaTabelas.
  for (xbase::Tabela* t : {&r.aSIPEDW, &r.aSIIPEDW, &r.aDadosSis}) {
    EXPECT_TRUE(t->Aberta()) << t->Nome();
  }
  // The query is closed and its SQL cleared, the connection dropped, the bar hidden and the grid
  // unbound. At least one pending event was processed along the way.
  EXPECT_FALSE(r.uq.Aberta());
  EXPECT_EQ(r.uq.Sql(), "");
  EXPECT_FALSE(r.UC.Conectada());
  EXPECT_FALSE(r.interacao.Barra().visivel);
  EXPECT_FALSE(tela_.gradeLigada);
  EXPECT_GE(porta_.eventosProcessados, 1);
}

}  // namespace
}  // namespace kv
