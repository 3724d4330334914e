// Provisioning of the web tables and the column probe, on real databases.
#include "stores/web/esquema_web.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "apoio/bancos_teste.h"
#include "core/portas.h"

namespace kv::web {
namespace {

using teste::BancoWebTeste;
using Linhas = std::vector<std::vector<std::optional<std::string>>>;

// Each test gets a recording port whose messages and lines are checked afterwards, a fixed clock,
// and the Interacao built from both that the schema calls report through.
class EsquemaWeb : public ::testing::Test {
 protected:
  PortaGravadora porta;
  RelogioFixo relogio{DataHora{Data{2025, 1, 2}, 0}};
  Interacao interacao{porta, relogio};
};

// Table names from "show tables", sorted so that comparisons do not depend on the order the server
// uses; each name is taken as non-null.
std::vector<std::string> Tabelas(BancoWebTeste& banco) {
  std::vector<std::string> nomes;
  for (const auto& l : banco.Linhas("show tables")) nomes.push_back(*l[0]);
  std::sort(nomes.begin(), nomes.end());
  return nomes;
}

TEST_F(EsquemaWeb, BancoNovoRecebeAsSeteTabelasEALinhaDeStatusSemMensagem) {
  // An empty schema, so every table has to be created.
  BancoWebTeste banco(BancoWebTeste::Esquema::Vazio);
  sql::ConexaoWeb c(banco.Configuracao());
  // Creation is reported through interacao, so an empty port means no message and no line was
  // produced.
  CriaTabelasWeb(c, interacao);
  EXPECT_EQ(Tabelas(banco),
            (std::vector<std::string>{"SIESTCPG", "SIFICDES", "SIFICMED", "SIFICMOD", "SIFICPRO",
                                      "STATUS", "VENDEDOR"}));
  EXPECT_EQ(banco.Linhas("select CODIGO, EXPORTANDO from STATUS"), (Linhas{{"1", "N"}}));
  EXPECT_TRUE(porta.mensagens.empty());
  EXPECT_TRUE(porta.linhas.empty());

  // Columns, types and keys as the statements give them.
  const auto colunas = banco.Linhas(
      "select TABLE_NAME, group_concat(concat(COLUMN_NAME, ' ', COLUMN_TYPE, ' ', COLUMN_KEY) "
      "order by ORDINAL_POSITION separator ',') from information_schema.COLUMNS "
      "where TABLE_SCHEMA=database() group by TABLE_NAME order by TABLE_NAME");
  // Each column shows as "name type key"; a column that is not a key leaves a trailing blank
  // before the comma.
  EXPECT_EQ(
      colunas,
      (Linhas{
          {"SIESTCPG",
           "CODIGO_CPG varchar(5) PRI,NOME_CPG varchar(30) ,PARC_CPG varchar(1) ,DIA1_CPG "
           "varchar(3) ,"
           "DIA2_CPG varchar(3) ,DIA3_CPG varchar(3) ,DIA4_CPG varchar(3) ,DIA5_CPG varchar(3) ,"
           "DIA6_CPG varchar(3) ,DIA7_CPG varchar(3) ,DIA8_CPG varchar(3) ,DIA9_CPG varchar(3) ,"
           "DIA10_CPG varchar(3) ,DIA11_CPG varchar(3) ,DIA12_CPG varchar(3) ,STATUS varchar(1) ,"
           "FIXO_CPG varchar(1) ,DIAF_CPG varchar(1) "},
          {"SIFICDES", "CODIGO_DES int(11) PRI,NOME_DES varchar(40) "},
          {"SIFICMED", "CODIGO_MED int(11) PRI,NOME_MED varchar(40) "},
          {"SIFICMOD", "CODIGO_MOD int(11) PRI,NOME_MOD varchar(40) "},
          {"SIFICPRO", "CODIGO_PRO int(11) PRI,NOME_PRO varchar(40) "},
          {"STATUS", "CODIGO varchar(1) PRI,EXPORTANDO varchar(1) "},
          {"VENDEDOR",
           "CODIGO_VEN int(11) PRI,NOME_VEN varchar(30) ,CIDADE_VEN varchar(30) ,ESTADO_VEN "
           "varchar(2) ,"
           "FONE_VEN varchar(30) ,EMAIL varchar(100) ,COMISSAO decimal(14,2) "}}));

  // The next start finds everything and changes nothing.
  banco.Administra("update STATUS set EXPORTANDO='S'");
  // The second run starts after the connection was closed, as a new start would.
  c.Desconecta();
  CriaTabelasWeb(c, interacao);
  // The existing STATUS row is neither reset to N nor doubled.
  EXPECT_EQ(banco.Linhas("select CODIGO, EXPORTANDO from STATUS"), (Linhas{{"1", "S"}}));
  EXPECT_TRUE(porta.mensagens.empty());
}

TEST_F(EsquemaWeb, VendedorSemEmailEhRecriadoUmaVezComAMensagem) {
  BancoWebTeste banco(BancoWebTeste::Esquema::Vazio);
  banco.Administra(
      "create table VENDEDOR (CODIGO_VEN integer primary key, NOME_VEN varchar(30));"
      "insert into VENDEDOR values (1, 'ANTIGO')");
  sql::ConexaoWeb c(banco.Configuracao());
  // A VENDEDOR table without EMAIL is replaced: its old row is lost, the new table has EMAIL, and
  // one message asks for the sellers to be exported again.
  CriaTabelasWeb(c, interacao);
  EXPECT_EQ(porta.mensagens,
            (std::vector<std::string>{"Tabela Vendedor recriada\r\rExporte os Vendedores"}));
  EXPECT_EQ(banco.Valor("select count(*) from VENDEDOR"), "0");
  EXPECT_EQ(
      banco.Valor("select count(*) from information_schema.COLUMNS where TABLE_SCHEMA=database() "
                  "and TABLE_NAME='VENDEDOR' and COLUMN_NAME='EMAIL'"),
      "1");

  banco.Administra("insert into VENDEDOR (CODIGO_VEN, NOME_VEN, EMAIL) values (2, 'NOVO', 'a@b')");
  // Now that EMAIL is present, the table and its new row are left alone, and the message count
  // stays at one.
  CriaTabelasWeb(c, interacao);
  EXPECT_EQ(porta.mensagens.size(), 1u);
  EXPECT_EQ(banco.Valor("select NOME_VEN from VENDEDOR"), "NOVO");
}

TEST_F(EsquemaWeb, TabelaStatusEmMinusculasContaComoPresente) {
  BancoWebTeste banco(BancoWebTeste::Esquema::Vazio);
  banco.Administra("create table status (codigo varchar(1) primary key, exportando varchar(1))");
  sql::ConexaoWeb c(banco.Configuracao());
  // A lowercase status table counts as present: no STATUS is created beside it and no row is
  // added.
  CriaTabelasWeb(c, interacao);
  const auto nomes = Tabelas(banco);
  EXPECT_EQ(std::count(nomes.begin(), nomes.end(), "STATUS"), 0);
  EXPECT_EQ(std::count(nomes.begin(), nomes.end(), "status"), 1);
  EXPECT_EQ(banco.Valor("select count(*) from status"), "0");  // no row inserted either
  EXPECT_TRUE(porta.mensagens.empty());
}

TEST_F(EsquemaWeb, ErroMostraAMensagemDoServidorESaltaOResto) {
  BancoWebTeste banco(BancoWebTeste::Esquema::Vazio);
  // A copy of the working configuration with only the password changed.
  auto errada = banco.Configuracao();
  errada.senha = "errada";
  sql::ConexaoWeb c(errada);
  // A failed connection is reported as one message carrying the server's own text, and no
  // exception reaches the test.
  CriaTabelasWeb(c, interacao);
  ASSERT_EQ(porta.mensagens.size(), 1u);
  EXPECT_NE(porta.mensagens[0].find("Access denied"), std::string::npos) << porta.mensagens[0];

  // A failure midway: the user may not create tables.
  banco.Administra("revoke create on " + banco.Nome() + ".* from '" + banco.Nome() +
                   "'@'localhost', '" + banco.Nome() + "'@'%'");
  porta.mensagens.clear();
  sql::ConexaoWeb semCriar(banco.Configuracao());
  // Only one message appears even though the user may create none of the tables, and no table
  // remains afterwards.
  CriaTabelasWeb(semCriar, interacao);
  ASSERT_EQ(porta.mensagens.size(), 1u);
  EXPECT_NE(porta.mensagens[0].find("CREATE command denied"), std::string::npos)
      << porta.mensagens[0];
  EXPECT_TRUE(Tabelas(banco).empty());
}

TEST_F(EsquemaWeb, SondaDeColunaDiferenciaMaiusculasENaoLeLinhas) {
  BancoWebTeste banco;  // installation schema: pedprod has MEDI_ITP
  sql::ConexaoWeb c(banco.Configuracao());
  EXPECT_FALSE(ChecaCampoExisteTabela(c, interacao, "select * FROM pedprod", "MEDI_ITP"));
  EXPECT_TRUE(ChecaCampoExisteTabela(c, interacao, "select * FROM pedprod", "medi_itp"));
  EXPECT_TRUE(ChecaCampoExisteTabela(c, interacao, "select * FROM pedidos", "MEDI_ITP"));

  banco.Administra("alter table pedprod change MEDI_ITP medi_itp varchar(5)");
  EXPECT_TRUE(ChecaCampoExisteTabela(c, interacao, "select * FROM pedprod", "MEDI_ITP"));
  EXPECT_TRUE(porta.mensagens.empty());

  // A table that does not exist gives false, and the server's text is shown as the only message.
  EXPECT_FALSE(ChecaCampoExisteTabela(c, interacao, "select * FROM naoha", "MEDI_ITP"));
  EXPECT_EQ(porta.mensagens,
            (std::vector<std::string>{"Table '" + banco.Nome() + ".naoha' doesn't exist"}));
}

}  // namespace
}  // namespace kv::web
