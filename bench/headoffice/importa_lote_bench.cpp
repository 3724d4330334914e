// The web batch import of the head office: a batch of 5,000 orders with
// 20,000 items imported into a 200,000-DAV SIPVENDA (its three tags open),
// as a ratio against the xBase engine alone writing the same records: the
// staging tables SIPEDW / SIIPEDW emptied and given the 5,000 headers and
// 20,000 items, and the same headers and items appended to SIPVENDA and
// SIITPVEN (goal: at most 1.5x). The import includes the lookup, reading
// the batch from the web, staging it, DAV numbering through SICHAVES and
// the commit.
//
// Each run starts from a fresh copy of the generated tables (copied
// untimed) and, for the import, the batch pending again on the web. The
// import and its baseline take turns, round after round (5 by default,
// --pares=N); reported are the median of each with its spread and the
// ratio of the medians.
//
//   bench_importa_lote [--pares=N]   (starts its own MariaDB in a temporary folder)
#include <cstdio>
#include <filesystem>
#include <random>
#include <string>

#include "apoio/bancos_teste.h"
#include "apoio/erp_fixture.h"
#include "apoio/medicao.h"
#include "apoio/pasta_temporaria.h"
#include "core/portas.h"
#include "core/relogio.h"
#include "core/texto.h"
#include "headoffice/importa_lote_web.h"
#include "stores/web/esquema_web.h"
#include "stores/xbase/tabela.h"

namespace fs = std::filesystem;
using namespace kv;

