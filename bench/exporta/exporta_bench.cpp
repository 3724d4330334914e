// The DAV batch export, measured on a private MariaDB started for the run.
//
//   bench_exporta [--davs=N] [--pendentes=N] [--itens=N] [--pares=N]
//
// Data: a SIPVENDA of N DAVs (200,000) of which P (10,000) are pending,
// each pending DAV with I (4) items in SIITPVEN (40,000 items).
//
// Measured, each run in a process of its own (wall time and peak resident
// memory from wait4), on a fresh copy of the tables and empty web tables:
// - the export run, as the button starts it;
// - the baseline: walking SIPVENDA and SIITPVEN in the run's index order,
//   reading the same fields and writing the same rows as text, then LOAD
//   DATA LOCAL INFILE of those rows into pedidos and pedprod in one
//   transaction, over a connection with protocol compression as the
//   station's web connection has it;
// - the same baseline without compression, for comparison with earlier
//   figures (the goal is measured against the one with compression).
// The three take turns, round after round (5 by default, --pares=N):
// reported are the median of each with its spread, export / baseline as the
// ratio of the medians (goal: at most 1.3) with the range of the ratios
// round by round, and the peaks.
#include <mysql.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "apoio/bancos_teste.h"
#include "apoio/erp_fixture.h"
#include "apoio/medicao.h"
#include "core/portas.h"
#include "core/texto.h"
#include "salesrep/exporta_pedidos_web.h"
#include "stores/xbase/tabela.h"

