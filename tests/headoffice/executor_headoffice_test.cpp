// The head office's runs through the real program: kvsinc --executa.

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>

#include "apoio/processo_filho.h"
#include "core/texto.h"
#include "estacao_empresa.h"
#include "stores/xbase/tabela.h"

namespace kv {
namespace {

struct Resultado {
  int status = -1;
  std::string saida, erros;
};

// kvsinc --executa `rotina` [opcoes] DIR ADMIN <password> on the station;
// `interrupcao` ("KV_MORRE_EM=ponto", "KV_FALHA_EM=ponto") in its environment.
Resultado Executa(teste::EstacaoEmpresa& est, const std::string& rotina,
                  const std::vector<std::string>& opcoes = {},
                  const std::string& interrupcao = "") {
  std::vector<std::string> args = {"/usr/bin/env"};
  if (!interrupcao.empty()) args.push_back(interrupcao);
  args.insert(args.end(), {KV_KVSINC, "--executa", rotina, "--ini", est.ini.string()});
  args.insert(args.end(), opcoes.begin(), opcoes.end());
  args.insert(args.end(), {est.dados.Texto(), "ADMIN", teste::kSenhaTeste});
  teste::ProcessoFilho p(args);
  const int status = p.Termina();
  return {status, p.Saida(), p.Erros()};
}

TEST(ExecutorHeadoffice, ConsultaLotesImprimeOsLotesPendentes) {
  teste::EstacaoEmpresa est;
  est.InsereVendedorWeb(2, "FELIPE");
  est.InsereLote(
      {.cod = 5, .vendedor = 2, .pedidos = 3, .produtos = 7, .mapas = 2, .rotas = "1/3/"});
  est.InsereLote({.cod = 6, .vendedor = 2, .importado = "S"});
  est.InserePedido({.lote = 5, .dav = 501});
  const Resultado r = Executa(est, "consulta-lotes");
  EXPECT_NE(r.saida.find("Cod.Lote\tCod. Vendedor\tNome Vendedor\tData\tNo Pedidos\tNo Prod. Ped\t"
                         "No Mapa\tNo Rotas\tExportado\n"
                         "5\t2\tFELIPE\t04/03/2013 10:20:30\t3\t7\t2\t1/3/\tS\n"),
            std::string::npos)
      << r.saida << r.erros;
  EXPECT_EQ(r.saida.find("\n6\t"), std::string::npos) << r.saida;
  EXPECT_EQ(r.saida.find("Não ha Lotes para importar"), std::string::npos) << r.saida;
}

TEST(ExecutorHeadoffice, ConsultaLotesSemPendentes) {
  teste::EstacaoEmpresa est;
  const Resultado r = Executa(est, "consulta-lotes");
  EXPECT_NE(r.saida.find("Não ha Lotes para importar\n"), std::string::npos) << r.saida << r.erros;
}

// The road of one order: DAVs exported by a sales-rep station (the real
// program in Vendedor mode) are found and imported at the head office (the
// real program in Empresa mode) with the same values, dates, remarks and
// items.
TEST(ExecutorHeadoffice, DAVsExportadosPeloVendedorChegamIguaisAoERP) {
  teste::EstacaoEmpresa est;
  est.InsereVendedorWeb(1, "RAIMUNDO");

  // The sales-rep station: its own copy of the ERP tables, the same web database.
  teste::PastaTemporaria vendedor;
  vendedor.CopiaFixture("erp-small");
  xbase::Ambiente av = est.AmbienteErp();
  av.diretorio = vendedor.Caminho();
  {
    xbase::Tabela t(av);
    t.DefineNome("DADOSSIS");
    t.Abre();
    t.Primeiro();
    t.Edita();
    t.DefineTexto("BDWEB_PED", est.web.Nome());
    t.Grava();
  }
  const auto iniVendedor = est.config.Caminho() / "vendedor.ini";
  {
    std::ifstream in(est.ini);
    std::string texto((std::istreambuf_iterator<char>(in)), {});
    std::ofstream(iniVendedor) << texto << "\n[GERAL]\nSERVIDOR_DAV=estacao1\n";
  }
  teste::ProcessoFilho exporta({KV_KVSINC, "--executa", "exporta-pedidos", "--ini",
                                iniVendedor.string(), vendedor.Texto(), "VENDEDOR1",
                                teste::kSenhaTeste});
  // DAV 000107 has no items: it is not sent, and the export reports it
  // (0 or 1, whichever status the runner gives a reported error).
  const int saidaExporta = exporta.Termina();
  ASSERT_TRUE(saidaExporta == 0 || saidaExporta == 1) << exporta.Saida() << exporta.Erros();
  ASSERT_NE(exporta.Saida().find("DAV sem itens, não exportado\rRegistro:000107"),
            std::string::npos)
      << exporta.Saida();
  const auto mapas = est.web.Valor("select NO_MAPA from LOTE where COD_LOTE=1");
  ASSERT_TRUE(mapas) << exporta.Saida();

  std::vector<std::string> opcoes;
  for (int k = 1; k <= std::min(3, std::stoi(*mapas)); ++k) {
    opcoes.insert(opcoes.end(), {"--mapa", std::to_string(k)});
  }
  const Resultado r = Executa(est, "importa-lote", opcoes);
  EXPECT_NE(r.saida.find("Sincronizado\n"), std::string::npos) << r.saida;
  // The batch announces the 27 DAVs it carries.
  EXPECT_NE(r.saida.find("Registros DAV importados:27 ok\n"), std::string::npos) << r.saida;
  EXPECT_EQ(r.erros.find("MENSAGEM: Diferença na importação\n"), std::string::npos) << r.erros;
  EXPECT_EQ(est.web.Valor("select ST_IMPORTADO from LOTE where COD_LOTE=1"), "S");

  // Every DAV the web received is now a DAV of the head office, field by field.
  const auto importados = est.Registros("SIPVENDA", "LOTE_WEB", "1");
  const auto pedidos = est.web.Valor("select count(*) from pedidos where no_lote=1");
  ASSERT_EQ(std::to_string(importados.size()), pedidos.value_or("?"));
  ASSERT_FALSE(importados.empty());

  auto registros = [&](const std::string& tabela, const std::string& campo,
                       const std::string& valor) {
    std::vector<teste::Registro> regs;
    xbase::Tabela t(av);
    t.DefineNome(tabela);
    t.Abre();
    for (t.Primeiro(); !t.Fim(); t.Proximo()) {
      if (std::string(SemBrancosDireita(t.Texto(campo))) != valor) continue;
      teste::Registro reg;
      for (const auto& f : t.Estrutura().campos)
        reg[f.nome] = std::string(SemBrancosDireita(t.Texto(f.nome)));
      regs.push_back(std::move(reg));
    }
    return regs;
  };
  for (const auto& dav : importados) {
    SCOPED_TRACE(dav.at("REF_PVE"));
    const auto origem = registros("SIPVENDA", "CODIGO_PVE", dav.at("REF_PVE"));
    ASSERT_EQ(origem.size(), 1u);
    for (const char* campo : {"CDCLI_PVE", "CDCPG_PVE", "VRTOT_PVE", "VRDES_PVE", "COD_TM_PVE",
                              "DATA_PVE", "COD_VE_PVE", "OBS_PVE"}) {
      EXPECT_EQ(dav.at(campo), origem[0].at(campo)) << campo;
    }
    const auto itens = est.Registros("SIITPVEN", "CODIGO_ITP", dav.at("CODIGO_PVE"));
    const auto itensOrigem = registros("SIITPVEN", "CODIGO_ITP", dav.at("REF_PVE"));
    ASSERT_EQ(itens.size(), itensOrigem.size());
    for (size_t i = 0; i < itens.size(); ++i) {
      for (const char* campo : {"CODPRO_ITP", "QTDE_ITP", "VALOR_ITP", "PRVEN_ITP", "DESC_ITP"}) {
        EXPECT_EQ(itens[i].at(campo), itensOrigem[i].at(campo)) << campo << " item " << i;
      }
    }
  }
}

TEST(ExecutorHeadoffice, ImportaLoteSemNumeroDeMapa) {
  teste::EstacaoEmpresa est;
  est.InsereVendedorWeb(1, "RAIMUNDO");
  est.InsereLote({.cod = 9, .pedidos = 1, .mapas = 1});
  est.InserePedido({.lote = 9, .dav = 700});
  const Resultado r = Executa(est, "importa-lote");
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.erros.find("MENSAGEM: Favor informa o No do Mapa 1"), std::string::npos) << r.erros;
  EXPECT_EQ(est.web.Valor("select ST_IMPORTADO from LOTE where COD_LOTE=9"), "");
}

// A --mapa the map register lacks is refused as the window's edit refuses
// it: the message, and no import.
TEST(ExecutorHeadoffice, ImportaLoteComMapaNaoCadastradoNaoImporta) {
  teste::EstacaoEmpresa est;
  est.InsereVendedorWeb(1, "RAIMUNDO");
  est.InsereLote({.cod = 9, .pedidos = 1, .mapas = 1});
  est.InserePedido({.lote = 9, .dav = 700});
  // SIMAPA holds 000000 to 000005.
  Resultado r = Executa(est, "importa-lote", {"--mapa", "12"});
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.erros.find("MENSAGEM: Mapa não cadatrado"), std::string::npos) << r.erros;
  EXPECT_EQ(r.saida.find("Importado dados WEB Lote:9"), std::string::npos) << r.saida;
  EXPECT_EQ(est.web.Valor("select ST_IMPORTADO from LOTE where COD_LOTE=9"), "");

