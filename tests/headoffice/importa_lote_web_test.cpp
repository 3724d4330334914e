// The web batch import at the head office: staging, DAV mode with its
// numbering, client and map rules, the count check, the log file, and a
// retried import after a failure part-way.
#include "headoffice/importa_lote_web.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <map>
#include <set>
#include <thread>

#include "apoio/erp_fixture.h"
#include "apoio/processo_filho.h"
#include "estacao_empresa.h"
#include "headoffice/grava_davs_importados.h"
#include "headoffice/proxima_chave.h"

namespace kv::headoffice {
namespace {

using teste::EstacaoEmpresa;
using teste::ItemWeb;
using teste::Junta;
using teste::LoteWeb;
using teste::PedidoWeb;
using teste::Registro;

bool Contem(const std::vector<std::string>& linhas, const std::string& linha) {
  return std::find(linhas.begin(), linhas.end(), linha) != linhas.end();
}

// Each order gets the map typed in the edit labelled with its route.
TEST(MapaDoPedido, RegraPorNumeroDeMapas) {
  const std::optional<std::int32_t> mapas[3] = {45, 46, std::nullopt};
  struct Caso {
    std::int32_t numeroMapas;
    std::int64_t mapaPedido;
    const char* rotas[3];  // sMapa1..3, the edits' labels
    std::optional<std::string> esperado;
  };
  const Caso casos[] = {
      {1, 3, {"1", "", ""}, "000045"},
      {3, 1, {"1", "2", "3"}, "000045"},
      {3, 2, {"1", "2", "3"}, "000046"},
      {3, 3, {"1", "2", "3"}, "000000"},  // an empty edit counts as 0
      {3, 5, {"1", "2", "3"}, std::nullopt},
      {3, 0, {"1", "2", "3"}, std::nullopt},
      // Routes 2, 3 and 4 (4 counts a map but has no route text): the edits
      // read 2 and 3, and route 4 is named by none.
      {3, 2, {"2", "3", ""}, "000045"},
      {3, 3, {"2", "3", ""}, "000046"},
      {3, 4, {"2", "3", ""}, std::nullopt},
      {3, 3, {"1", "3", ""}, "000046"},
      {2, 2, {"2", "", ""}, "000045"},  // route 1 text 2: orders on map 2 get map 1
      {2, 1, {"2", "", ""}, "000046"},  //   ... all others map 2
      {2, 3, {"2", "", ""}, "000046"},
      {4, 1, {"1", "", ""}, "000045"},
      {2, 1, {"", "", ""}, "000046"},
      {0, 5, {"", "", ""}, "000005"},  // no map asked: the order keeps its route
  };
  for (const Caso& c : casos) {
    EstadoPrograma lote;
    lote.numeroMapas = c.numeroMapas;
    lote.sMapa1 = c.rotas[0];
    lote.sMapa2 = c.rotas[1];
    lote.sMapa3 = c.rotas[2];
    EXPECT_EQ(MapaDoPedido(lote, c.mapaPedido, mapas), c.esperado)
        << c.numeroMapas << " " << c.mapaPedido << " " << c.rotas[0] << c.rotas[1] << c.rotas[2];
  }
}

class ImportaLote : public ::testing::Test {
 protected:
  ImportaLote() { est.InsereVendedorWeb(1, "RAIMUNDO"); }

  void Inicia() {
    est.Inicia(false);
    est.porta.mensagens.clear();
    est.porta.mensagensErro.clear();
  }
  void Importa() {
    est.porta.mensagens.clear();
    est.porta.mensagensErro.clear();
    btnImportaweb1Click(est.Ctx(), {3, std::chrono::milliseconds(10)});
  }
  std::vector<std::string> Diario() { return est.R().interacao.Linhas(); }
  std::string StImportado(int lote) {
    return est.web.Valor("select ST_IMPORTADO from LOTE where COD_LOTE=" + std::to_string(lote))
        .value_or("NULL");
  }
  std::vector<Registro> DAVsDoLote(int lote) {
    return est.Registros("SIPVENDA", "LOTE_WEB", std::to_string(lote));
  }
  // STATUS_PVE of the staged orders (the program holds SIPEDW exclusively).
  std::vector<std::string> SituacaoStaging() {
    std::vector<std::string> s;
    xbase::Tabela& w = est.R().aSIPEDW;
    for (w.Primeiro(); !w.Fim(); w.Proximo()) s.push_back(w.Texto("STATUS_PVE"));
    return s;
  }
  std::filesystem::path Log(int lote) {
    char nome[64];
    std::snprintf(nome, sizeof nome, "Lote_%08d_2013_03_1407.txt", lote);
    return est.dados.Caminho() / "lote" / nome;
  }