namespace {

using kv::medicao::Medida;
using kv::medicao::SerieMedidas;
using kv::teste::BancoWebTeste;
using kv::teste::PastaTemporaria;

long g_davs = 200000;
long g_pendentes = 10000;
long g_itens = 4;
int g_pares = kv::medicao::kParesPadrao;

// SIPVENDA with g_davs DAVs (every k-th pending) and SIITPVEN with the
// items of the pending ones, written with the engine (indexes rebuilt once).
void PreparaTabelas(const std::filesystem::path& pasta) {
  kv::xbase::Ambiente a = kv::teste::AmbienteErp(pasta);
  const long passo = g_davs / g_pendentes;
  kv::xbase::Tabela davs(a), itens(a);
  davs.DefineNome("SIPVENDA");
  itens.DefineNome("SIITPVEN");
  davs.AbreExclusivo();
  itens.AbreExclusivo();
  davs.Zap();
  itens.Zap();
  davs.IniciaCargaEmMassa();
  itens.IniciaCargaEmMassa();
  for (long i = 1; i <= g_davs; ++i) {
    const bool pendente = i % passo == 0;
    const std::string codigo = kv::StrZero(static_cast<double>(i), 6, 0);
    davs.Insere();
    davs.DefineTexto("CODIGO_PVE", codigo);
    davs.DefineTexto("DATA_PVE", "05/03/2025");
    davs.DefineTexto("CDCLI_PVE", kv::StrBrancos(static_cast<double>(1 + i % 500), 5, 0));
    davs.DefineTexto("CDCPG_PVE", "00007");
    davs.DefineReal("VRTOT_PVE", static_cast<double>(g_itens) * 21.0);
    davs.DefineReal("VRDES_PVE", 0);
    davs.DefineTexto("COD_TM_PVE", "0001");
    davs.DefineTexto("COD_VE_PVE", "00001");
    davs.DefineTexto("OBS_PVE", "ENTREGAR PELA MANHÃ - PEDIDO " + codigo);
    davs.DefineTexto("MAPA_PVE", kv::StrZero(static_cast<double>(i % 6), 6, 0));
    davs.DefineTexto("ST_SINC", pendente ? "" : "S");
    davs.Grava();
    if (!pendente) continue;
    for (long k = 0; k < g_itens; ++k) {
      itens.Insere();
      itens.DefineTexto("CODIGO_ITP", codigo);
      itens.DefineTexto("CODPRO_ITP", kv::StrBrancos(static_cast<double>(1 + (i + k) % 900), 5, 0));
      itens.DefineReal("QTDE_ITP", 2);
      itens.DefineReal("VALOR_ITP", 10.5);
      itens.DefineReal("PRVEN_ITP", 10.5);
      itens.DefineReal("DESC_ITP", 0);
      itens.Grava();
    }
  }
  davs.TerminaCargaEmMassa();
  itens.TerminaCargaEmMassa();
}

// ---- child: the export run ------------------------------------------------

int FilhoExporta(const std::string& pasta, const std::string& soquete, const std::string& banco,
                 const std::string& senha) {
  kv::PortaGravadora porta;
  kv::RelogioSistema relogio;
  kv::Configuracao config;
  config.codePage = kv::CodePage::Cp850;
  config.servidorDav = "BENCH";
  config.webSoquete = soquete;
  config.webSenha = senha;
  kv::Recursos r(porta, relogio, config);
  r.estado.sDiretorio = pasta;
  r.ConfiguraUC(banco);
  kv::ControlesMemoria controles;
  controles.DefineCaminhoDados(kv::Modo::Vendedor, pasta);
  kv::Contexto c{r, controles};
  kv::salesrep::btnExportaPedidosWeb1Click(c, [] { return true; });
  const std::string esperado = "Registros DAV processados:" + std::to_string(g_pendentes);
  for (const auto& l : porta.linhas) {
    if (l == esperado) return 0;
  }
  for (const auto& l : porta.linhas) std::fprintf(stderr, "%s\n", l.c_str());
  return 1;
}

// ---- child: the baseline --------------------------------------------------

// Text for LOAD DATA (tab-separated, backslash escapes).
void Campo(std::string& linha, const std::string& v, bool primeiro = false) {
  if (!primeiro) linha += '\t';
  for (char ch : v) {
    if (ch == '\t' || ch == '\n' || ch == '\\') linha += '\\';
    linha += ch;
  }
}

int FilhoReferencia(const std::string& pasta, const std::string& soquete, const std::string& banco,
                    const std::string& senha, bool comprime) {
  kv::xbase::Ambiente a = kv::teste::AmbienteErp(pasta);
  kv::xbase::Tabela davs(a), itens(a);
  davs.DefineNome("SIPVENDA");
  itens.DefineNome("SIITPVEN");
  davs.Abre();
  itens.Abre();
  davs.DefineOrdem("SIMAPVE");
  itens.DefineOrdem("SIC2IPVE");

  const std::filesystem::path arqPedidos = std::filesystem::path(pasta) / "pedidos.tsv";
  const std::filesystem::path arqItens = std::filesystem::path(pasta) / "pedprod.tsv";
  {
    std::ofstream out(arqPedidos, std::ios::binary);
    std::string linha;
    for (davs.Primeiro(); !davs.Fim(); davs.Proximo()) {
      if (davs.Texto("ST_SINC") == "S") continue;
      linha.clear();
      Campo(linha, "1", true);
      for (const char* f : {"codigo_pve", "cdcli_pve", "cdcpg_pve", "VRTOT_PVE", "vrdes_pve",
                            "cod_tm_pve", "data_pve", "cod_ve_pve", "OBS_PVE", "mapa_pve"}) {
        Campo(linha, davs.Texto(f));
      }
      out << linha << '\n';
    }
  }
  {
    std::ofstream out(arqItens, std::ios::binary);
    std::string linha;
    for (itens.Primeiro(); !itens.Fim(); itens.Proximo()) {
      linha.clear();
      Campo(linha, "1", true);
      for (const char* f :
           {"codigo_itp", "codpro_itp", "qtde_itp", "valor_itp", "prven_itp", "desc_itp"}) {
        Campo(linha, itens.Texto(f));
      }
      out << linha << '\n';
    }
  }

  MYSQL* m = mysql_init(nullptr);
  unsigned int local = 1;
  mysql_options(m, MYSQL_OPT_LOCAL_INFILE, &local);
  if (comprime) mysql_options(m, MYSQL_OPT_COMPRESS, nullptr);
  mysql_options(m, MYSQL_SET_CHARSET_NAME, "utf8mb4");
  if (!mysql_real_connect(m, nullptr, banco.c_str(), senha.c_str(), banco.c_str(), 0,
                          soquete.c_str(), 0)) {
    std::fprintf(stderr, "%s\n", mysql_error(m));
    return 1;
  }
  // Numbers and dates as the station writes them: decimal comma, dd/mm/yyyy.
  const std::string comandos[] = {
      "START TRANSACTION",
      "LOAD DATA LOCAL INFILE '" + arqPedidos.string() +
          "' INTO TABLE pedidos CHARACTER SET utf8mb4 FIELDS TERMINATED BY '\\t' ESCAPED BY '\\\\' "
          "(no_lote, no_dav, cod_cli, cond_pgto, @t, @d, tipo_ped, @dt, codvend_ped, OBS_PVE, "
          "cod_mapa) "
          "SET vr_total=REPLACE(@t, ',', '.'), vr_desc=REPLACE(@d, ',', '.'), "
          "data_ped=STR_TO_DATE(@dt, '%d/%m/%Y')",
      "LOAD DATA LOCAL INFILE '" + arqItens.string() +
          "' INTO TABLE pedprod CHARACTER SET utf8mb4 FIELDS TERMINATED BY '\\t' ESCAPED BY '\\\\' "
          "(NO_LOTE, NO_DAV, codpro_ped, @q, @u, @v, @d) "
          "SET qtde=REPLACE(@q, ',', '.'), vr_unit=REPLACE(@u, ',', '.'), vr_vendido=REPLACE(@v, "
          "',', '.'), "
          "vr_desc=REPLACE(@d, ',', '.')",
      "COMMIT"};
  for (const auto& sql : comandos) {
    if (mysql_query(m, sql.c_str()) != 0) {
      std::fprintf(stderr, "%s: %s\n", sql.c_str(), mysql_error(m));
      return 1;
    }
  }
  mysql_close(m);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  for (auto it = args.begin(); it != args.end();) {
    const std::string& a = *it;
    if (a.starts_with("--davs="))
      g_davs = std::atol(a.c_str() + 7);
    else if (a.starts_with("--pendentes="))
      g_pendentes = std::atol(a.c_str() + 12);
    else if (a.starts_with("--itens="))
      g_itens = std::atol(a.c_str() + 8);
    else if (!kv::medicao::LePares(a, g_pares)) {
      ++it;
      continue;
    }
    it = args.erase(it);
  }
  try {
    if (args.size() == 5 && args[0] == "--filho-exporta")
      return FilhoExporta(args[1], args[2], args[3], args[4]);
    if (args.size() == 5 && args[0] == "--filho-referencia") {
      return FilhoReferencia(args[1], args[2], args[3], args[4], true);
    }
    if (args.size() == 5 && args[0] == "--filho-ref-sem-compressao") {
      return FilhoReferencia(args[1], args[2], args[3], args[4], false);
    }

    kv::medicao::ImprimeBuild("bench_exporta");
    kv::teste::ServidorMariaDbPrivado servidor;
    BancoWebTeste banco;
    const auto cfg = banco.Configuracao();
    banco.Administra("set global local_infile=1");

    PastaTemporaria modelo;
    modelo.CopiaFixture("erp-small");
    std::printf("Preparando SIPVENDA (%ld DAVs, %ld pendentes) e SIITPVEN (%ld itens)...\n", g_davs,
                g_pendentes, g_pendentes * g_itens);
    PreparaTabelas(modelo.Caminho());

    const std::string passo = "--davs=" + std::to_string(g_davs);
    auto mede = [&](const char* modo) {
      PastaTemporaria pasta;
      for (const auto& f : std::filesystem::directory_iterator(modelo.Caminho())) {
        std::filesystem::copy(f.path(), pasta.Caminho() / f.path().filename());
      }
      banco.Administra("truncate table LOTE; truncate table pedidos; truncate table pedprod");
      const Medida m = kv::medicao::ExecutaEsteProgramaMedindo(
          {modo, pasta.Texto(), cfg.soquete, cfg.banco, cfg.senha, passo,
           "--pendentes=" + std::to_string(g_pendentes)});
      const auto pedidos = banco.Valor("select count(*) from pedidos");
      const auto itens = banco.Valor("select count(*) from pedprod");
      if (pedidos != std::to_string(g_pendentes) ||
          itens != std::to_string(g_pendentes * g_itens)) {
        throw std::runtime_error(std::string(modo) + ": linhas erradas na web");
      }
      std::printf("  %-24s %8.3f s (cpu %7.3f s)  pico %7ld KiB\n", modo + 2, m.segundos, m.cpu,
                  m.picoKiB);
      return m;
    };

    // The export and its baselines take turns, round after round.
    SerieMedidas exp, ref, sem;
    for (int i = 0; i < g_pares; ++i) {
      exp.Acrescenta(mede("--filho-exporta"));
      ref.Acrescenta(mede("--filho-referencia"));
      sem.Acrescenta(mede("--filho-ref-sem-compressao"));
    }
    std::printf("\nMedianas de %d rodadas alternadas [mín–máx]:\n", g_pares);
    kv::medicao::ImprimeRazao("Exportação", exp.segundos,
                              "(percurso nos índices + LOAD DATA LOCAL, com compressão)",
                              ref.segundos, "(meta <= 1.3)");
    kv::medicao::ImprimeRazao("Exportação", exp.segundos, "(o mesmo sem compressão)", sem.segundos,
                              "");
    kv::medicao::ImprimeRazao("CPU: exportação", exp.cpu, "referência com compressão", ref.cpu, "");
    std::printf("Pico de memória: exportação %ld KiB, referência %ld KiB (%.2f)\n", exp.picoKiB,
                ref.picoKiB, static_cast<double>(exp.picoKiB) / static_cast<double>(ref.picoKiB));
  } catch (const std::exception& e) {
    std::fprintf(stderr, "bench_exporta: %s\n", e.what());
    return 1;
  }
  return 0;
}