  r = Executa(est, "importa-lote", {"--mapa", "3"});
  EXPECT_EQ(r.erros.find("Mapa não cadatrado"), std::string::npos) << r.erros;
  EXPECT_EQ(est.web.Valor("select ST_IMPORTADO from LOTE where COD_LOTE=9"), "S")
      << r.saida << r.erros;
}

// Batch 3 on the web: DAVs 501 to 503 of rep 1, with two items on 501, one
// on 503 and none on 502, awaiting its import under map 5.
void PreparaLoteDeTresDAVs(teste::EstacaoEmpresa& est) {
  est.DefineCampoPrimeiro("SICHAVES", "U_PVVEN", "0");
  est.InsereVendedorWeb(1, "RAIMUNDO");
  est.InsereLote({.cod = 3, .pedidos = 3, .produtos = 3, .mapas = 1});
  for (int dav : {501, 502, 503}) est.InserePedido({.lote = 3, .dav = dav});
  est.InsereItem({.lote = 3, .dav = 501, .produto = 3});
  est.InsereItem({.lote = 3, .dav = 503, .produto = 16});
  est.InsereItem({.lote = 3, .dav = 501, .produto = 42});
}

// A batch of three orders (501 with two items, 502 without, 503 with one)
// whose import is interrupted at a point where DAVs stand half-written in
// the ERP, which has no transaction: the process killed, or an item that
// fails. The batch must not be marked imported then, and importing it
// again completes every DAV without writing any twice.
TEST(ExecutorHeadoffice, ImportacaoInterrompidaCompletaOsDAVsNaProxima) {
  struct Caso {
    const char* interrupcao;
    std::size_t davsAntes;   // DAVs of the batch after the interrupted run
    std::size_t itensAntes;  // their items
    const char* completado;  // journal line of the retry ("" for none)
  };
  const Caso casos[] = {
      {"KV_MORRE_EM=importa-dav:1", 1, 0,
       "DAV WEB:000501 já gravado no DAV:000001 pelo Lote:3, não gravado de novo; "
       "itens completados: 0 de 2 já gravados"},
      {"KV_MORRE_EM=importa-item:1", 1, 1,
       "DAV WEB:000501 já gravado no DAV:000001 pelo Lote:3, não gravado de novo; "
       "itens completados: 1 de 2 já gravados"},
      {"KV_MORRE_EM=importa-item:3", 3, 3, ""},
      {"KV_FALHA_EM=importa-item:1", 3, 2,
       "DAV WEB:000501 já gravado no DAV:000001 pelo Lote:3, não gravado de novo; "
       "itens completados: 1 de 2 já gravados"},
  };
  for (const Caso& caso : casos) {
    SCOPED_TRACE(caso.interrupcao);
    teste::EstacaoEmpresa est;
    PreparaLoteDeTresDAVs(est);

    const Resultado interrompida = Executa(est, "importa-lote", {"--mapa", "5"}, caso.interrupcao);
    EXPECT_NE(interrompida.status, 0);
    EXPECT_EQ(est.web.Valor("select ST_IMPORTADO from LOTE where COD_LOTE=3"), "");
    EXPECT_EQ(est.Registros("SIPVENDA", "LOTE_WEB", "3").size(), caso.davsAntes);
    EXPECT_EQ(est.Registros("SIITPVEN", "LOTE_WEB", "3").size(), caso.itensAntes);

    const Resultado r = Executa(est, "importa-lote", {"--mapa", "5"});
    SCOPED_TRACE(interrompida.saida + interrompida.erros + r.saida + r.erros);
    EXPECT_EQ(est.web.Valor("select ST_IMPORTADO from LOTE where COD_LOTE=3"), "S");
    if (*caso.completado != '\0') {
      EXPECT_NE(r.saida.find(std::string(caso.completado) + "\n"), std::string::npos);
    }
    const auto davs = est.Registros("SIPVENDA", "LOTE_WEB", "3");
    std::vector<std::string> refs;
    for (const auto& d : davs) refs.push_back(d.at("REF_PVE"));
    std::sort(refs.begin(), refs.end());
    EXPECT_EQ(refs, (std::vector<std::string>{"000501", "000502", "000503"}));
    for (const auto& d : davs) {
      const auto itens = est.Registros("SIITPVEN", "CODIGO_ITP", d.at("CODIGO_PVE"));
      std::vector<std::string> produtos;
      for (const auto& i : itens) produtos.push_back(i.at("CODPRO_ITP"));
      const std::vector<std::string> esperados =
          d.at("REF_PVE") == "000501"   ? std::vector<std::string>{"    3", "   42"}
          : d.at("REF_PVE") == "000503" ? std::vector<std::string>{"   16"}
                                        : std::vector<std::string>{};
      EXPECT_EQ(produtos, esperados) << d.at("REF_PVE");
    }
  }
}

