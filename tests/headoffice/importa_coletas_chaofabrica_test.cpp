// The shop-floor collection import on an embedded Firebird database made
// from the installation schema, with staging tables written into a copy of
// the ERP fixtures: entries and tyres field by field, the journal and the
// messages, and the one transaction that is committed whole or rolled back.
#include "headoffice/importa_coletas_chaofabrica.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "apoio/bancos_teste.h"
#include "apoio/pasta_temporaria.h"
#include "core/portas.h"
#include "headoffice/grava_coleta_chaofabrica.h"
#include "stores/sql/consulta_chaofabrica.h"

namespace kv::headoffice {
namespace {

using Linhas = std::vector<std::vector<std::string>>;

// The station region used for every read-back, so reals and timestamps compare as text with a
// decimal comma: 150.5 reads "150,5", and the fixed clock reads "01/03/2026 10:00:00".
const Regiao kEstacao{',', "dd/mm/yyyy", "hh:mm:ss"};

// One SIPEDW row as Encena writes it; an empty nota makes the entry a shipment ("S") with a NULL
// invoice value and date.
struct Pedido {
  std::string codigo, cliente, vendedor;
  double total = 0;
  std::string nota, dataNota;
};

// One SIIPEDW row, tied to its order by codigo; fogo lands in NUMPNEU, and processo fills both
// COD_PROCESSO and COD_FABRICANTE.
struct Item {
  std::string codigo, produto, processo, medida, modelo, desenho, fogo;
};

Configuracao ConfiguracaoTeste() {
  Configuracao c;
  c.codePage = CodePage::Cp850;  // the fixtures
  c.regiao = kEstacao;
  c.esperaTabelas = 1;  // a table held by another program: wait briefly, then give up
  return c;
}

class ColetasTest : public ::testing::Test {
 protected:
  // The clock is frozen at 10 * 3600 * 1000 = 36,000,000 ms past midnight, which is why DTEMISSAO,
  // DATA and HORA read 10:00:00 and PREVENTREGA reads ten days later, on 11/03/2026.
  ColetasTest()
      : relogio_(DataHora{{2026, 3, 1}, 10 * 3600 * 1000}),
        r_(porta_, relogio_, ConfiguracaoTeste()) {
    // The fixture must be copied before the directory settings below point at it and before Encena
    // opens the staging tables.
    dados_.CopiaFixture("erp-small");
    r_.estado.modo = Modo::Empresa;
    r_.estado.sDiretorio = dados_.Texto();
    r_.estado.dbChaoFabrica = banco_.Caminho();
    // Only configured here: the test that ends with UC_CF disconnected shows the import is
    // expected to connect on its own.
    r_.UC_CF.Configura(banco_.Configuracao());
    r_.ambiente.diretorio = dados_.Caminho();
    r_.ambiente.ocultaApagados = true;
  }

  // Replaces the staged batch.
  void Encena(const std::vector<Pedido>& pedidos, const std::vector<Item>& itens) {
    // One table object is reused: SIPEDW is filled and closed, then renamed to SIIPEDW. Closing
    // both leaves them free for the import to open exclusively.
    xbase::Tabela t(r_.ambiente);
    t.DefineNome("SIPEDW");
    t.AbreExclusivo();
    // Zap empties the fixture's own staged rows, so the batch holds exactly the orders given.
    t.Zap();
    for (const auto& p : pedidos) {
      t.Insere();
      t.DefineTexto("CODIGO_PVE", p.codigo);
      t.DefineTexto("CDCLI_PVE", p.cliente);
      t.DefineTexto("COD_VE_PVE", p.vendedor);
      t.DefineReal("VRTOT_PVE", p.total);
      t.DefineTexto("NO_NF_COL", p.nota);
      t.DefineTexto("DT_NF_COL", p.dataNota);
      t.Grava();
    }
    t.Fecha();
    t.DefineNome("SIIPEDW");
    t.AbreExclusivo();
    t.Zap();
    for (const auto& i : itens) {
      t.Insere();
      t.DefineTexto("CODIGO_ITP", i.codigo);
      t.DefineTexto("CODPRO_ITP", i.produto);
      t.DefineTexto("PROC_ITP", i.processo);
      t.DefineTexto("MEDI_ITP", i.medida);
      t.DefineTexto("MODE_ITP", i.modelo);
      t.DefineTexto("DESEN_ITP", i.desenho);
      t.DefineTexto("NOFOGO_ITP", i.fogo);
      t.Grava();
    }
    t.Fecha();
  }

