// The xBase engine's speed and memory goals, each as a ratio against a
// baseline measured in the same run: the medians of runs that take turns
// with their baseline (at least five of each), never the best of them:
//   (a) a full walk of a 200,000-record SIPVENDA in SIDATPVE order against
//       reading the file's bytes (goal: at least 0.5 of the raw speed). The
//       table is generated as the ERP fills it, DAV after DAV, day after day;
//       the walk in SIMAPVE order (records scattered over the file) is shown
//       as well;
//   (b) appending 100,000 records to SIPVENDA with its three tags open,
//       against the same appends with no index;
//   (c) zap and bulk refill of a 1,000,000-record SIESTTP with its three
//       tags, against writing the same table with no index (goal: at most
//       1.5x; peak memory at most 100 MB, measured in a child process, and
//       no higher at 3,000,000 records);
//   (d) `kvdbf check` of the SIPVENDA of (a) against one ordered walk of
//       each of its three tags (goal: at most 3x; medians of alternated
//       runs);
//   (e) `kvdbf dump` of the same table against a plain C reader printing
//       the same lines (bench/dump_c.h; goal: at most 1.5x).
//
//   bench_xbase [--percurso | --dump | --verificacao] [FOLDER]   (a
//   temporary folder by default; --percurso runs (a) only, --dump (e)
//   only, --verificacao (d) only)
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <random>
#include <string>

#include "apoio/medicao.h"
#include "core/texto.h"
#include "dump_c.h"
#include "stores/xbase/dump.h"
#include "stores/xbase/tabela.h"
#include "stores/xbase/verificacao.h"

namespace fs = std::filesystem;
using namespace kv::xbase;
using namespace kv::medicao;

namespace {

constexpr int kRegistrosSipvenda = 200000;
constexpr int kAnexos = 100000;
constexpr int kRegistrosSiesttp = 1000000;
constexpr int kRodadasPercurso = 40;
constexpr int kPares = 5;

fs::path Fixtures() { return fs::path(KV_FIXTURES_DIR) / "erp-small"; }

void CopiaTabela(const fs::path& destino, const std::string& tabela,
                 std::initializer_list<const char*> indices) {
  fs::create_directories(destino);
  fs::copy_file(Fixtures() / (tabela + ".dbf"), destino / (tabela + ".dbf"),
                fs::copy_options::overwrite_existing);
  for (const char* i : indices)
    fs::copy_file(Fixtures() / i, destino / i, fs::copy_options::overwrite_existing);
}

Ambiente AmbienteEm(const fs::path& pasta) {
  Ambiente a;
  a.diretorio = pasta;
  a.codePage = kv::CodePage::Cp850;
  return a;
}

// DAV number i, entered on day i / 300 (about 300 DAVs a day).
void PreencheDav(Tabela& t, std::mt19937& rng, int i) {
  t.DefineTexto("CODIGO_PVE", kv::StrZero(i, 6, 0));
  t.DefineValor("DATA_PVE", kv::Valor::DeData(kv::Data{2024, 1, 1}.MaisDias(i / 300)));
  t.DefineTexto("CDCLI_PVE", kv::StrBrancos(static_cast<double>(rng() % 5000), 5, 0));
  t.DefineTexto("CDCPG_PVE", kv::StrZero(static_cast<double>(rng() % 20), 5, 0));
  t.DefineReal("VRTOT_PVE", static_cast<double>(rng() % 10000000) / 100.0);
  t.DefineTexto("COD_VE_PVE", "00001");
  t.DefineTexto("OBS_PVE", "PEDIDO GERADO PARA MEDIDA");
  t.DefineTexto("MAPA_PVE", kv::StrZero(static_cast<double>(rng() % 20), 6, 0));
  t.DefineTexto("ST_SINC", (rng() % 4) == 0 ? "S" : "");
}

void PreencheTp(Tabela& t, std::mt19937& rng, int i) {
  t.DefineTexto("CONTROLE", kv::StrZero(i, 6, 0));
  t.DefineTexto("CODCAD_TP", kv::StrZero(static_cast<double>(1 + rng() % 50), 5, 0));
  t.DefineTexto("CODITEM", kv::StrBrancos(static_cast<double>(1 + rng() % 20000), 5, 0));
  t.DefineReal("VENDANORM", static_cast<double>(rng() % 100000000) / 10000.0);
  t.DefineReal("DESCONTO", static_cast<double>(rng() % 1000) / 100.0);
}

// Zap and bulk refill of SIESTTP in `pasta` with `registros` records;
// `semIndice` opens no index.
void RecarregaSiesttp(const fs::path& pasta, bool semIndice, int registros = kRegistrosSiesttp) {
  Ambiente amb = AmbienteEm(pasta);
  Tabela t(amb);
  t.DefineNome("SIESTTP");
  if (semIndice) t.DefineIndices({});
  t.AbreExclusivo();
  t.Zap();
  t.IniciaCargaEmMassa();
  std::mt19937 rng(7);
  for (int i = 1; i <= registros; ++i) {
    t.Insere();
    PreencheTp(t, rng, i);
    t.Grava();
  }
  t.TerminaCargaEmMassa();
  t.Fecha();
}

// Runs (c) in a process of its own (this program again): its time and its
// peak memory.
Medida RecargaEmProcesso(const fs::path& pasta, bool semIndice, int registros = kRegistrosSiesttp) {
  std::vector<std::string> argumentos = {"--recarga", pasta.string(), std::to_string(registros)};
  if (semIndice) argumentos.push_back("--sem-indice");
  return ExecutaEsteProgramaMedindo(argumentos);
}

}  // namespace

