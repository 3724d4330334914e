// The order tables and their mappings: the batch row, the export copies of
// a DAV and its items, and the import copies into the staging tables, on
// the private server and a copy of the ERP fixture tables.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "apoio/bancos_teste.h"
#include "core/portas.h"
#include "stores/sql/carregador_web.h"
#include "stores/web/copia_pedidos_web.h"
#include "stores/web/importa_pedidos_web.h"
#include "stores/web/lote_web.h"

namespace kv::web {
namespace {

using teste::BancoWebTeste;
using Linhas = std::vector<std::vector<std::optional<std::string>>>;

class PedidosWeb : public ::testing::Test {
 protected:
  // Each test works on its own copy of the erp-small fixture in code page 850, with one fixed
  // clock shared by the xbase environment and the Interacao; the tire fields start out as present.
  PedidosWeb() {
    pasta.CopiaFixture("erp-small");
    amb.diretorio = pasta.Caminho();
    amb.codePage = CodePage::Cp850;
    amb.relogio = &relogio;
    aDAV.DefineNome("SIPVENDA");
    aItens.DefineNome("SIITPVEN");
    aVendedor.DefineNome("VENDEDOR");
    aSIPEDW.DefineNome("SIPEDW");
    aSIIPEDW.DefineNome("SIIPEDW");
    estado.camposPneuPresentes = true;
  }

  // Posts DAV `codigo` and its items into the buffers the way the export
  // run does, and loads them into the web tables.
  void ExportaDAV(const std::string& codigo) {
    // The buffers are opened only on the first export, filtered by the loteAtual of that moment,
    // so loteAtual has to be set before the first ExportaDAV of a test.
    if (!uqPedidos.Aberta()) AbreBuffers();
    aDAV.Abre();
    aItens.Abre();
    // A failed ASSERT returns only from ExportaDAV; the test then goes on with whatever is in the
    // tables.
    ASSERT_TRUE(aDAV.Localiza("CODIGO_PVE", codigo));
    // The DAV is put in edit mode and written back because the copy writes LOTE_WEB into it (9 in
    // the DAV test).
    aDAV.Edita();
    CopiaDAVParaWeb(aDAV, uqPedidos, estado, mapas);
    aDAV.Grava();
    // Items are found by their DAV code and walked until the code changes, so each item of the DAV
    // gets one pedprod row.
    for (bool achou = aItens.Localiza("CODIGO_ITP", codigo);
         achou && !aItens.Fim() && aItens.Texto("CODIGO_ITP") == codigo; aItens.Proximo()) {
      // The 5.49 passed here is what shows up as pedprod's vr_total.
      CopiaItemParaWeb(aDAV, aItens, uqProdutosPedidos, estado, 5.49);
    }
    aDAV.Fecha();
    aItens.Fecha();
    // One loader per web table, both on the same connection, each sending the cached rows of its
    // buffer.
    sql::CarregadorWeb l1(conexao), l2(conexao);
    l1.Tabela("pedidos");
    l2.Tabela("pedprod");
    l1.Carrega(uqPedidos);
    l2.Carrega(uqProdutosPedidos);
    // Emptying the caches after the load means each ExportaDAV sends only the rows it has just
    // built.
    uqPedidos.CancelaAtualizacoes();
    uqProdutosPedidos.CancelaAtualizacoes();
  }

  void AbreBuffers() {
    // Caching is turned on before Abre, so the opened buffers hold no server rows and Grava only
    // adds to the cache.
    uqPedidos.AtualizacoesEmCache(true);
    uqProdutosPedidos.AtualizacoesEmCache(true);
    uqPedidos.Texto("select * from pedidos where NO_LOTE=" + std::to_string(estado.loteAtual));
    uqProdutosPedidos.Texto("select * from pedprod where NO_LOTE=" +
                            std::to_string(estado.loteAtual));
    uqPedidos.Abre();
    uqProdutosPedidos.Abre();
  }

  // Changes fields of one DAV (or item) of the ERP copy.
  void AlteraRegistro(xbase::Tabela& t, const std::string& campoChave, const std::string& chave,
                      const std::vector<std::pair<std::string, std::string>>& campos) {
    t.Abre();
    ASSERT_TRUE(t.Localiza(campoChave, chave));
    t.Edita();
    for (const auto& [campo, valor] : campos) t.DefineTexto(campo, valor);
    t.Grava();
    t.Fecha();
  }