  // Statements on the shop-floor database from a connection of their own.
  void ChaoFabrica(const std::string& sql) {
    // The connection is local to the call, so its statements are done before the import under test
    // runs.
    sql::ConexaoChaoFabrica c(banco_.Configuracao(), kEstacao);
    c.Executa(sql);
  }

  // What another program sees (committed rows only); NULL reads "<nulo>".
  Linhas Consulta(const std::string& sql) { return banco_.Linhas(sql, kEstacao); }

  // Counts committed rows only, as Consulta does, so a rolled-back import reads 0.
  std::int64_t Conta(const std::string& tabela) {
    return std::stoll(Consulta("select count(*) from " + tabela).at(0).at(0));
  }

  teste::PastaTemporaria dados_;
  teste::BancoChaoFabricaTeste banco_;
  PortaGravadora porta_;
  RelogioFixo relogio_;
  // Members are built in declaration order: porta_ and relogio_ are declared before r_, whose
  // initializer uses them, and r_ and controles_ come before c_.
  Recursos r_;
  ControlesMemoria controles_;
  Contexto c_{r_, controles_};
};

// An empty vector compared with EXPECT_EQ, so a failure prints the unexpected messages.
const std::vector<std::string> kSemMensagem;
// The closing message when the transaction is rolled back; the journal shows it prefixed with
// "Erro:".
constexpr const char* kNaoGravou = "Não foi possivel gravar os dados";

TEST_F(ColetasTest, EntradasEPneusCampoACampo) {
  // promot_cli becomes COD_REPRE: client 42 gives 5 and client 7 gives 9.
  ChaoFabrica("insert into clientes (codigo_cli, nome_cli, promot_cli) values (42, 'A', 5)");
  ChaoFabrica("insert into clientes (codigo_cli, nome_cli, promot_cli) values (7, 'B', 9)");
  // The padded client "   42" is stored as COD_CLI 42, and seller "00016" as COD_VENDEDOR 16.
  // Order 000101 has three items, so QTDPNEU is 3; 000102 has none, so it is 0.
  Encena({{"000101", "   42", "00016", 150.5, "", ""},
          {"000102", "    7", "00003", 99.9, "123", "05/03/2026"}},
         {{"000101", "  501", "REC", "295", "X1", "LISO", "FG001"},
          {"000101", "  502", "REC", "275", "X2", "BORR", "FG002"},
          {"000101", "  503", "VUL", "215", "X3", "LISO", "FG003"}});

  EXPECT_TRUE(ImportaColetasChaoFabrica(c_));

  EXPECT_EQ(porta_.mensagens, kSemMensagem);
  // Each order opens with a blank line and its collection line; each tyre adds an OS line numbered
  // by the tyre generator.
  EXPECT_EQ(porta_.linhas, (std::vector<std::string>{
                               "Importando Coletas/Chão de Fabrica:",
                               "",
                               "Reg Coleta:1->Col Vendedor:000101",
                               "OS:1 Pneu ->  501",
                               "OS:2 Pneu ->  502",
                               "OS:3 Pneu ->  503",
                               "",
                               "Reg Coleta:2->Col Vendedor:000102",
                           }));
  EXPECT_FALSE(r_.estado.erroExecucao);
  // An empty invoice number makes a shipment ("S") without invoice value;
  // invoice 123 is an invoiced entry at the order total. The order with
  // three items holds three tyres, the one without items none.
  EXPECT_EQ(
      Consulta("select COD_ENTRADA, NUMCOLETA, COD_CLI, COD_VENDEDOR, COD_REPRE, "
               "VRUNITCARCA, DTEMISSAO, DTENTRADA, NUMNOTA, NFREMESSA, VR_NFENT, DATAENTNF, "
               "COD_USUARIO, DATA, HORA, NOME_USUARIO, COD_NUCLEO, QTDPNEU "
               "from Op_EntPneu order by 1"),
      (Linhas{
          {"1", "1", "42", "16", "5", "150,5", "01/03/2026 10:00:00", "01/03/2026 10:00:00", "",
           "S", "<nulo>", "<nulo>", "1", "01/03/2026 10:00:00", "10:00:00", "imp", "1", "3"},
          {"2", "2", "7", "3", "9", "99,9", "01/03/2026 10:00:00", "01/03/2026 10:00:00", "123",
           "N", "99,9", "05/03/2026", "1", "01/03/2026 10:00:00", "10:00:00", "imp", "1", "0"}}));
  // Delivery is foreseen ten days after the write.
  EXPECT_EQ(Consulta("select COD_PNEU, COD_ENTRADA, NUMCOLETA, NUMPNEU, COD_PROCESSO, "
                     "COD_FABRICANTE, COD_MEDIDA, COD_MODELO, COD_DESENHO, COD_FORBORRA, "
                     "COD_TPBORRA, OBSPNEU, PNEURECLAMACAO, PREVENTREGA, GARANTIATOTAL, "
                     "REPROCESSO, EXP_SAI, EXP_ENT, OPERACAO, COD_NUCLEO "
                     "from Op_CadPneu order by 1"),
            (Linhas{{"1",  "1",    "1", "FG001", "REC", "REC", "295",
                     "X1", "LISO", "1", "1",     "",    "N",   "11/03/2026 10:00:00",
                     "S",  "0",    "N", "N",     "100", "0"},
                    {"2",  "1",    "1", "FG002", "REC", "REC", "275",
                     "X2", "BORR", "1", "1",     "",    "N",   "11/03/2026 10:00:00",
                     "S",  "0",    "N", "N",     "100", "0"},
                    {"3",  "1",    "1", "FG003", "VUL", "VUL", "215",
                     "X3", "LISO", "1", "1",     "",    "N",   "11/03/2026 10:00:00",
                     "S",  "0",    "N", "N",     "100", "0"}}));
  // The staging tables stay open for the next step of the batch import.
  EXPECT_TRUE(r_.aSIPEDW.Aberta() && r_.aSIPEDW.Exclusiva());
  EXPECT_TRUE(r_.aSIIPEDW.Aberta() && r_.aSIIPEDW.Exclusiva());
}

// Client 42 has promot_cli 0 and client 77 is absent from clientes. Both cases fall back to
// representative 1 with one message each, and neither stops the import.
TEST_F(ColetasTest, ClienteSemRepresentanteUsaORepresentante1) {
  ChaoFabrica("insert into clientes (codigo_cli, nome_cli, promot_cli) values (42, 'A', 0)");
  Encena({{"000101", "   42", "00016", 10, "", ""}, {"000102", "   77", "00016", 20, "", ""}}, {});

  EXPECT_TRUE(ImportaColetasChaoFabrica(c_));

  EXPECT_EQ(porta_.mensagens,
            (std::vector<std::string>{
                "Representante não informado no Cliente:42\rSera usado o REpresentante 1",
                "Representante não informado no Cliente:77\rSera usado o REpresentante 1"}));
  EXPECT_EQ(Consulta("select COD_CLI, COD_REPRE from Op_EntPneu order by 1"),
            (Linhas{{"42", "1"}, {"77", "1"}}));
}

TEST_F(ColetasTest, PneuComErroDesfazTudoNoFim) {
  // The shop floor refuses this tyre number.
  ChaoFabrica("alter table Op_CadPneu add constraint pneu_valido check (NUMPNEU <> 'RUIM')");
  ChaoFabrica("insert into clientes (codigo_cli, nome_cli, promot_cli) values (42, 'A', 5)");
  ChaoFabrica("insert into clientes (codigo_cli, nome_cli, promot_cli) values (43, 'B', 5)");
  Encena({{"000101", "   42", "00016", 10, "", ""}, {"000102", "   43", "00016", 20, "", ""}},
         {{"000101", "  501", "REC", "295", "X1", "LISO", "FG001"},
          {"000102", "  502", "REC", "295", "X1", "LISO", "RUIM"},
          {"000102", "  503", "REC", "295", "X1", "LISO", "FG003"}});

  EXPECT_FALSE(ImportaColetasChaoFabrica(c_));

  // Both orders and every tyre were attempted; the failed tyre was shown
  // and journalled, and at the end nothing was kept.
  const auto& l = porta_.linhas;
  // Ten lines: header, blank, order 1, OS:1, blank, order 2, OS:2, its error, OS:3 (still
  // attempted), and the final rollback line.
  ASSERT_EQ(l.size(), 10u);
  EXPECT_EQ(l[2], "Reg Coleta:1->Col Vendedor:000101");
  EXPECT_EQ(l[5], "Reg Coleta:2->Col Vendedor:000102");
  EXPECT_EQ(l[6], "OS:2 Pneu ->  502");
  EXPECT_EQ(l[7].rfind("Erro:", 0), 0u);
  EXPECT_NE(l[7].find("PNEU_VALIDO"), std::string::npos) << l[7];
  EXPECT_EQ(l[8], "OS:3 Pneu ->  503");
  EXPECT_EQ(l[9], "Erro:" + std::string(kNaoGravou));
  ASSERT_EQ(porta_.mensagens.size(), 2u);
  // The journalled error is the shown message with "Erro:" prepended.
  EXPECT_EQ("Erro:" + porta_.mensagens[0], l[7]);
  EXPECT_EQ(porta_.mensagens[1], kNaoGravou);
  EXPECT_TRUE(r_.estado.erroExecucao);
  // Even order 1's entry and tyre 501, written before the failure, are gone: one transaction
  // covers the whole run.
  EXPECT_EQ(Conta("Op_EntPneu"), 0);
  EXPECT_EQ(Conta("Op_CadPneu"), 0);
}

TEST_F(ColetasTest, BancoVazioOuInacessivelNaoGravaNada) {
  Encena({{"000101", "   42", "00016", 10, "", ""}}, {});
  // Two failing paths: an empty database setting and a file that does not exist.
  for (const std::string& banco : {std::string(), (dados_.Caminho() / "nao-existe.fdb").string()}) {
    SCOPED_TRACE(banco);
    porta_.linhas.clear();
    porta_.mensagens.clear();
    r_.estado.dbChaoFabrica = banco;
    // Reopened on each pass because a failed connection is expected to close SIPEDW, as checked
    // below.
    r_.aSIPEDW.AbreExclusivo();

    EXPECT_FALSE(ImportaColetasChaoFabrica(c_));

    ASSERT_EQ(porta_.mensagens.size(), 1u);
    EXPECT_EQ(porta_.linhas,
              (std::vector<std::string>{"-------------------- ", " Erro: " + porta_.mensagens[0],
                                        " Path: " + dados_.Texto(), "---------- "}));
    EXPECT_FALSE(r_.aSIPEDW.Aberta());
    EXPECT_FALSE(r_.UC_CF.Conectada());
  }
  EXPECT_EQ(Conta("Op_EntPneu"), 0);
}

TEST_F(ColetasTest, CodigoDeClienteComTextoSqlEhSoUmValor) {
  ChaoFabrica("insert into clientes (codigo_cli, nome_cli, promot_cli) values (1, 'A', 7)");
  // Pasted after "codigo_cli=" these would select client 1 (or every
  // client); as values they are simply not client numbers.
  EXPECT_EQ(
      ConsultaValorChaoFabrica(c_, kSqlRepresentante, "CodReprese", {Valor::Texto("1 or 1=1")}), 0);
  ASSERT_EQ(porta_.linhas.size(), 1u);
  EXPECT_NE(porta_.linhas[0].find("\rSql:select promot_cli as CodReprese from clientes where "
                                  "codigo_cli=?"),
            std::string::npos)
      << porta_.linhas[0];
  // As the value "1" it finds client 1's promot_cli, 7.
  EXPECT_EQ(ConsultaValorChaoFabrica(c_, kSqlRepresentante, "CodReprese", {Valor::Texto("1")}), 7);

  porta_.linhas.clear();
  porta_.mensagens.clear();
  // Cleared because a flag already set makes the import roll back, as BandeiraDeErroAnterior
  // shows.
  r_.estado.erroExecucao = false;
  // Client "2-1" is not evaluated as 1. The lookup fails, giving header, blank, order line, error
  // and the rollback line.
  Encena({{"000101", "2-1", "00016", 10, "", ""}}, {});
  EXPECT_FALSE(ImportaColetasChaoFabrica(c_));
  ASSERT_EQ(porta_.linhas.size(), 5u);
  EXPECT_EQ(porta_.linhas[2], "Reg Coleta:1->Col Vendedor:000101");
  EXPECT_EQ(porta_.linhas[3].rfind("Erro:", 0), 0u);
  EXPECT_EQ(porta_.linhas[4], "Erro:" + std::string(kNaoGravou));
  EXPECT_EQ(Conta("Op_EntPneu"), 0);
}

TEST_F(ColetasTest, BandeiraDeErroAnterior) {
  Encena({{"000101", "   42", "00016", 10, "", ""}}, {});
  // Inside the batch import an error reported earlier in the run rolls the
  // collections back; the button starts clean.
  r_.estado.erroExecucao = true;
  EXPECT_FALSE(ImportaColetasChaoFabrica(c_));
  EXPECT_EQ(porta_.linhas.back(), "Erro:" + std::string(kNaoGravou));
  EXPECT_EQ(Conta("Op_EntPneu"), 0);

  porta_.mensagens.clear();
  // COD_ENTRADA is 2 below because the rolled-back run already drew 1 from the generator; Firebird
  // generators are not undone by a rollback.
  bImportaCFClick(c_);
  EXPECT_FALSE(r_.estado.erroExecucao);
  // Only the representative's message: the client is not on the shop floor.
  EXPECT_EQ(porta_.mensagens.size(), 1u);
  EXPECT_EQ(Consulta("select COD_ENTRADA, COD_CLI from Op_EntPneu"), (Linhas{{"2", "42"}}));
}

TEST_F(ColetasTest, GeradorComErroMostraOComando) {
  Encena({{"000101", "   42", "00016", 10, "", ""}},
         {{"000101", "  501", "REC", "295", "X1", "LISO", "FG001"}});
  // Without the generator, numbering the first tyre fails.
  ChaoFabrica("drop generator GEN_OP_CADPNEU_ID");

  EXPECT_FALSE(ImportaColetasChaoFabrica(c_));

  // The doubled space after select is part of the SQL text expected in the message.
  const std::string sql = "Sql:select  GEN_ID(GEN_OP_CADPNEU_ID,1) as Cod_OS from rdb$database";
  ASSERT_GE(porta_.mensagens.size(), 2u);
  // mensagens[0] is the representative notice for client 42, who is not in clientes in this test;
  // the generator error comes second.
  EXPECT_NE(porta_.mensagens[1].find("\r" + sql), std::string::npos) << porta_.mensagens[1];
  EXPECT_EQ(porta_.mensagens.back(), kNaoGravou);
  EXPECT_EQ(Conta("Op_CadPneu"), 0);
}

TEST_F(ColetasTest, TabelaDeEncenacaoEmUsoParaAntesDoLaco) {
  Encena({{"000101", "   42", "00016", 10, "", ""}}, {});
  xbase::Tabela outra(r_.ambiente);
  outra.DefineNome("SIPEDW");
  // A shared open by another handle keeps the import's exclusive open waiting for esperaTabelas (1
  // s) before it gives up.
  outra.Abre();

  EXPECT_FALSE(ImportaColetasChaoFabrica(c_));

  // The wait, then the error text alone, no message; the transaction is
  // rolled back.
  ASSERT_EQ(porta_.linhas.size(), 2u);
  EXPECT_EQ(porta_.linhas[0], "Aguardando SIPEDW, aberto por outro programa (até 1 s)");
  EXPECT_NE(porta_.linhas[1].find("SIPEDW"), std::string::npos) << porta_.linhas[1];
  EXPECT_NE(porta_.linhas[1].find("Aguardado 1 s (ESPERA_TABELAS)"), std::string::npos)
      << porta_.linhas[1];
  EXPECT_EQ(porta_.mensagens, kSemMensagem);
  EXPECT_EQ(Conta("Op_EntPneu"), 0);
}

}  // namespace
}  // namespace kv::headoffice