namespace {

constexpr int kDavs = 200000;
constexpr int kPedidos = 5000;
constexpr int kItensPorPedido = 4;
constexpr int kLote = 5001;

// SIPVENDA refilled with kDavs DAVs (bulk load, tags rebuilt once).
void GeraSipvenda(const fs::path& pasta) {
  xbase::Ambiente amb = teste::AmbienteErp(pasta);
  xbase::Tabela t(amb);
  t.DefineNome("SIPVENDA");
  t.AbreExclusivo();
  t.Zap();
  t.IniciaCargaEmMassa();
  std::mt19937 rng(42);
  for (int i = 1; i <= kDavs; ++i) {
    t.Insere();
    t.DefineTexto("CODIGO_PVE", StrZero(i, 6, 0));
    t.DefineValor("DATA_PVE",
                  Valor::DeData(Data{2024, 1, 1}.MaisDias(static_cast<int>(rng() % 730))));
    t.DefineTexto("CDCLI_PVE", StrBrancos(static_cast<double>(rng() % 40), 5, 0));
    t.DefineReal("VRTOT_PVE", static_cast<double>(rng() % 1000000) / 100.0);
    t.DefineTexto("MAPA_PVE", StrZero(static_cast<double>(rng() % 5), 6, 0));
    t.DefineInteiro("LOTE_WEB", static_cast<std::int64_t>(rng() % 5000));
    t.DefineTexto("REF_PVE", StrZero(static_cast<double>(rng() % 999999), 6, 0));
    t.DefineTexto("ST_SINC", "S");
    t.Grava();
  }
  t.TerminaCargaEmMassa();
  xbase::Tabela chaves(amb);
  chaves.DefineNome("SICHAVES");
  chaves.Abre();
  chaves.Primeiro();
  chaves.Edita();
  chaves.DefineInteiro("U_PVVEN", kDavs);
  chaves.Grava();
}

// The batch's rows as the import stages them: SIPEDW and SIIPEDW emptied,
// then one record per web row, the tyre fields (blank on this batch's rows)
// set as the import sets them.
void EscreveStaging(const fs::path& pasta) {
  xbase::Ambiente amb = teste::AmbienteErp(pasta);
  xbase::Tabela pedidos(amb), itens(amb);
  pedidos.DefineNome("SIPEDW");
  itens.DefineNome("SIIPEDW");
  pedidos.AbreExclusivo();
  itens.AbreExclusivo();
  for (xbase::Tabela* t : {&pedidos, &itens}) {
    t->Zap();
    t->Pack();
  }
  for (int p = 1; p <= kPedidos; ++p) {
    const std::string numero = StrZero(p, 6, 0);
    pedidos.Insere();
    pedidos.DefineTexto("codigo_pve", numero);
    pedidos.DefineTexto("cdcli_pve", StrBrancos(p % 40, 5, 0));
    pedidos.DefineTexto("cdcpg_pve", "00007");
    pedidos.DefineReal("VRTOT_PVE", 100.5);
    pedidos.DefineReal("vrdes_pve", 0);
    pedidos.DefineTexto("cod_tm_pve", "0001");
    pedidos.DefineInteiro("LOTE_WEB", kLote);
    pedidos.DefineTexto("data_pve", "01/03/2013");
    pedidos.DefineTexto("cod_ve_pve", "00001");
    pedidos.DefineTexto("mapa_pve", "000001");
    pedidos.DefineTexto("OBS_PVE", "PEDIDO DA WEB");
    for (const char* campo : {"no_nf_col", "ser_nf_col", "dt_nf_col"})
      pedidos.DefineTexto(campo, "");
    pedidos.Grava();
  }
  for (int p = 1; p <= kPedidos; ++p) {
    for (int i = 0; i < kItensPorPedido; ++i) {
      itens.Insere();
      itens.DefineTexto("codigo_itp", StrZero(p, 6, 0));
      itens.DefineInteiro("LOTE_WEB", kLote);
      itens.DefineTexto("codpro_itp", StrBrancos(1 + i, 5, 0));
      itens.DefineReal("qtde_itp", 2);
      itens.DefineReal("valor_itp", 12.5);
      itens.DefineReal("prven_itp", 12.5);
      itens.DefineReal("desc_itp", 0);
      for (const char* campo : {"PROC_ITP", "MEDI_ITP", "MODE_ITP", "DESEN_ITP", "NOFOGO_ITP"})
        itens.DefineTexto(campo, "");
      itens.Grava();
    }
  }
}

// The same records the import writes, with the engine alone: the staging
// writes, then the DAVs and their items appended.
void AnexaDireto(const fs::path& pasta) {
  EscreveStaging(pasta);
  xbase::Ambiente amb = teste::AmbienteErp(pasta);
  xbase::Tabela dav(amb), itens(amb);
  dav.DefineNome("SIPVENDA");
  itens.DefineNome("SIITPVEN");
  dav.Abre();
  itens.Abre();
  for (int p = 1; p <= kPedidos; ++p) {
    const std::string numero = StrZero(kDavs + p, 6, 0);
    dav.Insere();
    dav.DefineTexto("CODIGO_PVE", numero);
    dav.DefineTexto("CDCLI_PVE", StrBrancos(p % 40, 5, 0));
    dav.DefineTexto("CDCPG_PVE", "00007");
    dav.DefineReal("VRTOT_PVE", 100.5);
    dav.DefineReal("VRDES_PVE", 0);
    dav.DefineTexto("COD_TM_PVE", "0001");
    dav.DefineInteiro("LOTE_WEB", kLote);
    dav.DefineTexto("DATA_PVE", "01/03/2013");
    dav.DefineTexto("COD_VE_PVE", "00001");
    dav.DefineTexto("REF_PVE", StrZero(p, 6, 0));
    dav.DefineTexto("OBS_PVE", "PEDIDO DA WEB");
    dav.DefineTexto("TP_COBRAN", "N");
    dav.DefineTexto("MAPA_PVE", "000001");
    dav.Grava();
    for (int i = 0; i < kItensPorPedido; ++i) {
      itens.Insere();
      itens.DefineTexto("CODIGO_ITP", numero);
      itens.DefineInteiro("LOTE_WEB", kLote);
      itens.DefineTexto("CODPRO_ITP", StrBrancos(1 + i, 5, 0));
      itens.DefineReal("QTDE_ITP", 2);
      itens.DefineReal("VALOR_ITP", 12.5);
      itens.DefineReal("PRVEN_ITP", 12.5);
      itens.DefineReal("DESC_ITP", 0);
      itens.Grava();
    }
  }
}

// The batch on the web: its LOTE row, pedidos and pedprod rows.
void PublicaLote(teste::BancoWebTeste& web) {
  sql::ConexaoWeb conexao(web.Configuracao());
  PortaGravadora p;
  RelogioSistema r;
  Interacao i(p, r);
  web::CriaTabelasWeb(conexao, i);
  web.Administra("insert into VENDEDOR (CODIGO_VEN, NOME_VEN) values (1, 'RAIMUNDO')");
  web.Administra("insert into LOTE values (" + std::to_string(kLote) + ", now(), 1, " +
                 std::to_string(kPedidos) + ", " + std::to_string(kPedidos * kItensPorPedido) +
                 ", 1, '1/', 'S', '')");
  const std::string lote = std::to_string(kLote);
  for (int inicio = 1; inicio <= kPedidos; inicio += 500) {
    std::string pedidos =
        "insert into pedidos (no_lote, no_dav, cod_cli, cond_pgto, vr_total, vr_desc, "
        "tipo_ped, data_ped, codvend_ped, OBS_PVE, cod_mapa) values ";
    std::string itens =
        "insert into pedprod (NO_LOTE, NO_DAV, codpro_ped, qtde, vr_unit, vr_vendido, vr_desc) "
        "values ";
    for (int p = inicio; p < inicio + 500; ++p) {
      pedidos += (p > inicio ? ", (" : "(") + lote + ", " + std::to_string(p) + ", " +
                 std::to_string(p % 40) + ", 7, 100.50, 0, 1, '2013-03-01', 1, 'PEDIDO DA WEB', 1)";
      for (int i = 0; i < kItensPorPedido; ++i) {
        itens += (p > inicio || i > 0 ? ", (" : "(") + lote + ", " + std::to_string(p) + ", " +
                 std::to_string(1 + i) + ", 2, 12.5, 12.5, 0)";
      }
    }
    web.Administra(pedidos);
    web.Administra(itens);
  }
}

// Copies the files of `modelo` into `pasta`, emptied first.
void CopiaPasta(const fs::path& modelo, const fs::path& pasta) {
  fs::remove_all(pasta);
  fs::copy(modelo, pasta, fs::copy_options::recursive);
}

// The batch import as the button starts it, on the tables in `pasta`; its
// time. Exits when it does not end in step.
double Importa(teste::BancoWebTeste& web, const fs::path& pasta) {
  PortaGravadora porta;
  RelogioSistema relogio;
  Configuracao config;
  config.webSoquete = web.Configuracao().soquete;
  config.codePage = CodePage::Cp850;
  Recursos r(porta, relogio, config);
  r.estado.modo = Modo::Empresa;
  r.estado.sDiretorio = pasta.string();
  r.estado.primeiraConexao = false;
  r.ambiente.diretorio = pasta;
  r.ambiente.ocultaApagados = true;
  r.ConfiguraUC(web.Nome());
  ControlesMemoria controles;
  controles.DefineCaminhoDados(Modo::Empresa, pasta.string());
  controles.DefineMapa(1, 1);
  Contexto c{r, controles};

  const double segundos = medicao::Segundos([&] { headoffice::btnImportaweb1Click(c); });
  FechaTabelas(c);

  bool sincronizado = false;
  for (const auto& l : r.interacao.Linhas()) sincronizado |= l == "Sincronizado";
  if (!sincronizado || !porta.mensagens.empty()) {
    for (const auto& m : porta.mensagens) std::fprintf(stderr, "MENSAGEM: %s\n", m.c_str());
    std::fprintf(stderr, "a importação não terminou\n");
    std::exit(1);
  }
  return segundos;
}

}  // namespace