// A web row the staging tables cannot take (a code wider than its ERP
// field) loses no order, through the real program: the run names the DAV
// and exits 1, the batch stays pending with its other DAVs written, and
// once the row is put right the next run writes the rest, none twice, and
// exits 0.
TEST(ExecutorHeadoffice, LinhaQueNaoEntraNoStagingDeixaOLotePendenteESai1) {
  struct Caso {
    const char* nome;
    const char* estraga;
    const char* corrige;
    const char* retido;
  };
  const Caso casos[] = {
      {"cabeçalho", "update pedidos set cod_cli=123456 where no_dav=502",
       "update pedidos set cod_cli=7 where no_dav=502", "000502"},
      {"item", "update pedprod set codpro_ped=999999 where no_dav=503",
       "update pedprod set codpro_ped=16 where no_dav=503", "000503"},
  };
  for (const Caso& caso : casos) {
    SCOPED_TRACE(caso.nome);
    teste::EstacaoEmpresa est;
    PreparaLoteDeTresDAVs(est);
    est.web.Administra(caso.estraga);
    const auto refs = [&] {
      std::vector<std::string> v;
      for (const auto& d : est.Registros("SIPVENDA", "LOTE_WEB", "3")) v.push_back(d.at("REF_PVE"));
      std::sort(v.begin(), v.end());
      return v;
    };

    const Resultado falha = Executa(est, "importa-lote", {"--mapa", "5"});
    SCOPED_TRACE(falha.saida + falha.erros);
    EXPECT_EQ(falha.status, 1);
    EXPECT_NE(falha.saida.find(std::string("DAV:") + caso.retido +
                               " não importado: corrija-o na web e importe o Lote de novo\n"),
              std::string::npos);
    EXPECT_EQ(falha.saida.find("Lote Importado:3"), std::string::npos);
    EXPECT_EQ(est.web.Valor("select ST_IMPORTADO from LOTE where COD_LOTE=3"), "");
    std::vector<std::string> outros{"000501", "000502", "000503"};
    std::erase(outros, caso.retido);
    EXPECT_EQ(refs(), outros);

    est.web.Administra(caso.corrige);
    const Resultado r = Executa(est, "importa-lote", {"--mapa", "5"});
    SCOPED_TRACE(r.saida + r.erros);
    EXPECT_EQ(r.status, 0);
    EXPECT_NE(r.saida.find("Lote Importado:3\n"), std::string::npos);
    EXPECT_EQ(est.web.Valor("select ST_IMPORTADO from LOTE where COD_LOTE=3"), "S");
    EXPECT_EQ(refs(), (std::vector<std::string>{"000501", "000502", "000503"}));
    EXPECT_EQ(est.Registros("SIITPVEN", "LOTE_WEB", "3").size(), 3u);
  }
}