  // The batch of three orders: 501 with two items, 502 without, 503 with one.
  void LoteDeTres(int lote, int anunciados = 3) {
    est.InsereLote({.cod = lote, .pedidos = anunciados, .produtos = 3, .mapas = 1, .rotas = "1/"});
    est.InserePedido({.lote = lote,
                      .dav = 501,
                      .cliente = 3,
                      .total = "25.50",
                      .desconto = "1.25",
                      .data = "2013-02-28",
                      .obs = "ENTREGAR CEDO",
                      .mapa = 1});
    est.InserePedido({.lote = lote, .dav = 502, .cliente = 999, .total = "0.00", .mapa = 1});
    est.InserePedido({.lote = lote, .dav = 503, .cliente = 7, .total = "5.49", .mapa = 1});
    est.InsereItem({.lote = lote,
                    .dav = 501,
                    .produto = 3,
                    .qtde = "2.000",
                    .unitario = "10.000",
                    .vendido = "10.000",
                    .desconto = "0.00"});
    est.InsereItem({.lote = lote,
                    .dav = 503,
                    .produto = 16,
                    .qtde = "3.000",
                    .unitario = "1.999",
                    .vendido = "1.999",
                    .desconto = "0.50"});
    est.InsereItem({.lote = lote,
                    .dav = 501,
                    .produto = 42,
                    .qtde = "1.500",
                    .unitario = "4.000",
                    .vendido = "3.500",
                    .desconto = "0.25"});
  }