int main(int argc, char** argv) {
  if ((argc == 4 || argc == 5) && std::string(argv[1]) == "--recarga") {
    RecarregaSiesttp(argv[2], argc == 5, std::atoi(argv[3]));
    return 0;
  }
  const bool soPercurso = argc > 1 && std::string(argv[1]) == "--percurso";
  const bool soDump = argc > 1 && std::string(argv[1]) == "--dump";
  const bool soVerificacao = argc > 1 && std::string(argv[1]) == "--verificacao";
  if (soPercurso || soDump || soVerificacao) {
    --argc;
    ++argv;
  }
  const fs::path base =
      argc > 1 ? fs::path(argv[1])
               : fs::temp_directory_path() / ("kvsinc-bench-" + std::to_string(getpid()));
  fs::create_directories(base);
  std::mt19937 rng(42);
  std::printf("bench_xbase, build %s\n", KV_TIPO_BUILD);

  // ---- generated SIPVENDA with its three tags
  const fs::path pv = base / "sipvenda";
  CopiaTabela(pv, "SIPVENDA", {"SICODPVE.CDX", "SIDATPVE.CDX", "SIMAPVE.CDX"});
  const double geracao = Segundos([&] {
    Ambiente amb = AmbienteEm(pv);
    Tabela t(amb);
    t.DefineNome("SIPVENDA");
    t.AbreExclusivo();
    t.Zap();
    t.IniciaCargaEmMassa();
    for (int i = 1; i <= kRegistrosSipvenda; ++i) {
      t.Insere();
      PreencheDav(t, rng, i);
      t.Grava();
    }
    t.TerminaCargaEmMassa();
  });
  std::printf("SIPVENDA gerada: %d registros em %.2f s\n", kRegistrosSipvenda, geracao);

  // ---- (e) kvdbf dump vs a plain C reader, both into /dev/null
  if (soDump || (!soPercurso && !soVerificacao)) {
    const fs::path dbf = pv / "SIPVENDA.dbf";
    std::size_t bytesMotor = 0, bytesC = 0;
    auto dumpMotor = [&] {
      Ambiente amb = AmbienteEm(pv);
      amb.ocultaApagados = false;
      amb.acesso = Acesso::Leitura;
      Tabela t(amb);
      t.DefineNome("SIPVENDA");
      t.DefineIndices({});
      t.Abre();
      std::ofstream nulo("/dev/null", std::ios::binary);
      bytesMotor = EscreveDump(t, nulo);
    };
    auto dumpC = [&] {
      std::FILE* nulo = std::fopen("/dev/null", "wb");
      bytesC = DumpC(dbf.c_str(), nulo);
      std::fclose(nulo);
    };
    const auto me = MedianasEmRodadas(kPares, {Cronometrado(dumpC), Cronometrado(dumpMotor)});
    std::printf(
        "(e) dump de %d registros (medianas de %d pares alternados): leitor C %.3f s, kvdbf %.3f "
        "s; "
        "razão %.2f (meta <= 1.5)%s\n",
        kRegistrosSipvenda, kPares, me[0], me[1], me[1] / me[0],
        bytesMotor == bytesC ? "" : " -- SAÍDAS DE TAMANHOS DIFERENTES");
    if (soDump) {
      if (argc <= 1) fs::remove_all(base);
      return bytesMotor == bytesC ? 0 : 1;
    }
  }

  // ---- (a) walk in index order vs the file's bytes
  // The generated file first reaches the disk, so that its writing back
  // does not run under the timings; then the raw read and the three walks
  // take turns, round after round, and each keeps its median: a machine
  // whose speed drifts during the run slows them alike.
  sync();
  const fs::path arquivo = pv / "SIPVENDA.dbf";
  const auto tamanho = fs::file_size(arquivo);
  unsigned long soma = 0;
  auto leBruto = [&] {
    std::ifstream in(arquivo, std::ios::binary);
    std::vector<char> buf(1 << 20);
    while (in.read(buf.data(), static_cast<std::streamsize>(buf.size())) || in.gcount() > 0) {
      for (std::streamsize i = 0; i < in.gcount(); i += 198)
        soma += static_cast<unsigned char>(buf[static_cast<size_t>(i)]);
    }
  };
  std::uint32_t vistos = 0;
  auto percorre = [&](const char* tag) {
    return [&, tag] {
      Ambiente amb = AmbienteEm(pv);
      Tabela t(amb);
      t.DefineNome("SIPVENDA");
      t.DefineOrdem(tag);
      t.Abre();
      vistos = 0;
      for (t.Primeiro(); !t.Fim(); t.Proximo()) {
        soma += t.RegistroBruto()[1];
        ++vistos;
      }
    };
  };
  const auto medianas =
      MedianasEmRodadas(soVerificacao ? 1 : kRodadasPercurso,
                        {Cronometrado(leBruto), Cronometrado(percorre("SIDATPVE")),
                         Cronometrado(percorre("SIMAPVE")), Cronometrado(percorre(""))});
  const double bruto = medianas[0], porData = medianas[1], porMapa = medianas[2],
               fisico = medianas[3];
  std::printf(
      "(a) leitura bruta %.2f ms (%.0f MB/s); percursos de %u registros: SIDATPVE %.2f ms, SIMAPVE "
      "%.2f ms, "
      "ordem física %.2f ms\n",
      bruto * 1e3, static_cast<double>(tamanho) / bruto / 1e6, vistos, porData * 1e3, porMapa * 1e3,
      fisico * 1e3);
  std::printf(
      "(a) velocidade / leitura bruta: SIDATPVE %.3f (meta >= 0.5), SIMAPVE %.3f, ordem física "
      "%.3f\n",
      bruto / porData, bruto / porMapa, bruto / fisico);
  if (soPercurso) {
    if (argc <= 1) fs::remove_all(base);
    return soma == 0 ? 1 : 0;
  }

  // ---- (d) kvdbf check of the same table vs one ordered walk of each of
  // its tags. SIMAPVE holds five distinct keys over 200,000 records: a
  // check that walked each run of duplicates once per record would take
  // minutes here.
  auto confere = [&] {
    Ambiente amb = AmbienteEm(pv);
    Tabela t(amb);
    t.DefineNome("SIPVENDA");
    t.Abre();
    if (!VerificaTabela(t).ok) {
      std::fprintf(stderr, "kvdbf check: SIPVENDA gerada com falhas\n");
      std::exit(1);
    }
  };
  auto percorreTags = [&] {
    for (const char* tag : {"SICODPVE", "SIDATPVE", "SIMAPVE"}) percorre(tag)();
  };
  const auto md = MedianasEmRodadas(kPares, {Cronometrado(confere), Cronometrado(percorreTags)});
  const double verificacao = md[0], percursos = md[1];
  std::printf(
      "(d) kvdbf check %.2f s, percurso das três tags %.2f s (medianas de %d pares alternados): "
      "razão %.2f (meta <= 3)\n",
      verificacao, percursos, kPares, verificacao / percursos);
  if (soVerificacao) {
    if (argc <= 1) fs::remove_all(base);
    return 0;
  }

  // ---- (b) 100,000 appends with the three tags open vs none
  auto anexa = [&](const fs::path& pasta, bool semIndice) {
    return Segundos([&] {
      Ambiente amb = AmbienteEm(pasta);
      Tabela t(amb);
      t.DefineNome("SIPVENDA");
      if (semIndice) t.DefineIndices({});
      t.Abre();
      std::mt19937 r(9);
      for (int i = 0; i < kAnexos; ++i) {
        t.Insere();
        PreencheDav(t, r, 300000 + i);
        t.Grava();
      }
    });
  };
  // Each run appends to a fresh copy of the generated table (copied untimed).
  const fs::path pvSem = base / "sipvenda-sem", pvCom = base / "sipvenda-com";
  auto anexaEmCopia = [&](const fs::path& pasta, bool semIndice) {
    return [&, pasta, semIndice] {
      fs::remove_all(pasta);
      fs::copy(pv, pasta);
      if (semIndice) {
        for (const char* cdx : {"SICODPVE.CDX", "SIDATPVE.CDX", "SIMAPVE.CDX"})
          fs::remove(pasta / cdx);
      }
      return anexa(pasta, semIndice);
    };
  };
  const auto mb =
      MedianasEmRodadas(kPares, {anexaEmCopia(pvSem, true), anexaEmCopia(pvCom, false)});
  const double semIndices = mb[0], comIndices = mb[1];
  std::printf(
      "(b) %d anexos (medianas de %d pares alternados): sem índice %.2f s, com as três tags %.2f s "
      "(%.1f us/registro); razão %.2f\n",
      kAnexos, kPares, semIndices, comIndices, comIndices / kAnexos * 1e6, comIndices / semIndices);

  // ---- (c) zap and refill of SIESTTP, 1,000,000 records
  const fs::path tpSem = base / "siesttp-sem", tpCom = base / "siesttp";
  CopiaTabela(tpSem, "SIESTTP", {});
  CopiaTabela(tpCom, "SIESTTP", {"SICONTP.CDX", "SICODTP.CDX", "SIITMTP.CDX"});
  // Both sides in a process of their own, started the same way.
  SerieMedidas sem, com;
  for (int r = 0; r < kPares; ++r) {
    sem.Acrescenta(RecargaEmProcesso(tpSem, true));
    com.Acrescenta(RecargaEmProcesso(tpCom, false));
  }
  const long picoTriploKiB = RecargaEmProcesso(tpCom, false, 3 * kRegistrosSiesttp).picoKiB;
  std::printf("(c) recarga de %d registros, %d pares alternados: ", kRegistrosSiesttp, kPares);
  ImprimeRazao("com as três tags", com.segundos, "sem índice", sem.segundos, "(meta <= 1.5)");
  std::printf(
      "(c) pico de memória: com as três tags %.0f MB com %d registros, %.0f MB com %d (meta <= "
      "100, sem crescer); sem índice %.0f MB\n",
      static_cast<double>(com.picoKiB) / 1024.0, kRegistrosSiesttp,
      static_cast<double>(picoTriploKiB) / 1024.0, 3 * kRegistrosSiesttp,
      static_cast<double>(sem.picoKiB) / 1024.0);

  if (argc <= 1) fs::remove_all(base);
  return soma == 0 ? 1 : 0;
}