// Batch 9 (one DAV, one item, one map) pending on the web, and the
// station's window open: its start-up, online, has looked the batch up.
void AbreJanelaComUmLote(teste::EstacaoEmpresa& est) {
  est.InsereVendedorWeb(1, "RAIMUNDO");
  est.InsereLote({.cod = 9, .pedidos = 1, .produtos = 1, .mapas = 1});
  est.InserePedido({.lote = 9, .dav = 700});
  est.InsereItem({.lote = 9, .dav = 700});
  est.Inicia(true);
}

// The head office's window holds the staging tables from its start-up
// lookup until it closes. The scheduled runs that do not look batches up
// run beside it; the batch import waits a bounded time for the window to
// let go, and says what to close when it does not.
TEST(ExecutorHeadoffice, RotinaAgendadaComAJanelaAberta) {
  teste::EstacaoEmpresa est("[GERAL]\nESPERA_TABELAS=1\n");
  AbreJanelaComUmLote(est);
  ASSERT_TRUE(est.R().aSIPEDW.Exclusiva());

  Resultado r = Executa(est, "exporta-cadastros", {"--marca", "cEstados"});
  EXPECT_EQ(r.status, 0) << r.saida << r.erros;
  EXPECT_EQ(est.web.Valor("select count(*) from SIESTEST"), "27");

  r = Executa(est, "importa-lote", {"--mapa", "5"});
  EXPECT_EQ(r.status, 2);
  EXPECT_NE(r.saida.find("\nAguardando SIPEDW, aberto por outro programa (até 1 s)\n"),
            std::string::npos)
      << r.saida;
  EXPECT_NE(r.erros.find("SIPEDW.dbf está aberto por outro programa"), std::string::npos)
      << r.erros;
  EXPECT_NE(r.erros.find("Aguardado 1 s (ESPERA_TABELAS). Feche a janela do kvsinc"),
            std::string::npos)
      << r.erros;
  EXPECT_EQ(est.web.Valor("select ST_IMPORTADO from LOTE where COD_LOTE=9"), "");
}