  // Stages the batch's rows as the import run does; answers the results.
  std::vector<bool> ImportaLote(std::int32_t lote) {
    std::vector<bool> r;
    sql::ConsultaWeb qp(conexao), qi(conexao);
    qp.Texto("select * from pedidos where NO_LOTE=" + std::to_string(lote));
    qi.Texto("select * from pedprod where NO_LOTE=" + std::to_string(lote));
    qp.Abre();
    qi.Abre();
    // The staging tables are opened exclusively and emptied, so afterwards they hold only this
    // batch's rows.
    aSIPEDW.AbreExclusivo();
    aSIIPEDW.AbreExclusivo();
    aSIPEDW.Zap();
    aSIIPEDW.Zap();
    // Orders are imported first and items after, so r holds one result per order and then one per
    // item, in that order.
    for (qp.Primeiro(); !qp.Fim(); qp.Proximo())
      r.push_back(ImportaPedidosWeb(qp, aSIPEDW, estado, interacao));
    for (qi.Primeiro(); !qi.Fim(); qi.Proximo()) {
      r.push_back(ImportaItensPedidoWeb(qi, aSIIPEDW, estado, interacao));
    }
    return r;
  }

  teste::PastaTemporaria pasta;
  // (16·3600 + 42·60 + 5)·1000 ms is 16:42:05, the time the first batch test expects in LOTE.data.
  RelogioFixo relogio{DataHora{Data{2025, 7, 3}, (16 * 3600 + 42 * 60 + 5) * 1000}};
  xbase::Ambiente amb;
  xbase::Tabela aDAV{amb}, aItens{amb}, aVendedor{amb}, aSIPEDW{amb}, aSIIPEDW{amb};
  BancoWebTeste banco;
  sql::ConexaoWeb conexao{banco.Configuracao(), Regiao{}};
  sql::ConsultaWeb uqLote{conexao}, uqPedidos{conexao}, uqProdutosPedidos{conexao};
  PortaGravadora porta;
  Interacao interacao{porta, relogio};
  EstadoPrograma estado;
  // Four route flags, filled by CopiaDAVParaWeb: MAPA_PVE 000002 sets the second, 000004 sets the
  // fourth, 000000 sets the first, and 000005 sets none.
  MapasUsados mapas{};
};

TEST_F(PedidosWeb, LoteNovoComecaEm1OuSegueOMaiorEGuardaTextosVaziosNaoNulos) {
  aVendedor.Abre();
  aVendedor.Primeiro();
  // On an empty LOTE table the first batch is number 1.
  ASSERT_TRUE(CriaLoteWeb(uqLote, aVendedor, estado, interacao));
  EXPECT_EQ(estado.loteAtual, 1);
  EXPECT_EQ(
      banco.Linhas("select COD_LOTE, data, COD_VENDEDOR, NO_PEDIDOS, NO_PED_PRODUTOS, NO_MAPA, "
                   "ROTAS, ST_EXPORTADO, ST_IMPORTADO from LOTE"),
      (Linhas{{"1", "2025-07-03 16:42:05", std::to_string(aVendedor.Inteiro("CODIGO_VEN")), "0",
               "0", "0", "", "", ""}}));

  // Whatever the state of the batches present, the next is the highest + 1.
  banco.Administra("delete from LOTE");
  // Batches 1 to 14, with the odd ones marked as imported, so the number chosen cannot depend on
  // the import state.
  for (int i = 1; i <= 14; ++i) {
    banco.Administra("insert into LOTE (COD_LOTE, ST_IMPORTADO) values (" + std::to_string(i) +
                     ", '" + (i % 2 ? "S" : "") + "')");
  }
  ASSERT_TRUE(CriaLoteWeb(uqLote, aVendedor, estado, interacao));
  EXPECT_EQ(estado.loteAtual, 15);
  // Each batch created adds one "Lote:N" line, and nothing goes to the message box.
  EXPECT_EQ(porta.linhas, (std::vector<std::string>{"Lote:1", "Lote:15"}));
  EXPECT_TRUE(porta.mensagens.empty());
}

TEST_F(PedidosWeb, LoteQueNaoGravaRegistraSoOErroERespondeFalso) {
  aVendedor.Abre();
  aVendedor.Primeiro();
  // No LOTE at all: the highest number cannot be read.
  banco.Administra("drop table LOTE");
  // The failure is answered with false, loteAtual stays 0, and the only line written names LOTE.
  EXPECT_FALSE(CriaLoteWeb(uqLote, aVendedor, estado, interacao));
  EXPECT_EQ(estado.loteAtual, 0);
  ASSERT_EQ(porta.linhas.size(), 1u);
  EXPECT_NE(porta.linhas[0].find("LOTE"), std::string::npos) << porta.linhas[0];

  // The number was taken, the row is refused: the number stays.
  banco.Administra(
      "create table LOTE (COD_LOTE INT PRIMARY KEY, data DATETIME, COD_VENDEDOR INT, "
      "NO_PEDIDOS INT, NO_PED_PRODUTOS INT, NO_MAPA INT, ROTAS VARCHAR(6), "
      "ST_EXPORTADO VARCHAR(1), ST_IMPORTADO VARCHAR(1), "
      "CHECK (COD_LOTE < 8));"
      "insert into LOTE (COD_LOTE) values (7)");
  // Batch 8 breaks the CHECK, so the insert fails after the number has been taken.
  EXPECT_FALSE(CriaLoteWeb(uqLote, aVendedor, estado, interacao));
  EXPECT_EQ(estado.loteAtual, 8);
  // Just one new line, the error, with no "Lote:8" line.
  EXPECT_EQ(porta.linhas.size(), 2u);
  EXPECT_TRUE(porta.mensagens.empty());
}

TEST_F(PedidosWeb, ConclusaoGravaContagensMapasERotasComoValores) {
  banco.Administra("insert into LOTE (COD_LOTE) values (15), (16)");
  // The values are, in order, batch, orders, items, routes and the route text; ST_EXPORTADO
  // becomes S and ST_IMPORTADO is left alone.
  ConcluiLoteWeb(conexao, {15, 3, 7, 2, "1/2/"});
  // A quote in the routes is a value, never part of the statement.
  ConcluiLoteWeb(conexao, {16, 1, 1, 1, "1'/"});
  EXPECT_EQ(
      banco.Linhas("select COD_LOTE, NO_PEDIDOS, NO_PED_PRODUTOS, ST_EXPORTADO, NO_MAPA, ROTAS, "
                   "ST_IMPORTADO from LOTE order by COD_LOTE"),
      (Linhas{{"15", "3", "7", "S", "2", "1/2/", ""}, {"16", "1", "1", "S", "1", "1'/", ""}}));
}

TEST_F(PedidosWeb, CodigosVaoComoNumerosEVoltamComLarguraFixaEValoresExatos) {
  // The DAV of the example, with a remark that must travel byte for byte
  // and a quantity with a decimal comma.
  AlteraRegistro(aDAV, "CODIGO_PVE", "000102",
                 {{"CODIGO_PVE", "000123"},
                  {"CDCLI_PVE", "   42"},
                  {"CDCPG_PVE", "00007"},
                  {"COD_TM_PVE", "0001"},
                  {"COD_VE_PVE", "00016"},
                  {"MAPA_PVE", "000002"},
                  {"DATA_PVE", "03/07/2025"},
                  {"OBS_PVE", "PEDIDO \"N° 4521\" d'água C:\\PASTA"},
                  {"VRTOT_PVE", "1737,25"},
                  {"VRDES_PVE", "0,5"},
                  {"NO_NF_COL", "0000050486"},
                  {"SER_NF_COL", "1"},
                  {"DT_NF_COL", "25/02/2025"}});
  aItens.Abre();
  ASSERT_TRUE(aItens.Localiza("CODIGO_ITP", "000102"));
  aItens.Edita();
  // The first item of DAV 000102 follows it under the new code 000123.
  aItens.DefineTexto("CODIGO_ITP", "000123");
  aItens.DefineTexto("CODPRO_ITP", "   42");
  aItens.DefineTexto("QTDE_ITP", "1,5");
  aItens.DefineTexto("MEDI_ITP", "175");
  aItens.Grava();
  // The next item still under 000102 is moved to 000999 out of the way, which leaves 000123 with
  // the single item that pedprod shows.
  ASSERT_TRUE(aItens.Localiza("CODIGO_ITP", "000102"));
  aItens.Edita();
  aItens.DefineTexto("CODIGO_ITP", "000999");
  aItens.Grava();
  aItens.Fecha();

  // Set before ExportaDAV, so the buffers are opened on batch 9.
  estado.loteAtual = 9;
  ExportaDAV("000123");
  EXPECT_EQ(mapas, (MapasUsados{false, true, false, false}));
  // Codes travel as plain numbers (000123 as 123, "   42" as 42, 00007 as 7), "0,5" becomes 0.50,
  // and MAPA_PVE 000002 becomes cod_mapa 2.
  EXPECT_EQ(
      banco.Linhas(
          "select no_lote, no_dav, cod_cli, cond_pgto, vr_total, vr_desc, tbl_preco, tipo_ped, "
          "data_ped, status_ped, codvend_ped, OBS_PVE, form_pgto, filial, no_nf_col, ser_nf_col, "
          "dt_nf_col, cod_mapa from pedidos"),
      (Linhas{{"9", "123", "42", "7", "1737.25", "0.50", "", "1", "2025-07-03", "", "16",
               "PEDIDO \"N° 4521\" d'água C:\\PASTA", "0", "1", "0000050486", "1", "2025-02-25",
               "2"}}));
  // The quantity "1,5" arrives as 1.500.
  EXPECT_EQ(
      banco.Linhas(
          "select NO_LOTE, NO_DAV, codpro_ped, qtde, vr_total, item_status, MEDI_ITP from pedprod"),
      (Linhas{{"9", "123", "42", "1.500", "5.49", "", "175"}}));
  aDAV.Abre();
  ASSERT_TRUE(aDAV.Localiza("CODIGO_PVE", "000123"));
  EXPECT_EQ(aDAV.Inteiro("LOTE_WEB"), 9);
  aDAV.Fecha();

  // One order and one item, both imported.
  EXPECT_EQ(ImportaLote(9), (std::vector<bool>{true, true}));
  aSIPEDW.Primeiro();
  // Importing restores the fixed widths: 123 becomes "000123", 42 becomes "   42" padded with
  // blanks, and 7 becomes "00007", while decimals return in the comma form the DAV had.
  for (const auto& [campo, valor] : std::vector<std::pair<std::string, std::string>>{
           {"CODIGO_PVE", "000123"},
           {"CDCLI_PVE", "   42"},
           {"CDCPG_PVE", "00007"},
           {"COD_TM_PVE", "0001"},
           {"COD_VE_PVE", "00016"},
           {"MAPA_PVE", "000002"},
           {"DATA_PVE", "03/07/2025"},
           {"OBS_PVE", "PEDIDO \"N° 4521\" d'água C:\\PASTA"},
           {"VRTOT_PVE", "1737,25"},
           {"VRDES_PVE", "0,5"},
           {"LOTE_WEB", "9"},
           {"NO_NF_COL", "0000050486"},
           {"SER_NF_COL", "1"},
           {"DT_NF_COL", "25/02/2025"}}) {
    EXPECT_EQ(aSIPEDW.Texto(campo), valor) << campo;
  }
  aSIIPEDW.Primeiro();
  EXPECT_EQ(aSIIPEDW.Texto("CODIGO_ITP"), "000123");
  EXPECT_EQ(aSIIPEDW.Texto("CODPRO_ITP"), "   42");
  EXPECT_EQ(aSIIPEDW.Texto("QTDE_ITP"), "1,5");
  EXPECT_EQ(aSIIPEDW.Texto("MEDI_ITP"), "175");
  EXPECT_EQ(aSIIPEDW.Inteiro("LOTE_WEB"), 9);
  EXPECT_EQ(porta.linhas,
            (std::vector<std::string>{"DAV:000123", "Registros:000123 Produto:   42"}));
}

TEST_F(PedidosWeb, RotaZeroViraUmERotasAlemDeQuatroNaoMarcamMapa) {
  struct Caso {
    std::string mapa;
    std::string codMapa;
    MapasUsados flags;
  };
  // Route 0 is sent as cod_mapa 1 and marks the first flag; 4 marks the fourth; 5 is sent as 5 and
  // marks no flag.
  for (const Caso& c : {Caso{"000000", "1", {true, false, false, false}},
                        Caso{"000004", "4", {false, false, false, true}},
                        Caso{"000005", "5", {false, false, false, false}}}) {
    SCOPED_TRACE(c.mapa);
    AlteraRegistro(aDAV, "CODIGO_PVE", "000103", {{"MAPA_PVE", c.mapa}});
    // The flags and both web tables are cleared on each pass, so one case's rows and flags cannot
    // leak into the next.
    mapas = {};
    banco.Administra("delete from pedidos; delete from pedprod");
    ExportaDAV("000103");
    EXPECT_EQ(banco.Valor("select cod_mapa from pedidos"), c.codMapa);
    EXPECT_EQ(mapas, c.flags);
  }
}

TEST_F(PedidosWeb, SemColunasDePneuNadaDePneuViajaNemFalha) {
  // pedprod loses all five tire columns, and the flag below tells the export not to send them.
  banco.Administra(
      "alter table pedprod drop column PROC_ITP, drop column MEDI_ITP, drop column MODE_ITP, "
      "drop column DESEN_ITP, drop column NOFOGO_ITP");
  estado.camposPneuPresentes = false;
  estado.loteAtual = 3;
  ExportaDAV("000105");  // a DAV with collection invoice fields
  // With the flag off, the invoice columns of the order also stay NULL, even though this DAV has
  // them filled in.
  EXPECT_EQ(
      banco.Valor("select count(*) from pedidos where no_nf_col is null and dt_nf_col is null"),
      "1");
  EXPECT_EQ(banco.Valor("select count(*) from pedprod"), "3");

  // One order and three items, all imported without the missing columns.
  EXPECT_EQ(ImportaLote(3), (std::vector<bool>{true, true, true, true}));
  aSIPEDW.Primeiro();
  EXPECT_EQ(aSIPEDW.Texto("NO_NF_COL"), "");
  aSIIPEDW.Primeiro();
  EXPECT_EQ(aSIIPEDW.Texto("MEDI_ITP"), "");
}

TEST_F(PedidosWeb, PedidosSemColunasDeNotaExportaSemElasEFalhaCadaPedidoNaImportacao) {
  banco.Administra(
      "alter table pedidos drop column no_nf_col, drop column ser_nf_col, drop column dt_nf_col");
  estado.loteAtual = 4;
  // Two DAVs in the same batch 4, sent through the same buffers.
  ExportaDAV("000105");
  ExportaDAV("000106");
  EXPECT_EQ(banco.Valor("select count(*) from pedidos"), "2");

  // Each order fails on its own, and the failure is reported in the lines, not thrown.
  const auto r = ImportaLote(4);
  ASSERT_GE(r.size(), 2u);
  EXPECT_FALSE(r[0]);
  EXPECT_FALSE(r[1]);
  ASSERT_GE(porta.linhas.size(), 2u);
  // The error names the missing column and ends with "\rRegistro:" followed by the DAV code.
  EXPECT_NE(porta.linhas[0].find("no_nf_col"), std::string::npos) << porta.linhas[0];
  EXPECT_TRUE(porta.linhas[0].ends_with("\rRegistro:000105")) << porta.linhas[0];
  EXPECT_TRUE(porta.linhas[1].ends_with("\rRegistro:000106")) << porta.linhas[1];
  EXPECT_EQ(aSIPEDW.ContaRegistros(), 0u);  // the unfinished rows were discarded
}

TEST_F(PedidosWeb, NumeroMaisLargoQueOCampoNaoEhCortado) {
  // DAV 1234567 has seven digits, one more than the six of CODIGO_PVE (000124), while 124 fits.
  banco.Administra(
      "insert into pedidos (no_lote, no_dav, cod_cli, cond_pgto, tipo_ped, codvend_ped, cod_mapa) "
      "values (5, 1234567, 42, 7, 1, 16, 2), (5, 124, 42, 7, 1, 16, 2)");
  // Only the order that fits is imported.
  const auto r = ImportaLote(5);
  EXPECT_EQ(std::count(r.begin(), r.end(), true), 1);
  // The select has no ORDER BY, so the lines are sorted before they are compared.
  std::sort(porta.linhas.begin(), porta.linhas.end());
  EXPECT_EQ(
      porta.linhas,
      (std::vector<std::string>{
          "DAV:000124", "O código 1234567 não cabe no campo codigo_pve de SIPEDW\rRegistro:"}));
  // The staging table keeps only DAV 000124; the row that did not fit is not written in cut form.
  EXPECT_EQ(aSIPEDW.ContaRegistros(), 1u);
}

}  // namespace
}  // namespace kv::web