  EstacaoEmpresa est;
};

TEST_F(ImportaLote, LoteDeTresPedidosViraTresDAVs) {
  LoteDeTres(37);
  // Document type 007 (client 7's) charged.
  est.DefineCampo("SIRBDOC", "CODIGO_DOC", "007", "IMPCOB", "S");
  Inicia();
  est.controles.DefineMapa(1, 45);
  Importa();
  const auto diario = Diario();
  SCOPED_TRACE(Junta(diario));

  const auto davs = DAVsDoLote(37);
  ASSERT_EQ(davs.size(), 3u);
  // SICHAVES U_PVVEN was 143.
  EXPECT_EQ(davs[0].at("CODIGO_PVE"), "000144");
  EXPECT_EQ(davs[1].at("CODIGO_PVE"), "000145");
  EXPECT_EQ(davs[2].at("CODIGO_PVE"), "000146");
  EXPECT_EQ(est.Registros("SICHAVES")[0].at("U_PVVEN"), "146");
  for (const auto& d : davs) EXPECT_EQ(d.at("MAPA_PVE"), "000045");
  EXPECT_EQ(davs[0].at("REF_PVE"), "000501");
  EXPECT_EQ(davs[0].at("CDCLI_PVE"), "    3");
  EXPECT_EQ(davs[0].at("CDCPG_PVE"), "00007");
  EXPECT_EQ(davs[0].at("VRTOT_PVE"), "25,5");
  EXPECT_EQ(davs[0].at("VRDES_PVE"), "1,25");
  EXPECT_EQ(davs[0].at("COD_TM_PVE"), "0001");
  EXPECT_EQ(davs[0].at("COD_VE_PVE"), "00016");
  EXPECT_EQ(davs[0].at("DATA_PVE"), "28/02/2013");
  EXPECT_EQ(davs[0].at("OBS_PVE"), "ENTREGAR CEDO");
  // Client 3: document type 001, charged.
  EXPECT_EQ(davs[0].at("CODDOC_PVE"), "001");
  EXPECT_EQ(davs[0].at("TP_COBRAN"), "S");
  // Client 999 is missing: written all the same, not charged, no document.
  EXPECT_EQ(davs[1].at("CODDOC_PVE"), "");
  EXPECT_EQ(davs[1].at("TP_COBRAN"), "N");
  EXPECT_TRUE(Contem(diario, "Cliente não encontrado:  999"));
  // Client 7: tp_doc 7, document type 007 with IMPCOB S.
  EXPECT_EQ(davs[2].at("CODDOC_PVE"), "007");
  EXPECT_EQ(davs[2].at("TP_COBRAN"), "S");

  const auto itens = est.Registros("SIITPVEN", "LOTE_WEB", "37");
  ASSERT_EQ(itens.size(), 3u);
  EXPECT_EQ(itens[0].at("CODIGO_ITP"), "000144");
  EXPECT_EQ(itens[0].at("CODPRO_ITP"), "    3");
  EXPECT_EQ(itens[1].at("CODIGO_ITP"), "000144");
  EXPECT_EQ(itens[1].at("QTDE_ITP"), "1,5");
  EXPECT_EQ(itens[1].at("VALOR_ITP"), "4");
  EXPECT_EQ(itens[1].at("PRVEN_ITP"), "3,5");
  EXPECT_EQ(itens[1].at("DESC_ITP"), "0,25");
  EXPECT_EQ(itens[2].at("CODIGO_ITP"), "000146");
  EXPECT_EQ(itens[2].at("CODPRO_ITP"), "   16");

  EXPECT_EQ(SituacaoStaging(), (std::vector<std::string>{"G", "G", "G"}));
  EXPECT_EQ(StImportado(37), "S");
  EXPECT_TRUE(est.porta.mensagens.empty()) << Junta(est.porta.mensagens);
  for (const char* linha :
       {"Importado dados WEB Lote:37", "Pedidos:", "Pedidos-Produtos:", "DAV:000501",
        "DAV WEB:000501->000144", "DAV Prod:000144", "DAV WEB:000503->000146", "Sincronizado",
        "Lote Importado:37", "Registros DAV importados:3 ok",
        "Registros DAV-Produtos importados:3 ok"}) {
    EXPECT_TRUE(Contem(diario, linha)) << linha;
  }

  // The log holds the journal up to "Tempo Gasto:", without its own name.
  std::ifstream log(Log(37), std::ios::binary);
  ASSERT_TRUE(log) << Log(37);
  std::string texto((std::istreambuf_iterator<char>(log)), {});
  EXPECT_EQ(texto.rfind("Importado dados WEB Lote:37\r\n", 0), 0u) << texto;
  const auto ultima = texto.rfind("Tempo Gasto:");
  ASSERT_NE(ultima, std::string::npos);
  EXPECT_EQ(texto.find("\r\n", ultima), texto.size() - 2);
  // The closing lookup finds nothing left.
  EXPECT_EQ(est.R().estado.loteAtual, 0);
}

TEST_F(ImportaLote, ContagemAnunciadaDiferenteAvisaEMarcaMesmoAssim) {
  LoteDeTres(38, 4);
  Inicia();
  est.controles.DefineMapa(1, 45);
  Importa();
  const auto diario = Diario();
  EXPECT_TRUE(Contem(diario, "Registros DAV importados:3 Diferença Web:4")) << Junta(diario);
  EXPECT_TRUE(Contem(diario, "Registros DAV-Produtos importados:3 ok")) << Junta(diario);
  EXPECT_EQ(est.porta.mensagens, std::vector<std::string>{"Diferença na importação"});
  EXPECT_EQ(StImportado(38), "S");
}

// A batch without order headers stays pending but holds up nobody: the
// import passes over it, says so, and imports the batch behind it.
TEST_F(ImportaLote, LoteSemPedidosNaoSeguraOsSeguintes) {
  est.InsereLote({.cod = 39, .pedidos = 2, .produtos = 2});
  est.InsereLote({.cod = 40, .pedidos = 1, .produtos = 0});
  est.InserePedido({.lote = 40, .dav = 900});
  Inicia();
  est.controles.DefineMapa(1, 45);
  Importa();
  auto diario = Diario();
  EXPECT_TRUE(Contem(diario, "Lote Importado:40")) << Junta(diario);
  EXPECT_EQ(StImportado(40), "S");
  EXPECT_EQ(DAVsDoLote(40).size(), 1u);
  EXPECT_EQ(StImportado(39), "");
  EXPECT_TRUE(Contem(diario, "Lote: 39 não tem DAV para importar")) << Junta(diario);
  EXPECT_TRUE(est.porta.mensagens.empty()) << Junta(est.porta.mensagens);

  // Nothing else to import: 39 is named again, and left.
  Importa();
  diario = Diario();
  EXPECT_TRUE(Contem(diario, "Não ha Lote para ser importado")) << Junta(diario);
  EXPECT_TRUE(Contem(diario, "Lote: 39 não tem DAV para importar")) << Junta(diario);
  EXPECT_EQ(est.R().estado.loteAtual, 0);
}

// Every DAV on a route that counts no map (5 and above): no map is asked
// for, and each DAV keeps the route it was staged with.
TEST_F(ImportaLote, LoteSemMapasImportaComARotaDeCadaDAV) {
  est.InsereLote({.cod = 40, .pedidos = 2, .produtos = 0, .mapas = 0, .rotas = ""});
  est.InserePedido({.lote = 40, .dav = 901, .mapa = 5});
  est.InserePedido({.lote = 40, .dav = 902, .mapa = 7});
  Inicia();
  Importa();
  const auto diario = Diario();
  EXPECT_TRUE(est.porta.mensagens.empty()) << Junta(est.porta.mensagens);
  EXPECT_TRUE(Contem(diario, "Lote Importado:40")) << Junta(diario);
  EXPECT_EQ(StImportado(40), "S");
  const auto davs = DAVsDoLote(40);
  ASSERT_EQ(davs.size(), 2u);
  EXPECT_EQ(davs[0].at("MAPA_PVE"), "000005");
  EXPECT_EQ(davs[1].at("MAPA_PVE"), "000007");
}

TEST_F(ImportaLote, SemLotePendente) {
  Inicia();
  Importa();
  EXPECT_EQ(Diario(), (std::vector<std::string>{"", "Não ha Lote para ser importado", "",
                                                "Tempo Gasto:00:00:01"}));
  EXPECT_FALSE(std::filesystem::exists(est.dados.Caminho() / "lote"));
}

// Routes 2, 3 and 4: the edits are labelled 2 and 3 (route 4 has no route
// text), and each DAV gets the map typed under its own route.
TEST_F(ImportaLote, CadaRotaRecebeOMapaDigitadoParaEla) {
  est.InsereLote({.cod = 37, .pedidos = 3, .produtos = 0, .mapas = 3, .rotas = "2/3/"});
  est.InserePedido({.lote = 37, .dav = 902, .mapa = 2});
  est.InserePedido({.lote = 37, .dav = 903, .mapa = 3});
  est.InserePedido({.lote = 37, .dav = 904, .mapa = 4});
  Inicia();
  Importa();  // the lookup labels the edits; no maps typed yet
  EXPECT_EQ(est.controles.mapas.at(0).rotulo, "Informe o No do Mapa/Rota 2:");
  EXPECT_EQ(est.controles.mapas.at(1).rotulo, "Informe o No do Mapa/Rota 3:");
  est.controles.DefineMapa(1, 2);
  est.controles.DefineMapa(2, 3);
  est.controles.DefineMapa(3, 4);
  Importa();
  const auto davs = DAVsDoLote(37);
  ASSERT_EQ(davs.size(), 3u) << Junta(Diario());
  std::map<std::string, std::string> mapaPorDAV;
  for (const auto& d : davs) mapaPorDAV[d.at("REF_PVE")] = d.at("MAPA_PVE");
  EXPECT_EQ(mapaPorDAV, (std::map<std::string, std::string>{
                            {"000902", "000002"}, {"000903", "000003"}, {"000904", ""}}));
}

TEST_F(ImportaLote, NumerosDeMapaQueFaltam) {
  struct Caso {
    std::int32_t mapas;
    std::optional<std::int32_t> m1, m2, m3;
    std::string mensagem;
  };
  const Caso casos[] = {
      {1, std::nullopt, 5, 5, "Favor informa o No do Mapa 1"},
      {1, 0, std::nullopt, std::nullopt, "Favor informa o No do Mapa 1"},
      {2, 45, std::nullopt, std::nullopt, "Favor informa o No do Mapa 2"},
      {3, 45, 46, 0, "Favor informa o No do Mapa 3"},
  };
  est.InsereLote({.cod = 40, .pedidos = 1, .produtos = 0});
  est.InserePedido({.lote = 40, .dav = 900});
  Inicia();
  for (const Caso& c : casos) {
    SCOPED_TRACE(c.mensagem);
    est.web.Administra("update LOTE set NO_MAPA=" + std::to_string(c.mapas));
    est.controles.DefineMapa(1, c.m1);
    est.controles.DefineMapa(2, c.m2);
    est.controles.DefineMapa(3, c.m3);
    Importa();
    EXPECT_EQ(est.porta.mensagens, std::vector<std::string>{c.mensagem});
    EXPECT_EQ(est.porta.mensagensErro, est.porta.mensagens);
    EXPECT_TRUE(Diario().empty()) << Junta(Diario());
    EXPECT_EQ(StImportado(40), "");
    EXPECT_TRUE(DAVsDoLote(40).empty());
    EXPECT_FALSE(std::filesystem::exists(est.dados.Caminho() / "lote"));
  }
}

TEST_F(ImportaLote, ModoColetasNaoPedeMapas) {
  est.DefineCampoPrimeiro("DADOSSIS", "TIPOFAT", "SIFAT049");
  est.InsereLote({.cod = 141, .pedidos = 1, .produtos = 0, .mapas = 1});
  est.InserePedido({.lote = 141, .dav = 900});
  Inicia();
  Importa();
  const auto diario = Diario();
  SCOPED_TRACE(Junta(diario) + Junta(est.porta.mensagens));
  for (const auto& m : est.porta.mensagens)
    EXPECT_EQ(m.find("Favor informa"), std::string::npos) << m;
  EXPECT_TRUE(Contem(diario, "Importado dados WEB Lote:141")) << Junta(diario);
  EXPECT_TRUE(Contem(diario, "Lote Importado:141")) << Junta(diario);
  EXPECT_TRUE(DAVsDoLote(141).empty());
  // No shop-floor database configured here: the collections were not
  // written, so the batch stays pending.
  EXPECT_EQ(StImportado(141), "");
}

TEST_F(ImportaLote, NumeroDeDAVMaiorQueOCampoNaoEhCortado) {
  est.DefineCampoPrimeiro("SICHAVES", "U_PVVEN", "999999");
  Inicia();
  EXPECT_EQ(ProximaChave(est.Ctx(), "U_PVVEN"), 1000000);
  EXPECT_EQ(est.Registros("SICHAVES")[0].at("U_PVVEN"), "1000000");

  est.DefineCampoPrimeiro("SICHAVES", "U_PVVEN", "999999");
  LoteDeTres(142);
  est.controles.DefineMapa(1, 45);
  Importa();
  const auto diario = Diario();
  SCOPED_TRACE(Junta(diario));
  EXPECT_TRUE(Contem(diario, "DAV WEB:000501->1000000"));
  // Cut to six characters it would be DAV 100000: refused instead.
  EXPECT_TRUE(DAVsDoLote(142).empty());
  EXPECT_EQ(est.Registros("SIPVENDA", "CODIGO_PVE", "100000").size(), 0u);
  ASSERT_EQ(est.porta.mensagens.size(), 2u);
  EXPECT_NE(est.porta.mensagens[0].find("1000000"), std::string::npos);
  EXPECT_EQ(est.porta.mensagens[1], "Erros na importação");
  EXPECT_EQ(StImportado(142), "");
  EXPECT_EQ(SituacaoStaging(), (std::vector<std::string>{"1", "", ""}));
}

// An order written by an earlier attempt is not written again: the import
// that failed part-way is completed by the next one, without duplicates.
TEST_F(ImportaLote, ImportarDeNovoCompletaOLoteSemDuplicar) {
  // The second DAV number does not fit SIPVENDA: the first DAV is written,
  // the second fails, the batch stays pending.
  est.DefineCampoPrimeiro("SICHAVES", "U_PVVEN", "999998");
  LoteDeTres(143);
  Inicia();
  est.controles.DefineMapa(1, 45);
  Importa();
  ASSERT_EQ(StImportado(143), "") << Junta(Diario());
  EXPECT_EQ(SituacaoStaging(), (std::vector<std::string>{"G", "1", ""}));
  ASSERT_EQ(DAVsDoLote(143).size(), 1u);
  EXPECT_EQ(DAVsDoLote(143)[0].at("CODIGO_PVE"), "999999");
  EXPECT_EQ(est.Registros("SIITPVEN", "CODIGO_ITP", "999999").size(), 2u);
  EXPECT_TRUE(Contem(
      Diario(),
      "Erro:O código 1000000 não cabe no campo CODIGO_PVE (6 caracteres) da tabela SIPVENDA"))
      << Junta(Diario());

  // The counter is put right and the batch imported again.
  est.DefineCampoPrimeiro("SICHAVES", "U_PVVEN", "200");
  Importa();
  const auto diario = Diario();
  SCOPED_TRACE(Junta(diario));
  EXPECT_TRUE(
      Contem(diario, "DAV WEB:000501 já gravado no DAV:999999 pelo Lote:143, não gravado de novo"));
  const auto davs = DAVsDoLote(143);
  ASSERT_EQ(davs.size(), 3u);
  EXPECT_EQ(davs[0].at("REF_PVE"), "000501");
  EXPECT_EQ(davs[1].at("CODIGO_PVE"), "000201");
  EXPECT_EQ(davs[1].at("REF_PVE"), "000502");
  EXPECT_EQ(davs[2].at("CODIGO_PVE"), "000202");
  EXPECT_EQ(davs[2].at("REF_PVE"), "000503");
  EXPECT_EQ(est.Registros("SIITPVEN", "LOTE_WEB", "143").size(), 3u);
  EXPECT_EQ(est.Registros("SIITPVEN", "CODIGO_ITP", "999999").size(), 2u);
  EXPECT_EQ(SituacaoStaging(), (std::vector<std::string>{"G", "G", "G"}));
  EXPECT_EQ(StImportado(143), "S");
  EXPECT_TRUE(Contem(diario, "Registros DAV importados:3 ok"));
}

// SIPVENDA is the ERP's own table: a DAV of it whose LOTE_WEB is damaged
// cannot hold the import back (the search for DAVs already written passes
// over it and says so); the batch is imported, without errors.
TEST_F(ImportaLote, DAVDoErpComLoteWebDanificadoNaoSeguraAImportacao) {
  const std::pair<const char*, const char*> danificados[] = {
      {"000101", "AB12"}, {"000102", "nan"}, {"000103", "1e+300"}};
  for (const auto& [dav, bytes] : danificados) {
    teste::GravaBytesNoCampo(est.dados.Caminho(), "SIPVENDA", "CODIGO_PVE", dav, 1, "LOTE_WEB",
                             bytes);
  }
  LoteDeTres(144);
  Inicia();
  est.controles.DefineMapa(1, 45);
  const int erros = est.R().interacao.ErrosRelatados();
  Importa();
  const auto diario = Diario();
  SCOPED_TRACE(Junta(diario));
  EXPECT_EQ(StImportado(144), "S");
  // Counted by the stored bytes: the damaged DAVs do not read.
  std::size_t davs = 0;
  xbase::Ambiente a = est.AmbienteErp();
  xbase::Tabela t(a);
  t.DefineNome("SIPVENDA");
  t.Abre();
  for (t.Primeiro(); !t.Fim(); t.Proximo()) davs += t.TextoBruto("LOTE_WEB") == "144";
  EXPECT_EQ(davs, 3u);
  EXPECT_EQ(est.R().interacao.ErrosRelatados(), erros);
  EXPECT_TRUE(est.porta.mensagens.empty()) << Junta(est.porta.mensagens);
  for (const auto& [dav, bytes] : danificados) {
    EXPECT_TRUE(std::any_of(diario.begin(), diario.end(), [&](const std::string& l) {
      return l.starts_with(std::string("DAV:") + dav +
                           " não conferido entre os DAVs já gravados: ") &&
             l.find("LOTE_WEB") != std::string::npos && l.find(bytes) != std::string::npos;
    })) << dav;
  }
}

// A text the ERP field cannot take as it is goes in as xBase writes it,
// and the journal says so once, naming the staging table, field and record.
// Another station holds the batch's row longer than the import may wait
// (two seconds here): the import marks the batch again, in a new web
// transaction, once the row is free. Its DAVs are written once.
TEST(ImportaLoteConflito, LinhaDoLoteSeguradaPorOutraEstacaoEhMarcadaDeNovo) {
  EstacaoEmpresa est("[WEB]\nTEMPO_LIMITE=3\n");
  est.InsereVendedorWeb(1, "RAIMUNDO");
  est.InsereLote({.cod = 41, .pedidos = 1, .produtos = 1});
  est.InserePedido({.lote = 41, .dav = 700});
  est.InsereItem({.lote = 41, .dav = 700});
  est.Inicia(false);
  est.controles.DefineMapa(1, 45);
  sql::ConexaoWeb outra(est.web.Configuracao());
  outra.IniciaTransacao();
  outra.Executa("select * from LOTE where COD_LOTE = 41 for update");
  std::thread libera([&] {
    // Past the import's wait, with room for a busy server to notice it.
    if (est.web.EsperaSessoesBloqueadas(1)) std::this_thread::sleep_for(std::chrono::seconds(3));
    outra.Desfaz();
  });
  est.porta.mensagens.clear();
  btnImportaweb1Click(est.Ctx(), {3, std::chrono::milliseconds(10)});
  libera.join();

  const auto diario = est.R().interacao.Linhas();
  SCOPED_TRACE(Junta(diario));
  EXPECT_TRUE(Contem(diario,
                     "Conflito no banco web (Lock wait timeout exceeded; try restarting "
                     "transaction), tentando de novo (2 de 5)"));
  EXPECT_TRUE(Contem(diario, "Lote Importado:41"));
  EXPECT_EQ(est.web.Valor("select ST_IMPORTADO from LOTE where COD_LOTE=41"), "S");
  const auto davs = est.Registros("SIPVENDA", "REF_PVE", "000700");
  ASSERT_EQ(davs.size(), 1u);
  EXPECT_EQ(est.Registros("SIITPVEN", "CODIGO_ITP", davs[0].at("CODIGO_PVE")).size(), 1u);
  EXPECT_TRUE(est.porta.mensagens.empty()) << Junta(est.porta.mensagens);
  EXPECT_EQ(est.R().interacao.ErrosRelatados(), 0);
}

TEST_F(ImportaLote, TextoForaDoCodePageEhDitoNoDiario) {
  est.InsereLote({.cod = 160, .pedidos = 1, .produtos = 0, .mapas = 1, .rotas = "1/"});
  est.InserePedido({.lote = 160, .dav = 501, .cliente = 3, .obs = "ENTREGAR ✓ CEDO", .mapa = 1});
  Inicia();
  est.controles.DefineMapa(1, 45);
  Importa();
  const auto diario = Diario();
  std::vector<std::string> avisos;
  for (const auto& l : diario) {
    if (l.starts_with("Texto alterado ")) avisos.push_back(l);
  }
  EXPECT_EQ(avisos,
            (std::vector<std::string>{"Texto alterado na tabela SIPEDW, campo OBS_PVE, registro 1: "
                                      "caracteres fora da página de código gravados como ?"}))
      << Junta(diario);
  ASSERT_EQ(DAVsDoLote(160).size(), 1u);
  EXPECT_EQ(DAVsDoLote(160)[0].at("OBS_PVE"), "ENTREGAR ? CEDO");
  EXPECT_EQ(StImportado(160), "S");
}

// A web row that cannot be staged loses no order: its DAV is named and
// held back whole, the others are written, the batch stays pending, and
// once the row is put right the next import writes the rest, no DAV twice.
TEST_F(ImportaLote, LinhaQueNaoEntraNoStagingDeixaOLotePendenteAteACorrecao) {
  struct Caso {
    const char* nome;
    const char* estraga;  // a code wider than its ERP field
    const char* corrige;
    const char* retido;
    std::size_t itensAntes;  // SIITPVEN rows of the batch after the first import
  };
  const Caso casos[] = {
      {"cabeçalho", "update pedidos set cod_cli=123456 where no_dav=502",
       "update pedidos set cod_cli=999 where no_dav=502", "000502", 3},
      {"item", "update pedprod set codpro_ped=999999 where no_dav=503",
       "update pedprod set codpro_ped=16 where no_dav=503", "000503", 2},
  };
  int lote = 150;
  for (const Caso& caso : casos) {
    SCOPED_TRACE(caso.nome);
    ++lote;
    LoteDeTres(lote);
    est.web.Administra(caso.estraga);
    Inicia();
    est.controles.DefineMapa(1, 45);
    int erros = est.R().interacao.ErrosRelatados();
    Importa();
    auto diario = Diario();
    EXPECT_EQ(StImportado(lote), "") << Junta(diario);
    EXPECT_TRUE(Contem(diario, std::string("DAV:") + caso.retido +
                                   " não importado: corrija-o na web e importe o Lote de novo"))
        << Junta(diario);
    EXPECT_TRUE(Contem(diario, "Lote:" + std::to_string(lote) +
                                   " continua pendente: nem todos os DAVs puderam ser importados"));
    EXPECT_FALSE(Contem(diario, "Lote Importado:" + std::to_string(lote)));
    EXPECT_GE(est.R().interacao.ErrosRelatados() - erros, 2);
    std::set<std::string> gravados;
    for (const auto& d : DAVsDoLote(lote)) gravados.insert(d.at("REF_PVE"));
    std::set<std::string> esperados{"000501", "000502", "000503"};
    esperados.erase(caso.retido);
    EXPECT_EQ(gravados, esperados);
    EXPECT_EQ(est.Registros("SIITPVEN", "LOTE_WEB", std::to_string(lote)).size(), caso.itensAntes);

    est.web.Administra(caso.corrige);
    erros = est.R().interacao.ErrosRelatados();
    Importa();
    diario = Diario();
    SCOPED_TRACE(Junta(diario));
    EXPECT_EQ(StImportado(lote), "S");
    gravados.clear();
    for (const auto& d : DAVsDoLote(lote)) gravados.insert(d.at("REF_PVE"));
    EXPECT_EQ(DAVsDoLote(lote).size(), 3u);
    EXPECT_EQ(gravados, (std::set<std::string>{"000501", "000502", "000503"}));
    EXPECT_EQ(est.Registros("SIITPVEN", "LOTE_WEB", std::to_string(lote)).size(), 3u);
    EXPECT_TRUE(Contem(diario, "Registros DAV importados:3 ok"));
    EXPECT_TRUE(Contem(diario, "Lote Importado:" + std::to_string(lote)));
    EXPECT_EQ(est.R().interacao.ErrosRelatados(), erros);
  }
}

#if defined(KV_KVDBF) && !defined(_WIN32)

class ChaveBloqueada : public ImportaLote {
 protected:
  ChaveBloqueada()
      : outro({KV_KVDBF, "--codepage", "850", "lock",
               (est.dados.Caminho() / "SICHAVES.dbf").string(), "1", "120"}) {
    EXPECT_TRUE(outro.EsperaLinha("LOCKED")) << outro.Erros();
  }
  teste::ProcessoFilho outro;
};

TEST_F(ChaveBloqueada, ComPessoaAMensagemVoltaAteOContadorSerLiberado) {
  Inicia();
  est.porta.pessoa = true;
  struct Pessoa {
    teste::ProcessoFilho* outro;
    int vistas = 0;
  } pessoa{&outro};
  est.porta.contexto = &pessoa;
  est.porta.aoMostrar = [](void* ctx, const std::string&) {
    auto* p = static_cast<Pessoa*>(ctx);
    if (++p->vistas == 3) p->outro->Encerra();  // the other user lets go
  };
  EXPECT_EQ(ProximaChave(est.Ctx(), "U_PVVEN"), 144);
  ASSERT_EQ(est.porta.mensagens.size(), 3u);
  for (const auto& m : est.porta.mensagens) {
    const std::string fim =
        "\r\rProvavelmente outro usuário esta usando o arquivo, tente novamente";
    ASSERT_GT(m.size(), fim.size());
    EXPECT_EQ(m.substr(m.size() - fim.size()), fim);
    EXPECT_NE(m.find("SICHAVES"), std::string::npos) << m;
  }
  EXPECT_FALSE(est.R().aSICHAVES.Aberta());
}

TEST_F(ChaveBloqueada, SemPessoaDesisteDepoisDoLimite) {
  LoteDeTres(144);
  Inicia();
  est.controles.DefineMapa(1, 45);
  Importa();  // three attempts, 10 ms apart
  const auto& m = est.porta.mensagens;
  SCOPED_TRACE(Junta(Diario()));
  ASSERT_EQ(m.size(), 5u) << Junta(m);
  EXPECT_NE(m[2].find("Provavelmente outro usuário esta usando o arquivo"), std::string::npos);
  EXPECT_EQ(m[3],
            "O contador U_PVVEN de SICHAVES continua em uso por outro usuário após 3 tentativas");
  EXPECT_EQ(m[4], "Erros na importação");
  EXPECT_TRUE(DAVsDoLote(144).empty());
  EXPECT_EQ(StImportado(144), "");
  EXPECT_EQ(est.Registros("SICHAVES")[0].at("U_PVVEN"), "143");
}

#endif

}  // namespace
}  // namespace kv::headoffice
