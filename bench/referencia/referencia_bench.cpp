// The price lines (SIESTTP) of the reference data at scale, on a private
// MariaDB started for the run and a copy of the ERP fixture folder whose
// SIESTTP is grown to N lines.
//
//   bench_referencia [--linhas=N] [--pares=N] [--somente=importa]
//
// --somente=importa measures only the import (the web rows are loaded by
// one export first): a run to profile it alone, beside what its parts cost.
//
// Each measurement runs in its own child process, so that its peak memory
// (maximum resident set) is its own. The measured runs and their baselines
// take turns, round after round (5 by default, --pares=N); reported are the
// median of each with its spread and the ratios of the medians:
// - the head office's export of SIESTTP (delete and bulk load in one
//   transaction, as the run does) against LOAD DATA LOCAL INFILE of the same
//   rows from a prepared file (goal: at most 1.5 times its time);
// - the station's import of SIESTTP into the local table with its three
//   index files (web rows read as they arrive, fresh copy filled in bulk,
//   indexes rebuilt once, copy swapped in) against writing the same DBF with
//   no index from rows already in memory (goal: at most 2 times its time);
// - the same import against the floor a program could reach: a client that
//   only drains the same rows off the station's own (compressed) web
//   connection, plus the engine's bulk refill of the same table with its
//   three indexes from rows already in memory (goal: at most 1.2 times the
//   sum of the two).
#include <mysql.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

#include "apoio/bancos_teste.h"
#include "apoio/erp_fixture.h"
#include "apoio/medicao.h"
#include "apoio/pasta_temporaria.h"
#include "core/portas.h"
#include "core/texto.h"
#include "headoffice/exporta_cadastros.h"
#include "salesrep/importa_tabelas.h"
#include "station/recursos.h"
#include "stores/sql/consulta_web.h"
#include "stores/web/cadastros_web.h"
#include "stores/web/esquema_web.h"

