// The head office's reference-data export against a real web database and
// a copy of the ERP fixture tables.
#include "headoffice/exporta_cadastros.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <thread>

#include "apoio/executa_kvsinc.h"
#include "apoio/ini_teste.h"
#include "core/texto.h"
#include "headoffice/estacao_referencia.h"

namespace kv::headoffice {
namespace {

using teste::EstacaoReferencia;

// Live active clients of the fixture (43 live, three of them "I").
constexpr int kClientesAtivos = 40;

// Each test gets a fresh fixture, so `e` is a new Empresa-mode station with its own web database,
// provisioned tables and ERP copy. Tests that export twice share one station across both runs.
class ExportaCadastros : public ::testing::Test {
 protected:
  // Every box is unchecked first, because an earlier call in the same test leaves its boxes
  // checked. The port's lines and messages are then cleared, so assertions see only this run
  // before the button's click handler is invoked with the station's context.
  void Exporta(std::initializer_list<Caixa> caixas) {
    for (int k = 0; k < kNumCaixas; ++k) e.controles.Marca(static_cast<Caixa>(k), false);
    for (Caixa cx : caixas) e.controles.Marca(cx);
    e.porta.linhas.clear();
    e.porta.mensagens.clear();
    btnExportaClientes1Click(e.c);
  }
  // Returns the count as text exactly as the database gives it, so callers compare against strings
  // like "0" or std::to_string(n).
  std::string Conta(const std::string& tabela) {
    return *e.banco.Valor("select count(*) from " + tabela);
  }
  // Replaces the ERP clients by these (code, status, user).
  void ClientesErp(std::vector<std::tuple<int, std::string, std::string>> clientes) {
    // Zap empties the table, so only the listed clients remain. Codes are padded to five columns,
    // so 120 becomes "  120", the form the journal lines in RetomaDoMaiorClienteDaWeb expect.
    // LIM_CRED "10,5" reaches the web as "10.50".
    e.AlteraErp("CLIENTES", [&](xbase::Tabela& t) {
      t.Zap();
      for (const auto& [codigo, status, usuario] : clientes) {
        t.Insere();
        t.DefineTexto("CODIGO_CLI", StrBrancos(codigo, 5, 0));
        t.DefineTexto("NOME_CLI", "CLIENTE " + std::to_string(codigo));
        t.DefineTexto("STATUS_CLI", status);
        t.DefineTexto("USUARIO", usuario);
        t.DefineTexto("LIM_CRED", "10,5");
        t.DefineTexto("VENDEDOR", "00001");
        t.Grava();
      }
    });
  }

