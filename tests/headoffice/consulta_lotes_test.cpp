// The pending-batch lookup, the map edits and the map register check, on a
// head-office station over the private MariaDB and the fixture tables.
#include "headoffice/consulta_lotes.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>

#include "estacao_empresa.h"

namespace kv::headoffice {
namespace {

using teste::EstacaoEmpresa;
using teste::Junta;
using teste::LoteWeb;

// Each case feeds a ROTAS text and expects up to three routes, each present only when its closing
// "/" is found inside the window searched. For "1/234567890/" the ten characters after the first
// "/" are "234567890/", so route 2 is "234567890". For "1/23456789012/" those ten are
// "2345678901", with no "/", so route 2 is absent. "1/2" has no second "/", so only route 1
// exists, and "/5/" yields an empty route 1 before "5".
TEST(SeparaRotas, CadaRotaAteSuaBarraComRestoDeDezCaracteres) {
  struct Caso {
    const char* rotas;
    std::optional<std::string> r1, r2, r3;
  };
  const Caso casos[] = {
      {"1/", "1", std::nullopt, std::nullopt},
      {"1/3/", "1", "3", std::nullopt},
      {"1/2/3/", "1", "2", "3"},
      {"2/3/", "2", "3", std::nullopt},
      {"", std::nullopt, std::nullopt, std::nullopt},
      {"123", std::nullopt, std::nullopt, std::nullopt},
      {"1/2", "1", std::nullopt, std::nullopt},
      // The second search sees only the 10 characters after the first "/".
      {"1/23456789012/", "1", std::nullopt, std::nullopt},
      {"1/234567890/", "1", "234567890", std::nullopt},
      // ... and the third only the 10 after the second.
      {"1/2/3456789012/", "1", "2", std::nullopt},
      {"/5/", "", "5", std::nullopt},
  };
  for (const Caso& c : casos) {
    // Streaming `c.rotas` into every expectation tells which table row failed, since the loop has
    // no SCOPED_TRACE.
    const RotasLote r = SeparaRotas(c.rotas);
    EXPECT_EQ(r.rota1, c.r1) << c.rotas;
    EXPECT_EQ(r.rota2, c.r2) << c.rotas;
    EXPECT_EQ(r.rota3, c.r3) << c.rotas;
  }
}

// The constructor puts representatives 1 and 2 on the web VENDEDOR table before any test inserts
// batches, so a batch is listed only when its COD_VENDEDOR is one of these.
class ConsultaLotes : public ::testing::Test {
 protected:
  ConsultaLotes() {
    est.InsereVendedorWeb(1, "RAIMUNDO");
    est.InsereVendedorWeb(2, "FELIPE");
  }
  void Inicia() {
    // Passing false makes the Internet hook answer offline, so the start-up does no lookup and
    // each test's first lookup is its explicit click.
    est.Inicia(false);
    est.porta.mensagens.clear();  // the start-up's own (offline, one representative)
  }
  EstadoPrograma& E() { return est.R().estado; }
  // `k` counts from 1 while `mapas` counts from 0; `at` throws for a `k` outside the stored edits
  // instead of reading past them.
  const ControlesMemoria::EstadoMapa& Mapa(int k) { return est.controles.mapas.at(k - 1); }
  std::string Diario() { return Junta(est.R().interacao.Linhas()); }
  // A batch as an export leaves it, with one order header.
  void InsereLoteComPedido(const teste::LoteWeb& lote) {
    est.InsereLote(lote);
    // The header's DAV number is 100 plus the batch code, e.g. batch 5 gets DAV 105, so two
    // batches never share a DAV number.
    est.InserePedido({.lote = lote.cod, .dav = 100 + lote.cod});
  }