// The window closed while the scheduled import waits: the import goes on.
TEST(ExecutorHeadoffice, ImportaLoteAgendadaSegueQuandoAJanelaFecha) {
  teste::EstacaoEmpresa est("[GERAL]\nESPERA_TABELAS=60\n");
  AbreJanelaComUmLote(est);

  teste::ProcessoFilho importa({KV_KVSINC, "--executa", "importa-lote", "--mapa", "5", "--ini",
                                est.ini.string(), est.dados.Texto(), "ADMIN", teste::kSenhaTeste});
  const bool esperou =
      importa.EsperaLinha("Aguardando SIPEDW, aberto por outro programa (até 60 s)");
  est.inicio->FormClose();
  est.inicio.reset();
  const int status = importa.Termina();
  ASSERT_TRUE(esperou) << importa.Saida() << importa.Erros();
  EXPECT_EQ(status, 0) << importa.Saida() << importa.Erros();
  EXPECT_EQ(est.web.Valor("select ST_IMPORTADO from LOTE where COD_LOTE=9"), "S");
  EXPECT_EQ(est.Registros("SIPVENDA", "LOTE_WEB", "9").size(), 1u);
}

// Every run leaves its journal in the lote folder, whether it found work,
// found none or failed, and the runner's output says when it ran, which
// routine and which station.
TEST(ExecutorHeadoffice, CadaRotinaDeixaSeuLog) {
  struct Caso {
    const char* rotina;
    std::vector<std::string> opcoes;
    const char* prefixo;
    const char* linha;  // a journal line the log file must hold (ASCII: the file is ANSI)
  };
  const Caso casos[] = {
      {"consulta-lotes", {}, "ConsLotes_00000000_", "ha Lotes para importar"},
      {"exporta-cadastros", {"--marca", "cEstados"}, "ExpCadastros_00000000_", "Tempo Gasto:"},
      // No map typed for the batch's route: a message, nothing imported,
      // and still a log.
      {"importa-lote", {}, "ImpLote_00000009_", ""},
  };
  for (const Caso& caso : casos) {
    SCOPED_TRACE(caso.rotina);
    teste::EstacaoEmpresa est;
    est.InsereVendedorWeb(1, "RAIMUNDO");
    if (std::string(caso.rotina) == "importa-lote") {
      est.InsereLote({.cod = 9, .pedidos = 1, .mapas = 1});
      est.InserePedido({.lote = 9, .dav = 700});
    }
    const Resultado r = Executa(est, caso.rotina, caso.opcoes);
    EXPECT_EQ(r.saida.rfind("=== ", 0), 0u) << r.saida;
    EXPECT_NE(r.saida.find(std::string(" kvsinc --executa ") + caso.rotina + " " +
                           est.dados.Texto() + " ADMIN ===\n"),
              std::string::npos)
        << r.saida;

    std::vector<std::filesystem::path> logs;
    for (const auto& f : std::filesystem::directory_iterator(est.dados.Caminho() / "lote")) {
      if (f.path().filename().string().rfind(caso.prefixo, 0) == 0) logs.push_back(f.path());
    }
    ASSERT_EQ(logs.size(), 1u) << r.saida << r.erros;
    std::ifstream in(logs[0], std::ios::binary);
    const std::string texto((std::istreambuf_iterator<char>(in)), {});
    EXPECT_NE(texto.find(caso.linha), std::string::npos) << texto;
  }
}

}  // namespace
}  // namespace kv