  // Built without a shared database, so the constructor creates the web tables itself.
  EstacaoReferencia e{Modo::Empresa};
};

// STATUS is set to 'X' first, so reading "N" afterwards proves the export lowered the flag even
// with nothing to send. The journal is expected to open with a blank line and end with a blank
// line followed by the elapsed time.
TEST_F(ExportaCadastros, SemCaixaMarcadaLevantaEBaixaOSinal) {
  e.banco.Administra("update STATUS set EXPORTANDO='X'");
  Exporta({});
  EXPECT_EQ(e.Sinal(), "N");
  ASSERT_GE(e.porta.linhas.size(), 3u);
  EXPECT_EQ(e.porta.linhas[0], "");
  EXPECT_EQ(e.porta.linhas[e.porta.linhas.size() - 2], "");
  EXPECT_EQ(e.porta.linhas.back(), "Tempo Gasto:00:00:01");
  EXPECT_TRUE(e.porta.mensagens.empty());
  EXPECT_EQ(Conta("clientes"), "0");
}

// The "all" box alone does nothing to clients: the web-only row 999 survives and no "Clientes"
// section is written.
TEST_F(ExportaCadastros, TodosSemClientesNaoFazNada) {
  e.banco.Administra("insert into clientes (codigo_cli, NOME_CLI) values (999, 'SO NA WEB')");
  Exporta({Caixa::cClientesTodos});
  EXPECT_EQ(Conta("clientes"), "1");
  EXPECT_FALSE(e.TemLinha("Clientes"));
  EXPECT_EQ(e.Sinal(), "N");
}

TEST_F(ExportaCadastros, WebVaziaRecebeTodosOsAtivos) {
  // Both passes run on the same station: the second finds the 40 rows of the first plus row 999.
  // It must still end with exactly 40 rows, so with cClientesTodos the web table is replaced
  // rather than merged.
  for (bool todos : {false, true}) {
    SCOPED_TRACE(todos);
    if (todos)
      e.banco.Administra("insert into clientes (codigo_cli, NOME_CLI) values (999, 'SO NA WEB')");
    Exporta(todos ? std::initializer_list<Caixa>{Caixa::cClientes, Caixa::cClientesTodos}
                  : std::initializer_list<Caixa>{Caixa::cClientes});
    EXPECT_EQ(Conta("clientes"), std::to_string(kClientesAtivos));
    EXPECT_EQ(Conta("clientes where STATUS_CLI='I'"), "0");
    EXPECT_EQ(Conta("clientes where codigo_cli=999"), "0");
    EXPECT_TRUE(e.TemLinha("Registros Exportado:" + std::to_string(kClientesAtivos)));
    // ExportaClientes clears the journal: the lines before it are gone.
    EXPECT_FALSE(e.TemLinha("Excluindo Registros Tabela de Clientes"));
    EXPECT_EQ(e.porta.linhas.front(), "Clientes");
    // The changed-client check appears only without cClientesTodos.
    EXPECT_EQ(e.TemLinha("Checando Clientes Alterados"), !todos);  // skipped with "todos"
    EXPECT_FALSE(e.TemLinha("Ultimo registro:0"));
  }
  // Values arrive as the ERP holds them.
  EXPECT_EQ(e.banco.Linhas("select NOME_CLI, lim_cred, vendedor, DTCAD_CLI, CPF_CLI from clientes "
                           "where codigo_cli=1"),
            (std::vector<std::vector<std::optional<std::string>>>{
                {"MARCELO ASSUNÇÃO ARAÚJO", "48136.09", "00001", "2018-10-03", "954.860.686-03"}}));
  EXPECT_EQ(e.Sinal(), "N");
}

// The web already holds 100 and 120, so the export resumes from its largest code. 120 is rewritten
// with the ERP name and 121 is added, giving "Registros Exportado:2". The lower 100 keeps its web
// name 'ANTIGO'.
TEST_F(ExportaCadastros, RetomaDoMaiorClienteDaWeb) {
  ClientesErp({{100, "A", "ANA"}, {120, "A", "ANA"}, {121, "A", "ANA"}});
  e.banco.Administra(
      "insert into clientes (codigo_cli, NOME_CLI, USUARIO) values (100, 'ANTIGO', 'ANA'), (120, "
      "'CORTADO', 'ANA')");
  Exporta({Caixa::cClientes});
  EXPECT_TRUE(e.TemLinha("Registros Exportado:2"));
  EXPECT_TRUE(e.TemLinha("Registro:  120"));
  EXPECT_TRUE(e.TemLinha("Registro:  121"));
  EXPECT_FALSE(e.TemLinha("Registro:  100"));
  EXPECT_EQ(e.banco.Linhas("select codigo_cli, NOME_CLI from clientes order by codigo_cli"),
            (std::vector<std::vector<std::optional<std::string>>>{
                {"100", "ANTIGO"}, {"120", "CLIENTE 120"}, {"121", "CLIENTE 121"}}));
}

// The ERP's client 1 gets a null limit and a null registration date. On the web the limit arrives
// as 0.00, the date stays NULL, and the untouched FANT_CLI arrives as an empty string.
TEST_F(ExportaCadastros, LimiteNuloChegaComoZeroEOutrosNulosVazios) {
  e.AlteraErp("CLIENTES", [](xbase::Tabela& t) {
    ASSERT_TRUE(t.Localiza("CODIGO_CLI", "    1"));
    t.Edita();
    t.DefineValor("LIM_CRED", Valor());
    t.DefineValor("DTCAD_CLI", Valor());
    t.Grava();
  });
  Exporta({Caixa::cClientes});
  EXPECT_EQ(e.banco.Linhas("select lim_cred, DTCAD_CLI, FANT_CLI from clientes where codigo_cli=1"),
            (std::vector<std::vector<std::optional<std::string>>>{{"0.00", std::nullopt, ""}}));
}

// Web rows 5–9 against ERP rows 5, 7, 8, 9. Code 6 exists only on the web, so it is reported as
// not found and kept. Code 5 differs only in name and keeps 'IGUAL'. Codes 7 and 8 differ in
// USUARIO and are rewritten, even though 8 is inactive in the ERP. No message box is raised.
TEST_F(ExportaCadastros, ClienteAlteradoReescritoEAusenteAvisado) {
  ClientesErp({{5, "A", "ANA"}, {7, "A", "BETO"}, {8, "I", "NOVO"}, {9, "A", "ANA"}});
  e.banco.Administra(
      "insert into clientes (codigo_cli, NOME_CLI, USUARIO, lim_cred) values "
      "(5, 'IGUAL', 'ANA', 1), (7, 'VELHO', 'ANA', 1), (8, 'INATIVO', 'X', 1), (6, 'SO NA WEB', "
      "'Z', 1), "
      "(9, 'MAIOR', 'ANA', 1)");
  Exporta({Caixa::cClientes});
  EXPECT_TRUE(e.TemLinha("ALT clientes não encontrado6"));
  EXPECT_TRUE(e.TemLinha("clientes alterado:7"));
  EXPECT_TRUE(e.TemLinha("clientes alterado:8"));  // inactive locally: rewritten all the same
  EXPECT_FALSE(e.TemLinha("clientes alterado:5"));
  EXPECT_EQ(
      e.banco.Linhas(
          "select codigo_cli, NOME_CLI, USUARIO, lim_cred from clientes order by codigo_cli"),
      (std::vector<std::vector<std::optional<std::string>>>{{"5", "IGUAL", "ANA", "1.00"},
                                                            {"6", "SO NA WEB", "Z", "1.00"},
                                                            {"7", "CLIENTE 7", "BETO", "10.50"},
                                                            {"8", "CLIENTE 8", "NOVO", "10.50"},
                                                            {"9", "CLIENTE 9", "ANA", "10.50"}}));
  EXPECT_TRUE(e.porta.mensagens.empty());
}

// Web counts are compared with the ERP's own record counts read through Registros, so the test
// follows the fixture's size.
TEST_F(ExportaCadastros, PrecosECadastros) {
  Exporta({Caixa::cTabPrecos, Caixa::cEstados, Caixa::cProdutos, Caixa::cGrupoEmp, Caixa::cCondPag,
           Caixa::cVendedores});
  EXPECT_TRUE(e.porta.mensagens.empty()) << e.porta.mensagens.front();
  EXPECT_EQ(Conta("SIESTTP"), std::to_string(e.Registros("SIESTTP", {"CONTROLE"}).size()));
  EXPECT_EQ(Conta("SICADTP"), std::to_string(e.Registros("SICADTP", {"CODIGO_TP"}).size()));
  EXPECT_EQ(
      e.banco.Linhas(
          "select controle, CODCAD_TP, CODITEM, VENDANORM, DESCONTO from SIESTTP where controle=1"),
      (std::vector<std::vector<std::optional<std::string>>>{{"1", "1", "36", "419.2395", "0.00"}}));
  EXPECT_EQ(e.banco.Linhas(
                "select CODIGO_TP, NOME_TP, DATA_INI, DATA_FIM from SICADTP where CODIGO_TP=3"),
            (std::vector<std::vector<std::optional<std::string>>>{
                {"3", "PROMOÇÃO DE INVERNO", "2025-01-15", "2026-01-14"}}));
  EXPECT_EQ(Conta("SIESTEST"), "27");
  EXPECT_EQ(Conta("ITEM"), "36");  // every live item but the inactive one
  EXPECT_EQ(Conta("ITEM where CODITEM='    6'"), "0");
  EXPECT_EQ(Conta("ITEM where CODITEM='    1' and PRECO=2040.1371"), "1");
  EXPECT_EQ(Conta("VENDEDOR"), "1");
  EXPECT_EQ(e.banco.Valor("select CODIGO_VEN from VENDEDOR"), "1");
  for (const char* linha :
       {"Exportando Cadastro das Tabelas/Produtos/Preços",
        "Cadastro das Tabelas/Produtos Exportado", "Exportando Cadastro das Tabelas",
        "Cadastro das Tabelas Exportado", "Exportando Cadastro:SIESTEST",
        "Cadastro:SIESTEST Exportado", "Cadastro:SIESTCPG Exportado"}) {
    EXPECT_TRUE(e.TemLinha(linha)) << linha;
  }
  // A second export replaces the rows, it does not add to them.
  Exporta({Caixa::cTabPrecos, Caixa::cEstados});
  EXPECT_EQ(Conta("SICADTP"), std::to_string(e.Registros("SICADTP", {"CODIGO_TP"}).size()));
  EXPECT_EQ(Conta("SIESTEST"), "27");
  EXPECT_EQ(e.Sinal(), "N");
}

// With TIPOFAT SIFAT049, the product export publishes only the inserted item 501. The price export
// fills SIFICMED and SIFICPRO and leaves SIESTTP empty.
TEST_F(ExportaCadastros, PneusPublicamUmItemEAsTabelasSific) {
  e.r.estado.TIPOFAT = "SIFAT049";
  e.AlteraErp("ITEM", [](xbase::Tabela& t) {
    t.Insere();
    t.DefineTexto("CODITEM", "  501");
    t.DefineTexto("DESCRICAO", "RECAPAGEM");
    t.DefineTexto("STATUS_ITM", "A");
    t.Grava();
  });
  Exporta({Caixa::cProdutos, Caixa::cTabPrecos});
  EXPECT_EQ(e.banco.Linhas("select CODITEM, DESCRICAO from ITEM"),
            (std::vector<std::vector<std::optional<std::string>>>{{"  501", "RECAPAGEM"}}));
  EXPECT_EQ(Conta("SIESTTP"), "0");
  EXPECT_EQ(Conta("SIFICMED"), std::to_string(e.Registros("SIFICMED", {"CODIGO_MED"}).size()));
  EXPECT_EQ(Conta("SIFICPRO"), std::to_string(e.Registros("SIFICPRO", {"CODIGO_PRO"}).size()));
}

// Deleting SIGRUPO.dbf makes one table fail. Exactly one message is raised and repeated in the
// journal after "Erro:". The web's SIGRUPO keeps its old row, while ITEM and SIESTUNI are still
// loaded.
TEST_F(ExportaCadastros, TabelaAusenteNoErpDeixaAWebIntactaEAsOutrasSeguem) {
  e.banco.Administra("insert into SIGRUPO values ('0099', 'GRUPO ANTIGO')");
  std::filesystem::remove(e.dados.Caminho() / "SIGRUPO.dbf");
  Exporta({Caixa::cProdutos});
  ASSERT_EQ(e.porta.mensagens.size(), 1u);
  EXPECT_TRUE(e.TemLinha("Erro:" + e.porta.mensagens[0]));
  EXPECT_EQ(e.banco.Linhas("select * from SIGRUPO"),
            (std::vector<std::vector<std::optional<std::string>>>{{"0099", "GRUPO ANTIGO"}}));
  EXPECT_EQ(Conta("ITEM"), "36");
  EXPECT_NE(Conta("SIESTUNI"), "0");
  EXPECT_EQ(e.Sinal(), "N");
}

// EXTRA is NOT NULL with no default, so every SIESTUNI row is refused and the old 'XX' row
// survives. ITEM still reaches 36 rows, and the flag is lowered.
TEST_F(ExportaCadastros, CargaQueFalhaMantemAsLinhasDaWeb) {
  // A column the ERP lacks and that cannot be left out: every row costs a
  // journal line, then the load is refused.
  e.banco.Administra(
      "insert into SIESTUNI values ('XX', 'ANTIGA'); alter table SIESTUNI add EXTRA int not null");
  Exporta({Caixa::cProdutos});
  ASSERT_EQ(e.porta.mensagens.size(), 1u);
  EXPECT_NE(e.porta.mensagens[0].find("EXTRA"), std::string::npos);
  EXPECT_EQ(e.banco.Linhas("select CODIGO_UNI, NOME_UNI from SIESTUNI"),
            (std::vector<std::vector<std::optional<std::string>>>{{"XX", "ANTIGA"}}));
  EXPECT_TRUE(std::any_of(e.porta.linhas.begin(), e.porta.linhas.end(), [](const std::string& l) {
    return l.rfind("Erro:", 0) == 0 && l.find(" Campo:EXTRAConteudo:") != std::string::npos;
  }));
  EXPECT_EQ(Conta("ITEM"), "36");
  EXPECT_EQ(e.Sinal(), "N");

  // Price lines refused: headers and lines both keep their previous rows.
  e.banco.Administra(
      "insert into SICADTP (CODIGO_TP, NOME_TP) values (9, 'ANTIGA'); "
      "insert into SIESTTP (controle) values (9); alter table SIESTTP add EXTRA int not null");
  // A failure in the price lines must leave SICADTP's single old header in place too, as shown by
  // both counts staying at 1.
  Exporta({Caixa::cTabPrecos});
  EXPECT_EQ(Conta("SICADTP"), "1");
  EXPECT_EQ(Conta("SIESTTP"), "1");
  ASSERT_FALSE(e.porta.mensagens.empty());
  // Nothing says the headers went out: they were rolled back with the lines.
  EXPECT_FALSE(e.TemLinha("Cadastro das Tabelas Exportado"));
  // The failure also writes an error file under this exact name in the lote folder.
  EXPECT_TRUE(
      std::filesystem::exists(e.dados.Caminho() / "lote" / "Erro_00000000_2026_12_1005.txt"));
}

// The unique constraint on NOME_CLI makes the client load fail. The old web row stays, and the
// later Estados export is skipped, so SIESTEST keeps 0 rows.
TEST_F(ExportaCadastros, FalhaNosClientesBaixaOSinalEPulaOResto) {
  // Two ERP clients share a name: a unique name on the web refuses the load.
  e.banco.Administra(
      "insert into clientes (codigo_cli, NOME_CLI) values (1, 'ANTIGO'); "
      "alter table clientes add unique (NOME_CLI)");
  Exporta({Caixa::cClientes, Caixa::cClientesTodos, Caixa::cEstados});
  ASSERT_EQ(e.porta.mensagens.size(), 1u);
  EXPECT_TRUE(e.TemLinha("Erro:" + e.porta.mensagens[0]));
  // Left up, the flag would refuse every station's imports until cleared by hand.
  EXPECT_EQ(e.Sinal(), "N");
  EXPECT_EQ(e.banco.Linhas("select codigo_cli, NOME_CLI from clientes"),
            (std::vector<std::vector<std::optional<std::string>>>{{"1", "ANTIGO"}}));
  EXPECT_EQ(Conta("SIESTEST"), "0");
  // The error file must exist and contain an "Erro:" line. The journal still ends with the elapsed
  // time.
  const auto log = e.dados.Caminho() / "lote" / "Erro_00000000_2026_12_1005.txt";
  ASSERT_TRUE(std::filesystem::exists(log));
  std::ifstream in(log);
  std::stringstream s;
  s << in.rdbuf();
  EXPECT_NE(s.str().find("Erro:"), std::string::npos);
  EXPECT_EQ(e.porta.linhas.back(), "Tempo Gasto:00:00:01");
}

// BDWEB_PED is pointed at this test's database so that the separate kvsinc process finds it. A
// second vendor, 00002, is added to the ERP, yet the web's VENDEDOR table is not checked here.
TEST_F(ExportaCadastros, PeloExecutavelSemJanela) {
  e.AlteraErp("DADOSSIS", [&](xbase::Tabela& t) {
    t.Primeiro();
    t.Edita();
    t.DefineTexto("BDWEB_PED", e.banco.Nome());
    t.Grava();
  });
  e.AlteraErp("VENDEDOR", [](xbase::Tabela& t) {
    t.Insere();
    t.DefineTexto("CODIGO_VEN", "00002");
    t.Grava();
  });
  teste::PastaTemporaria config;
  const auto ini = config.Caminho() / "kvgest.ini";
  teste::EscreveIni(ini, "s3nha", "", teste::SecaoWeb(e.banco.Configuracao().soquete));
  // Only clients and states are checked. The test compares the child's output, the web counts and
  // the lowered flag with the in-process runs.
  const auto r = teste::ExecutaKvsinc("exporta-cadastros", ini, e.dados.Caminho(), "s3nha", "",
                                      "--marca cClientes,cEstados");
  EXPECT_EQ(r.saida, 0) << r.Texto();
  EXPECT_NE(r.Texto().find("Registros Exportado:" + std::to_string(kClientesAtivos)),
            std::string::npos)
      << r.Texto();
  EXPECT_EQ(Conta("clientes"), std::to_string(kClientesAtivos));
  EXPECT_EQ(Conta("SIESTEST"), "27");
  EXPECT_EQ(e.Sinal(), "N");
}

// Another station holds the last state row the export will delete and
// then asks for the first, which the export has already deleted: a
// deadlock, which the server ends by rolling the export back (the other did
// more). The table is sent again, whole, once the other is done.
TEST_F(ExportaCadastros, DeadlockAoReescreverUmaTabelaEnviaDeNovo) {
  // A first export fills SIESTEST, so the second export must delete and rewrite existing rows,
  // which is where the locks arise.
  Exporta({Caixa::cEstados});
  const std::string estados = Conta("SIESTEST");
  // In the order the delete walks them (the order they were loaded in).
  const auto linhas = e.banco.Linhas("select CODIGO_EST from SIESTEST");
  const std::string primeiro = *linhas.front()[0], ultimo = *linhas.back()[0];
  // The other session inserts 200 rows into peso, so its transaction is larger than the export's.
  e.banco.Administra("create table peso (id int auto_increment primary key, x int)");
  sql::ConexaoWeb outra(e.banco.Configuracao());
  outra.IniciaTransacao();
  outra.Executa("insert into peso (x) select seq from seq_1_to_200");
  // The other station locks the last row before the export starts, so the export's delete blocks
  // on it.
  outra.Executa("select * from SIESTEST where CODIGO_EST = ? for update", {Valor::Texto(ultimo)});
  // This text stays as the error if the thread never sees the export blocked; it is cleared only
  // when the other transaction commits.
  std::string erroOutra = "a exportação não esperou pela outra estação";
  std::thread outraEstacao([&] {
    try {
      // The second lock request is sent only after one session is seen blocked, so the export
      // already holds the first row when it is asked for.
      if (!e.banco.EsperaSessoesBloqueadas(1)) return;
      outra.Executa("select * from SIESTEST where CODIGO_EST = ? for update",
                    {Valor::Texto(primeiro)});
      outra.Confirma();
      erroOutra.clear();
    } catch (const std::exception& ex) {
      erroOutra = ex.what();
    }
  });
  // The export runs on the main thread while the other station waits in its thread. join ensures
  // erroOutra is final before it is checked.
  Exporta({Caixa::cEstados});
  outraEstacao.join();

  EXPECT_EQ(erroOutra, "");
  // The export must report a deadlock and retry, reaching attempt 2 of 5. It ends with the same
  // row count, no message box and the flag lowered.
  EXPECT_TRUE(
      e.TemLinha("Conflito no banco web (Deadlock found when trying to get lock; try restarting "
                 "transaction), tentando de novo (2 de 5)"));
  EXPECT_TRUE(e.porta.mensagens.empty());
  EXPECT_EQ(Conta("SIESTEST"), estados);
  EXPECT_EQ(e.Sinal(), "N");
}

}  // namespace
}  // namespace kv::headoffice