  EstacaoEmpresa est;
};

// A batch with an empty ST_EXPORTADO and one with ST_IMPORTADO 'S' are both skipped. The no-batch
// state still shows and binds the grid, with zero rows, while the map edits are hidden and the
// import button is off.
TEST_F(ConsultaLotes, SemLotePendente) {
  est.InsereLote({.cod = 1, .exportado = ""});   // still being exported
  est.InsereLote({.cod = 2, .importado = "S"});  // already imported
  Inicia();
  btnBuscaLote1Click(est.Ctx());
  EXPECT_EQ(E().loteAtual, 0);
  EXPECT_EQ(E().numeroMapas, 0);
  for (int k = 1; k <= 3; ++k) EXPECT_FALSE(Mapa(k).visivel) << k;
  EXPECT_FALSE(Mapa(1).habilitado);
  EXPECT_EQ(est.R().interacao.Linhas(), std::vector<std::string>{"Não ha Lotes para importar"});
  EXPECT_FALSE(est.controles.BotaoHabilitado(Botao::btnImportaweb));
  EXPECT_TRUE(est.controles.gradeVisivel);
  EXPECT_TRUE(est.controles.gradeLigada);
  EXPECT_TRUE(est.controles.grade.linhas.empty());
}

TEST_F(ConsultaLotes, VariosPendentesGradeListaTodosPrimeiroEhOAtual) {
  InsereLoteComPedido(
      {.cod = 5, .vendedor = 2, .pedidos = 3, .produtos = 7, .mapas = 2, .rotas = "1/3/"});
  InsereLoteComPedido(
      {.cod = 6, .vendedor = 1, .pedidos = 1, .produtos = 1, .mapas = 1, .rotas = "2/"});
  // COD_VENDEDOR 9 matches no VENDEDOR row, so this batch is dropped by the join and never reaches
  // the grid.
  est.InsereLote({.cod = 7, .vendedor = 9});  // no such representative: not joined
  // An installation whose LOTE lets ST_IMPORTADO be NULL: such a row is never offered.
  est.web.Administra("alter table LOTE modify ST_IMPORTADO VARCHAR(1) NULL");
  est.InsereLote({.cod = 8});
  est.web.Administra("update LOTE set ST_IMPORTADO=NULL where COD_LOTE=8");
  Inicia();
  btnBuscaLote1Click(est.Ctx());

  const auto& grade = est.controles.grade.linhas;
  // Only batches 5 and 6 survive. Their DATA column shows the '2013-03-04 10:20:30' that
  // InsereLote always stores, rendered day-first as "04/03/2013 10:20:30".
  ASSERT_EQ(grade.size(), 2u);
  // Columns: COD_LOTE, COD_VENDEDOR, nome_ven, DATA, NO_PEDIDOS,
  // NO_PED_PRODUTOS, NO_MAPA, ROTAS, ST_EXPORTADO.
  const std::vector<std::string> lote5 = {"5", "2",    "FELIPE", "04/03/2013 10:20:30", "3", "7",
                                          "2", "1/3/", "S"};
  const std::vector<std::string> lote6 = {"6", "1",  "RAIMUNDO", "04/03/2013 10:20:30", "1", "1",
                                          "1", "2/", "S"};
  // The test leaves the row order open and accepts either order.
  EXPECT_TRUE((grade[0] == lote5 && grade[1] == lote6) || (grade[0] == lote6 && grade[1] == lote5));
  // Whichever row comes first is the current batch, and it sets the map count: 2 when batch 5
  // leads, 1 when batch 6 does.
  const bool cincoPrimeiro = grade[0][0] == "5";
  EXPECT_EQ(E().loteAtual, cincoPrimeiro ? 5 : 6);
  EXPECT_EQ(E().numeroMapas, cincoPrimeiro ? 2 : 1);
  EXPECT_TRUE(est.controles.BotaoHabilitado(Botao::btnImportaweb));
  EXPECT_TRUE(est.R().interacao.Linhas().empty()) << Diario();
  // The query stays open on the current batch's row for the import.
  EXPECT_EQ(est.R().uq.Campo("cod_lote").ComoInteiro(est.R().Regiao()), E().loteAtual);
}

// All cases share one start-up and run in sequence, so a field the lookup leaves unset keeps the
// previous case's text. Missing routes give labels ending in "Rota :".
TEST_F(ConsultaLotes, RotulosEEditsPorRota) {
  struct Caso {
    std::int32_t mapas;
    const char* rotas;
    const char* r1;
    const char* r2;
    const char* r3;
    bool visiveis[3];
  };
  // A count of 4 still shows only the first two edits, and a count of 0 hides all three.
  const Caso casos[] = {
      {3, "1/2/3/", "1", "2", "3", {true, true, true}},
      {2, "2/3/", "2", "3", "", {true, true, false}},
      // No "/": route 1 keeps the previous lookup's text (2 from the case above).
      {1, "7", "2", "", "", {true, false, false}},
      {4, "1/2/3/", "1", "2", "3", {true, true, false}},
      {0, "1/", "1", "", "", {false, false, false}},
  };
  Inicia();
  int cod = 10;
  for (const Caso& c : casos) {
    // Wiping LOTE and pedidos first leaves exactly one pending batch, so each lookup must pick the
    // one just inserted, coded 11, 12 and so on.
    est.web.Administra("delete from LOTE; delete from pedidos");
    InsereLoteComPedido({.cod = ++cod, .mapas = c.mapas, .rotas = c.rotas});
    btnBuscaLote1Click(est.Ctx());
    SCOPED_TRACE(c.rotas);
    EXPECT_EQ(E().loteAtual, cod);
    EXPECT_EQ(E().sMapa1, c.r1);
    EXPECT_EQ(Mapa(1).rotulo, std::string("Informe o No do Mapa/Rota ") + c.r1 + ":");
    EXPECT_EQ(Mapa(2).rotulo, std::string("Informe o No do Mapa/Rota ") + c.r2 + ":");
    EXPECT_EQ(Mapa(3).rotulo, std::string("Informe o No do Mapa/Rota ") + c.r3 + ":");
    for (int k = 1; k <= 3; ++k) {
      EXPECT_EQ(Mapa(k).visivel, c.visiveis[k - 1]) << k;
      // Only visible edits have their enabled state checked; nothing is asserted for hidden ones.
      if (c.visiveis[k - 1]) {
        EXPECT_TRUE(Mapa(k).habilitado) << k;
      }
    }
  }
}

// Batches without any order header can never be imported: each is named in
// the journal and the first batch after them becomes the current one.
TEST_F(ConsultaLotes, LoteSemPedidosNaoSeguraOsSeguintes) {
  // InsereLote alone adds no pedidos rows, so batches 1 and 2 claim orders in NO_PEDIDOS but hold
  // no DAV. Only batch 3 gets a header.
  est.InsereLote({.cod = 1, .pedidos = 2});
  est.InsereLote({.cod = 2, .pedidos = 1});
  InsereLoteComPedido({.cod = 3, .mapas = 2, .rotas = "2/3/"});
  Inicia();
  btnBuscaLote1Click(est.Ctx());
  EXPECT_EQ(E().loteAtual, 3);
  EXPECT_EQ(E().numeroMapas, 2);
  EXPECT_EQ(E().sMapa1, "2");
  EXPECT_EQ(est.R().uq.Campo("cod_lote").ComoInteiro(est.R().Regiao()), 3);
  auto linhas = est.R().interacao.Linhas();
  // Sorting makes the check ignore the order in which the empty batches are named.
  std::sort(linhas.begin(), linhas.end());
  EXPECT_EQ(linhas, (std::vector<std::string>{"Lote: 1 não tem DAV para importar",
                                              "Lote: 2 não tem DAV para importar"}));
  EXPECT_TRUE(est.controles.BotaoHabilitado(Botao::btnImportaweb));
  EXPECT_EQ(est.controles.grade.linhas.size(), 3u);  // the grid still shows them all

  // None left that can be imported.
  est.web.Administra("update LOTE set ST_IMPORTADO='S' where COD_LOTE=3");
  // Batches 1 and 2 are still pending but hold no DAV, so this lookup finds nothing importable.
  // The query ends at its end, with no current row.
  btnBuscaLote1Click(est.Ctx());
  EXPECT_EQ(E().loteAtual, 0);
  EXPECT_TRUE(est.R().uq.Fim());
  linhas = est.R().interacao.Linhas();
  // The journal then holds three lines, the last being the no-batch notice.
  ASSERT_EQ(linhas.size(), 3u);
  EXPECT_EQ(linhas.back(), "Não ha Lotes para importar");
  EXPECT_FALSE(est.controles.BotaoHabilitado(Botao::btnImportaweb));
}

TEST_F(ConsultaLotes, NumerosDosMapasNaoSaoApagados) {
  InsereLoteComPedido({.cod = 3});
  Inicia();
  // Map numbers typed before the lookup (45 and 7) must come through it unchanged.
  est.controles.DefineMapa(1, 45);
  est.controles.DefineMapa(2, 7);
  btnBuscaLote1Click(est.Ctx());
  EXPECT_EQ(est.controles.Mapa(1), 45);
  EXPECT_EQ(est.controles.Mapa(2), 7);
}

TEST_F(ConsultaLotes, ConexaoQueFalhaMantemOEstado) {
  InsereLoteComPedido({.cod = 8, .mapas = 2, .rotas = "1/2/"});
  Inicia();
  btnBuscaLote1Click(est.Ctx());
  ASSERT_EQ(E().loteAtual, 8);
  // After a good lookup of batch 8, the connection is pointed at a database that does not exist,
  // so the second click fails on connecting.
  est.R().ConfiguraUC("banco_que_nao_existe");
  // Clearing the messages here means only the failed lookup's message is counted.
  est.porta.mensagens.clear();
  btnBuscaLote1Click(est.Ctx());

  // The failure keeps everything the first lookup set: batch 8, two maps, route 2 and its visible
  // edit, and the enabled import button. Only the grid is unbound.
  EXPECT_EQ(E().loteAtual, 8);
  EXPECT_EQ(E().numeroMapas, 2);
  EXPECT_EQ(E().sMapa2, "2");
  EXPECT_TRUE(Mapa(2).visivel);
  EXPECT_FALSE(est.controles.gradeLigada);
  EXPECT_TRUE(est.controles.BotaoHabilitado(Botao::btnImportaweb));
  ASSERT_EQ(est.porta.mensagens.size(), 1u);
  // What the person can act on first, the server's words after it.
  const std::string instavel = "Conexão da Internet instavel\r\r";
  // `rfind(x, 0) == 0` checks that the message starts with `x`.
  ASSERT_EQ(est.porta.mensagens[0].rfind(instavel, 0), 0u) << est.porta.mensagens[0];
  const std::string erro = est.porta.mensagens[0].substr(instavel.size());
  EXPECT_NE(erro.find("banco_que_nao_existe"), std::string::npos) << erro;
  // The journal block is a dashed opener, the server's error, the data path, the same advice, and
  // a dashed closer.
  const std::vector<std::string> esperado = {"-------------------- ",
                                             " Erro: " + erro,
                                             " Path: " + est.dados.Texto(),
                                             " ",
                                             " Conexão da Internet instavel",
                                             " ",
                                             "---------- "};
  EXPECT_EQ(est.R().interacao.Linhas(), esperado) << Diario();
}

TEST_F(ConsultaLotes, PartidaOnlineConsultaComoOBotao) {
  InsereLoteComPedido({.cod = 4, .mapas = 1, .rotas = "3/"});
  // Starting online runs the same lookup the button does, so batch 4 becomes current without a
  // click.
  est.Inicia(true);
  EXPECT_EQ(E().loteAtual, 4);
  EXPECT_EQ(E().sMapa1, "3");
  EXPECT_TRUE(est.controles.gradeVisivel);
  EXPECT_TRUE(est.controles.BotaoHabilitado(Botao::btnImportaweb));
  // The online start-up also leaves aSIPEDW and aSIIPEDW held exclusively.
  EXPECT_TRUE(est.R().aSIPEDW.Exclusiva());
  EXPECT_TRUE(est.R().aSIIPEDW.Exclusiva());
}

TEST_F(ConsultaLotes, PartidaOfflineNaoConsulta) {
  est.InsereLote({.cod = 4});
  // An offline start-up never looks up batches, so the pending batch 4 stays unseen and the grid
  // stays hidden.
  est.Inicia(false);
  EXPECT_EQ(E().loteAtual, 0);
  EXPECT_FALSE(est.controles.gradeVisivel);
  EXPECT_FALSE(est.controles.BotaoHabilitado(Botao::btnImportaweb));
}

TEST_F(ConsultaLotes, MapaCadastradoOuNao) {
  Inicia();
  // SIMAPA holds 000000 to 000005 (and a deleted one).
  EXPECT_FALSE(ChecaMapaCadastrado(est.Ctx(), 1));
  EXPECT_TRUE(est.porta.mensagens.empty());
  // Map 12 is looked up as '000012', which is absent, so the result is true and the message goes
  // out as both a plain message and an error message.
  EXPECT_TRUE(ChecaMapaCadastrado(est.Ctx(), 12));
  EXPECT_EQ(est.porta.mensagens, std::vector<std::string>{"Mapa não cadatrado"});
  EXPECT_EQ(est.porta.mensagensErro, est.porta.mensagens);
}

TEST_F(ConsultaLotes, SemTabelaDeMapasAEntradaEhAceita) {
  Inicia();
  // With the map table file removed, the count query fails, and the entry is accepted with no
  // message box.
  std::filesystem::remove(est.dados.Caminho() / "SIMAPA.dbf");
  // The journal is cleared so that the only line checked is the failed query's, which ends with
  // the SQL it ran.
  est.R().interacao.Limpa();
  EXPECT_FALSE(ChecaMapaCadastrado(est.Ctx(), 12));
  EXPECT_TRUE(est.porta.mensagens.empty());
  const auto& linhas = est.R().interacao.Linhas();
  ASSERT_EQ(linhas.size(), 1u);
  const std::string sufixo =
      "\r Sql:select count(codigo_map) as codigo from simapa where codigo_map='000012'";
  ASSERT_GT(linhas[0].size(), sufixo.size());
  EXPECT_EQ(linhas[0].substr(linhas[0].size() - sufixo.size()), sufixo);
}

}  // namespace
}  // namespace kv::headoffice