int main(int argc, char** argv) {
  int pares = medicao::kParesPadrao;
  for (int i = 1; i < argc; ++i) {
    if (!medicao::LePares(argv[i], pares)) {
      std::fprintf(stderr, "uso: %s [--pares=N]\n", argv[0]);
      return 2;
    }
  }
  medicao::ImprimeBuild("bench_importa_lote");
  teste::ServidorMariaDbPrivado servidor;
  teste::BancoWebTeste web;
  PublicaLote(web);

  teste::PastaTemporaria base;
  const fs::path modelo = base.Caminho() / "modelo";
  const fs::path importa = base.Caminho() / "importa";
  const fs::path direto = base.Caminho() / "direto";
  fs::create_directories(modelo);
  for (const auto& e : fs::directory_iterator(teste::PastaFixture("erp-small"))) {
    if (e.is_regular_file()) fs::copy_file(e.path(), modelo / e.path().filename());
  }
  const double geracao = medicao::Segundos([&] { GeraSipvenda(modelo); });
  std::printf("SIPVENDA com %d DAVs gerada em %.2f s; %d rodadas alternadas\n", kDavs, geracao,
              pares);

  const auto tempos = medicao::TemposEmRodadas(
      pares,
      {[&] {
         CopiaPasta(modelo, importa);
         web.Administra("update LOTE set ST_IMPORTADO='' where COD_LOTE=" + std::to_string(kLote));
         return Importa(web, importa);
       },
       [&] {
         CopiaPasta(modelo, direto);
         return medicao::Segundos([&] { AnexaDireto(direto); });
       }});
  std::printf("importar o lote (consulta, web, staging, DAVs, commit): mediana %.2f s [%s]\n",
              medicao::Mediana(tempos[0]), medicao::Faixa(tempos[0]).c_str());
  std::printf("staging e anexação de %d DAVs e %d itens com o motor: mediana %.2f s [%s]\n",
              kPedidos, kPedidos * kItensPorPedido, medicao::Mediana(tempos[1]),
              medicao::Faixa(tempos[1]).c_str());
  medicao::ImprimeRazao("importação", tempos[0], "anexação direta com staging", tempos[1],
                        "(meta <= 1.5)");
  return 0;
}