namespace {

using kv::medicao::Relogio;
using kv::medicao::SegundosDesde;
using kv::medicao::SerieMedidas;

long g_linhas = 1000000;
int g_pares = kv::medicao::kParesPadrao;
bool g_somenteImportacao = false;

// One line of the results table: medians, the spread of the times, the
// highest peak.
void Mostra(const char* nome, const SerieMedidas& s) {
  std::printf("%-52s %9.2f %13s %9.2f %12.1f\n", nome, kv::medicao::Mediana(s.segundos),
              kv::medicao::Faixa(s.segundos).c_str(), kv::medicao::Mediana(s.cpu),
              static_cast<double>(s.picoKiB) / 1024.0);
}
void CabecalhoTabela() {
  std::printf("%-52s %9s %13s %9s %12s\n", "(medianas)", "segundos", "mín–máx", "cpu",
              "pico (MiB)");
}

void MostraRodada(int r) {
  std::printf("rodada %d de %d\n", r, g_pares);
  std::fflush(stdout);
}

// A price line as generated for the benchmark.
struct Linha {
  std::string controle, codcad, coditem;
  double venda, desconto;
};
Linha LinhaN(long i) {
  return {kv::StrZero(static_cast<double>(i), 6, 0),
          kv::StrZero(static_cast<double>(1 + i % 7), 5, 0),
          kv::StrBrancos(static_cast<double>(1 + i % 9000), 5, 0),
          static_cast<double>(i % 100000) / 100.0 + 0.1234, static_cast<double>(i % 50) / 10.0};
}

// All N lines, built before a timing starts: the engine's baselines write
// rows already in memory.
std::vector<Linha> Linhas() {
  std::vector<Linha> linhas;
  linhas.reserve(static_cast<std::size_t>(g_linhas));
  for (long i = 1; i <= g_linhas; ++i) linhas.push_back(LinhaN(i));
  return linhas;
}

// Runs `sql` on `conexao` (connected before the timing starts) and reads
// every row without converting anything: what the server and the wire cost
// alone. Text rows (mysql_use_result), or the binary rows of a prepared
// statement, as the program's own queries read them.
double DrenaWeb(kv::sql::ConexaoWeb& conexao, const char* sql, bool preparado) {
  conexao.Conecta();
  MYSQL* m = conexao.Nativa();
  const auto inicio = Relogio::now();
  long n = 0;
  if (!preparado) {
    if (mysql_query(m, sql) != 0) throw std::runtime_error(mysql_error(m));
    MYSQL_RES* r = mysql_use_result(m);
    if (!r) throw std::runtime_error(mysql_error(m));
    while (mysql_fetch_row(r)) ++n;
    const bool falhou = mysql_errno(m) != 0;
    mysql_free_result(r);
    if (falhou) throw std::runtime_error(mysql_error(m));
  } else {
    MYSQL_STMT* s = mysql_stmt_init(m);
    if (mysql_stmt_prepare(s, sql, std::strlen(sql)) != 0 || mysql_stmt_execute(s) != 0) {
      throw std::runtime_error(mysql_stmt_error(s));
    }
    MYSQL_BIND b[5] = {};
    char lixo[5][64];
    for (int k = 0; k < 5; ++k) {
      b[k].buffer_type = MYSQL_TYPE_STRING;
      b[k].buffer = lixo[k];
      b[k].buffer_length = sizeof lixo[k];
    }
    mysql_stmt_bind_result(s, b);
    int r = 0;
    while ((r = mysql_stmt_fetch(s)) == 0 || r == MYSQL_DATA_TRUNCATED) ++n;
    const bool falhou = r != MYSQL_NO_DATA;
    mysql_stmt_close(s);
    if (falhou) throw std::runtime_error("leitura das linhas falhou");
  }
  const double segundos = SegundosDesde(inicio);
  if (n == 0) throw std::runtime_error("nenhuma linha");
  return segundos;
}

// The same on a connection of its own, with or without compression.
double DrenaWeb(const kv::teste::BancoWebTeste& banco, const char* sql, bool comprimida,
                bool preparado) {
  kv::sql::ConfiguracaoWeb c = banco.Configuracao();
  c.compressao = comprimida;
  kv::sql::ConexaoWeb conexao(c);
  return DrenaWeb(conexao, sql, preparado);
}

void EscreveSiesttp(const std::filesystem::path& pasta, bool comIndices,
                    const std::vector<Linha>& linhas) {
  kv::xbase::Ambiente a = kv::teste::AmbienteErp(pasta);
  kv::xbase::Tabela t(a);
  t.DefineNome("SIESTTP");
  if (!comIndices) t.DefineIndices({});
  t.AbreExclusivo();
  t.Zap();
  t.IniciaCargaEmMassa();
  for (const Linha& l : linhas) {
    t.Insere();
    t.DefineTexto("CONTROLE", l.controle);
    t.DefineTexto("CODCAD_TP", l.codcad);
    t.DefineTexto("CODITEM", l.coditem);
    t.DefineReal("VENDANORM", l.venda);
    t.DefineReal("DESCONTO", l.desconto);
    t.Grava();
  }
  t.TerminaCargaEmMassa();
  t.Fecha();
}

// A station over `pasta` and the web database `banco`.
struct Estacao {
  Estacao(const std::filesystem::path& pasta, const kv::teste::BancoWebTeste& banco, kv::Modo modo)
      : r(porta, relogio, Configuracao(banco)), c{r, controles} {
    r.estado.modo = modo;
    r.estado.sDiretorio = pasta.string();
    r.estado.TIPONF = "SINF001";
    r.estado.TIPOFAT = "SIFAT001";
    r.ambiente.diretorio = pasta;
    controles.DefineCaminhoDados(modo, pasta.string());
    r.ConfiguraUC(banco.Nome());
  }
  static kv::Configuracao Configuracao(const kv::teste::BancoWebTeste& banco) {
    kv::Configuracao c;
    c.codePage = kv::CodePage::Cp850;
    c.webSoquete = banco.Configuracao().soquete;
    return c;
  }
  void ExigeSemMensagem() const {
    if (!porta.mensagens.empty()) throw std::runtime_error(porta.mensagens.front());
  }
  kv::PortaGravadora porta;
  kv::RelogioSistema relogio;
  kv::ControlesMemoria controles;
  kv::Recursos r;
  kv::Contexto c;
};

}  // namespace

int main(int argc, char** argv) {
  for (int k = 1; k < argc; ++k) {
    if (std::strncmp(argv[k], "--linhas=", 9) == 0) g_linhas = std::atol(argv[k] + 9);
    kv::medicao::LePares(argv[k], g_pares);
    if (std::strcmp(argv[k], "--somente=importa") == 0) g_somenteImportacao = true;
  }
  kv::medicao::ImprimeBuild("bench_referencia");
  kv::teste::ServidorMariaDbPrivado servidor;
  kv::teste::BancoWebTeste banco;
  kv::teste::PastaTemporaria empresa, estacao, semIndice;
  empresa.CopiaFixture("erp-small");
  estacao.CopiaFixture("erp-small");
  std::filesystem::copy_file(empresa.Caminho() / "SIESTTP.dbf",
                             semIndice.Caminho() / "SIESTTP.dbf");
  {
    Estacao e(empresa.Caminho(), banco, kv::Modo::Empresa);
    kv::web::CriaTabelasWeb(e.r.UC, e.r.interacao);
  }
  std::printf("SIESTTP com %ld linhas, %d rodadas alternadas\n", g_linhas, g_pares);
  EscreveSiesttp(empresa.Caminho(), true, Linhas());

  // The same rows as LOAD DATA reads them.
  const auto tsv = empresa.Caminho() / "siesttp.tsv";
  {
    std::ofstream out(tsv);
    char venda[64], desconto[64];
    for (long i = 1; i <= g_linhas; ++i) {
      const Linha l = LinhaN(i);
      std::snprintf(venda, sizeof venda, "%.4f", l.venda);
      std::snprintf(desconto, sizeof desconto, "%.2f", l.desconto);
      out << std::stol(l.controle) << '\t' << std::stol(l.codcad) << '\t' << std::stol(l.coditem)
          << '\t' << venda << '\t' << desconto << '\n';
    }
  }

  const auto exportacao = [&] {
    banco.Administra("truncate table SIESTTP");
    Estacao e(empresa.Caminho(), banco, kv::Modo::Empresa);
    const auto inicio = Relogio::now();
    kv::web::TransacaoWeb transacao(e.r.UC);
    e.r.UC.Executa("delete from SIESTTP");
    if (!kv::headoffice::ExportaPrecosTabelas(e.c)) throw std::runtime_error("exportação falhou");
    transacao.Confirma();
    const double s = SegundosDesde(inicio);
    e.ExigeSemMensagem();
    return s;
  };
  const auto importacao = [&] {
    Estacao e(estacao.Caminho(), banco, kv::Modo::Vendedor);
    const auto inicio = Relogio::now();
    e.r.aSIESTTP.AbreExclusivo();
    kv::salesrep::ImportaPrecosTabelas(e.c);
    const double s = SegundosDesde(inicio);
    e.ExigeSemMensagem();
    return s;
  };
  // The floor's read: the import's own SELECT on the station's own web
  // connection (compressed, as the station's settings have it), the rows
  // only drained.
  const auto drenagemDaEstacao = [&] {
    Estacao e(estacao.Caminho(), banco, kv::Modo::Vendedor);
    if (!e.r.UC.Configuracao().compressao) throw std::runtime_error("conexão sem compressão");
    return DrenaWeb(e.r.UC, "Select * From SIESTTP", false);
  };
  const auto escreveDbf = [&](const std::filesystem::path& pasta, bool comIndices) {
    return [&, pasta, comIndices] {
      const std::vector<Linha> linhas = Linhas();
      const auto inicio = Relogio::now();
      EscreveSiesttp(pasta, comIndices, linhas);
      return SegundosDesde(inicio);
    };
  };

  if (g_somenteImportacao) {
    kv::medicao::EmProcessoFilho(exportacao);
    // Where the wall time goes: the server sending the rows to a client
    // that only drains them, the count the progress bar asks for first,
    // and the rows turned into values as the import reads them.
    const auto series = kv::medicao::EmProcessosFilhosEmRodadas(
        g_pares,
        {importacao, drenagemDaEstacao,
         [&] { return DrenaWeb(banco, "Select Count(*) From SIESTTP", true, false); },
         [&] { return DrenaWeb(banco, "Select * From SIESTTP", false, false); },
         [&] { return DrenaWeb(banco, "Select * From SIESTTP", true, true); },
         [&] {
           kv::sql::ConexaoWeb conexao(banco.Configuracao());
           kv::sql::ConsultaWeb web(conexao);
           const auto inicio = Relogio::now();
           web.LeituraContinua(true);
           web.Texto("Select * From SIESTTP");
           web.Abre();
           long n = 0;
           for (web.Primeiro(); !web.Fim(); web.Proximo()) ++n;
           if (n != g_linhas) throw std::runtime_error("linhas faltando");
           return SegundosDesde(inicio);
         }},
        MostraRodada);
    CabecalhoTabela();
    Mostra("ImportaPrecosTabelas", series[0]);
    Mostra("drenagem, texto, comprimida (conexão da estação)", series[1]);
    Mostra("Count(*)", series[2]);
    Mostra("drenagem, texto, sem compressão", series[3]);
    Mostra("drenagem, comando preparado, comprimida", series[4]);
    Mostra("ConsultaWeb contínua, só valores", series[5]);
    kv::medicao::ImprimeRazao("importação", series[0].segundos, "drenagem comprimida",
                              series[1].segundos, "");
    return 0;
  }

  const auto loadData = [&] {
    banco.Administra("truncate table SIESTTP");
    kv::sql::ConexaoWeb conexao(banco.Configuracao());
    conexao.Conecta();
    const auto inicio = Relogio::now();
    conexao.IniciaTransacao();
    conexao.Executa("delete from SIESTTP");
    const std::string sql =
        "LOAD DATA LOCAL INFILE '" + tsv.string() +
        "' INTO TABLE SIESTTP (controle, CODCAD_TP, CODITEM, VENDANORM, DESCONTO)";
    mysql_set_local_infile_default(conexao.Nativa());  // the client library reads the file itself
    if (mysql_query(conexao.Nativa(), sql.c_str()) != 0)
      throw std::runtime_error(mysql_error(conexao.Nativa()));
    conexao.Confirma();
    return SegundosDesde(inicio);
  };
  // For comparison: the web rows all read into memory at once.
  const auto leitura = [&] {
    kv::sql::ConexaoWeb conexao(banco.Configuracao());
    kv::sql::ConsultaWeb web(conexao);
    const auto inicio = Relogio::now();
    web.Texto("Select * From SIESTTP");
    web.Abre();
    if (web.Quantidade() != static_cast<std::uint64_t>(g_linhas))
      throw std::runtime_error("linhas faltando");
    return SegundosDesde(inicio);
  };

  // Each round: the export and its baseline, then the import, its floor
  // (the drain and the engine with the three indexes) and its baseline
  // with no index. The import reads what the export or LOAD DATA left on
  // the web: the same rows either way.
  const auto series = kv::medicao::EmProcessosFilhosEmRodadas(
      g_pares,
      {exportacao, loadData, importacao, drenagemDaEstacao, escreveDbf(empresa.Caminho(), true),
       escreveDbf(semIndice.Caminho(), false), leitura},
      MostraRodada);
  if (banco.Valor("select count(*) from SIESTTP") != std::to_string(g_linhas)) {
    std::fprintf(stderr, "a web não recebeu todas as linhas\n");
    return 1;
  }
  const SerieMedidas &exporta = series[0], &base = series[1], &importa = series[2],
                     &drenagem = series[3], &comIndices = series[4], &semIndices = series[5];

  CabecalhoTabela();
  Mostra("ExportaPrecosTabelas (apaga + carga, uma transação)", exporta);
  Mostra("LOAD DATA LOCAL INFILE (base)", base);
  Mostra("ImportaPrecosTabelas (3 índices, cópia trocada)", importa);
  Mostra("drenagem das linhas na conexão comprimida (piso)", drenagem);
  Mostra("DBF com 3 índices, linhas em memória (piso)", comIndices);
  Mostra("DBF sem índice, linhas em memória (base)", semIndices);
  Mostra("Leitura das linhas da web, todas guardadas", series[6]);
  std::printf("\nRazões das medianas de %d rodadas alternadas (e de cada rodada):\n", g_pares);
  kv::medicao::ImprimeRazao("exportação", exporta.segundos, "LOAD DATA", base.segundos,
                            "(meta <= 1.5)");
  kv::medicao::ImprimeRazao("importação", importa.segundos, "DBF sem índice", semIndices.segundos,
                            "(meta <= 2)");
  // The rows are read while the copy is written, so the read is not a part
  // that can be taken away: the floor is the bare read plus the engine's
  // own refill.
  kv::medicao::ImprimeRazao(
      "importação", importa.segundos, "(drenagem comprimida + DBF com 3 índices)",
      kv::medicao::Somas(drenagem.segundos, comIndices.segundos), "(meta <= 1.2)");
  kv::medicao::ImprimeRazao("importação", importa.segundos, "DBF com 3 índices (o motor sozinho)",
                            comIndices.segundos, "");
  kv::medicao::ImprimeRazao("DBF com 3 índices", comIndices.segundos, "DBF sem índice",
                            semIndices.segundos, "");
  return 0;
}
