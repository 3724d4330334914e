// The price lines (SIESTTP) of the reference data at scale, on a private
// MariaDB started for the run and a copy of the ERP fixture folder whose
// SIESTTP is grown to N lines.
//
//   bench_referencia [--linhas=N] [--repeticoes=R] [--somente=importa]
//
// --somente=importa measures only the import (the web rows are loaded by
// one export first): a run to profile it alone.
//
// Each measurement runs in its own child process, so that its peak memory
// (maximum resident set) is its own. Baselines, measured in the same run,
// reported as ratios (best of R):
// - the head office's export of SIESTTP (delete and bulk load in one
//   transaction, as the run does) against LOAD DATA LOCAL INFILE of the same
//   rows from a prepared file (goal: at most 1.5 times its time);
// - the station's import of SIESTTP into the local table with its three
//   index files (web rows read as they arrive, fresh copy filled in bulk,
//   indexes rebuilt once, copy swapped in) against writing the same DBF with no index from
//   rows already in memory (goal: at most 2 times its time).
#include <mysql.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "apoio/bancos_teste.h"
#include "apoio/erp_fixture.h"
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

using Relogio = std::chrono::steady_clock;

long g_linhas = 1000000;
int g_repeticoes = 3;
bool g_somenteImportacao = false;

struct Medida {
  double segundos = 0;
  double cpu = 0;  // the child's user + system time: less noisy on a busy machine
  long picoKb = 0;
};

// One line of the results table.
void Mostra(const char* nome, const Medida& m) {
  std::printf("%-52s %9.2f %9.2f %12.1f\n", nome, m.segundos, m.cpu, m.picoKb / 1024.0);
}

// Runs `f` in a child process; its time (measured inside) and its peak RSS.
Medida EmProcessoFilho(const std::function<double()>& f) {
  int canal[2];
  if (pipe(canal) != 0) std::abort();
  const pid_t pid = fork();
  if (pid == 0) {
    close(canal[0]);
    double s = -1;
    try {
      s = f();
    } catch (const std::exception& e) {
      std::fprintf(stderr, "falhou: %s\n", e.what());
    }
    if (write(canal[1], &s, sizeof s) != sizeof s) _exit(2);
    _exit(s < 0 ? 1 : 0);
  }
  close(canal[1]);
  Medida m;
  if (read(canal[0], &m.segundos, sizeof m.segundos) != sizeof m.segundos) m.segundos = -1;
  close(canal[0]);
  int status = 0;
  struct rusage uso {};
  wait4(pid, &status, 0, &uso);
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0 || m.segundos < 0) {
    std::fprintf(stderr, "a medida falhou\n");
    std::exit(1);
  }
  m.picoKb = uso.ru_maxrss;
  m.cpu = static_cast<double>(uso.ru_utime.tv_sec + uso.ru_stime.tv_sec) +
          static_cast<double>(uso.ru_utime.tv_usec + uso.ru_stime.tv_usec) / 1e6;
  return m;
}

Medida Melhor(const std::function<double()>& f) {
  Medida melhor{1e300, 1e300, 0};
  for (int k = 0; k < g_repeticoes; ++k) {
    const Medida m = EmProcessoFilho(f);
    melhor.segundos = std::min(melhor.segundos, m.segundos);
    melhor.cpu = std::min(melhor.cpu, m.cpu);
    melhor.picoKb = std::max(melhor.picoKb, m.picoKb);
  }
  return melhor;
}

double Segundos(Relogio::time_point inicio) {
  return std::chrono::duration<double>(Relogio::now() - inicio).count();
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

// Runs `sql` on a connection of its own and reads every row without
// converting anything: what the server and the wire cost alone.
double DrenaWeb(const kv::teste::BancoWebTeste& banco, const char* sql, bool comprimida,
                bool preparado) {
  const kv::sql::ConfiguracaoWeb c = banco.Configuracao();
  MYSQL* m = mysql_init(nullptr);
  if (comprimida) mysql_options(m, MYSQL_OPT_COMPRESS, nullptr);
  if (!mysql_real_connect(m, "localhost", c.banco.c_str(), c.senha.c_str(), c.banco.c_str(), 0,
                          c.soquete.c_str(), 0)) {
    throw std::runtime_error(mysql_error(m));
  }
  const auto inicio = Relogio::now();
  long n = 0;
  if (!preparado) {
    if (mysql_query(m, sql) != 0) throw std::runtime_error(mysql_error(m));
    MYSQL_RES* r = mysql_use_result(m);
    while (mysql_fetch_row(r)) ++n;
    mysql_free_result(r);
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
    while (mysql_stmt_fetch(s) == 0) ++n;
    mysql_stmt_close(s);
  }
  const double segundos = Segundos(inicio);
  mysql_close(m);
  if (n == 0) throw std::runtime_error("nenhuma linha");
  return segundos;
}

void EscreveSiesttp(const std::filesystem::path& pasta, bool comIndices) {
  kv::xbase::Ambiente a = kv::teste::AmbienteErp(pasta);
  kv::xbase::Tabela t(a);
  t.DefineNome("SIESTTP");
  if (!comIndices) t.DefineIndices({});
  t.AbreExclusivo();
  t.Zap();
  t.IniciaCargaEmMassa();
  for (long i = 1; i <= g_linhas; ++i) {
    const Linha l = LinhaN(i);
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
    if (std::strncmp(argv[k], "--repeticoes=", 13) == 0) g_repeticoes = std::atoi(argv[k] + 13);
    if (std::strcmp(argv[k], "--somente=importa") == 0) g_somenteImportacao = true;
  }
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
  std::printf("SIESTTP com %ld linhas\n", g_linhas);
  EscreveSiesttp(empresa.Caminho(), true);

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

  const auto importacao = [&] {
    Estacao e(estacao.Caminho(), banco, kv::Modo::Vendedor);
    const auto inicio = Relogio::now();
    e.r.aSIESTTP.AbreExclusivo();
    kv::salesrep::ImportaPrecosTabelas(e.c);
    const double s = Segundos(inicio);
    e.ExigeSemMensagem();
    return s;
  };
  if (g_somenteImportacao) {
    EmProcessoFilho([&] {
      Estacao e(empresa.Caminho(), banco, kv::Modo::Empresa);
      kv::web::TransacaoWeb transacao(e.r.UC);
      e.r.UC.Executa("delete from SIESTTP");
      if (!kv::headoffice::ExportaPrecosTabelas(e.c)) throw std::runtime_error("exportação falhou");
      transacao.Confirma();
      return 0.0;
    });
    const Medida m = Melhor(importacao);
    std::printf("ImportaPrecosTabelas: %.2f s, cpu %.2f s, pico %.1f MiB\n", m.segundos, m.cpu,
                m.picoKb / 1024.0);
    // Where the wall time goes: the server sending the rows to a client
    // that only drains them, the count the progress bar asks for first,
    // and the rows turned into values as the import reads them.
    const Medida contagem =
        Melhor([&] { return DrenaWeb(banco, "Select Count(*) From SIESTTP", true, false); });
    const Medida textoComp =
        Melhor([&] { return DrenaWeb(banco, "Select * From SIESTTP", true, false); });
    const Medida texto =
        Melhor([&] { return DrenaWeb(banco, "Select * From SIESTTP", false, false); });
    const Medida binarioComp =
        Melhor([&] { return DrenaWeb(banco, "Select * From SIESTTP", true, true); });
    const Medida valores = Melhor([&] {
      kv::sql::ConexaoWeb conexao(banco.Configuracao());
      kv::sql::ConsultaWeb web(conexao);
      const auto inicio = Relogio::now();
      web.LeituraContinua(true);
      web.Texto("Select * From SIESTTP");
      web.Abre();
      long n = 0;
      for (web.Primeiro(); !web.Fim(); web.Proximo()) ++n;
      if (n != g_linhas) throw std::runtime_error("linhas faltando");
      return Segundos(inicio);
    });
    Mostra("Count(*)", contagem);
    Mostra("drenagem, texto, comprimida", textoComp);
    Mostra("drenagem, texto, sem compressão", texto);
    Mostra("drenagem, comando preparado, comprimida", binarioComp);
    Mostra("ConsultaWeb contínua, só valores", valores);
    return 0;
  }

  const Medida loadData = Melhor([&] {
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
    return Segundos(inicio);
  });

  const Medida exporta = Melhor([&] {
    banco.Administra("truncate table SIESTTP");
    Estacao e(empresa.Caminho(), banco, kv::Modo::Empresa);
    const auto inicio = Relogio::now();
    kv::web::TransacaoWeb transacao(e.r.UC);
    e.r.UC.Executa("delete from SIESTTP");
    if (!kv::headoffice::ExportaPrecosTabelas(e.c)) throw std::runtime_error("exportação falhou");
    transacao.Confirma();
    const double s = Segundos(inicio);
    e.ExigeSemMensagem();
    return s;
  });
  if (banco.Valor("select count(*) from SIESTTP") != std::to_string(g_linhas)) {
    std::fprintf(stderr, "a web não recebeu todas as linhas\n");
    return 1;
  }

  const Medida semIndices = Melhor([&] {
    const auto inicio = Relogio::now();
    EscreveSiesttp(semIndice.Caminho(), false);
    return Segundos(inicio);
  });

  // The engine's share: the same rows in bulk with the three indexes.
  const Medida comIndices = Melhor([&] {
    const auto inicio = Relogio::now();
    EscreveSiesttp(empresa.Caminho(), true);
    return Segundos(inicio);
  });

  const Medida importa = Melhor(importacao);

  // For comparison: the web rows all read into memory at once.
  const Medida leitura = Melhor([&] {
    kv::sql::ConexaoWeb conexao(banco.Configuracao());
    kv::sql::ConsultaWeb web(conexao);
    const auto inicio = Relogio::now();
    web.Texto("Select * From SIESTTP");
    web.Abre();
    if (web.Quantidade() != static_cast<std::uint64_t>(g_linhas))
      throw std::runtime_error("linhas faltando");
    return Segundos(inicio);
  });

  std::printf("%-52s %9s %9s %12s\n", "", "segundos", "cpu", "pico (MiB)");
  Mostra("LOAD DATA LOCAL INFILE (base)", loadData);
  Mostra("ExportaPrecosTabelas (apaga + carga, uma transação)", exporta);
  Mostra("DBF sem índice, linhas em memória (base)", semIndices);
  Mostra("DBF com 3 índices, linhas em memória", comIndices);
  Mostra("ImportaPrecosTabelas (3 índices, cópia trocada)", importa);
  Mostra("Leitura das linhas da web, todas guardadas", leitura);
  std::printf("exportação / LOAD DATA:  %.2f  (meta <= 1.5)\n",
              exporta.segundos / loadData.segundos);
  std::printf("importação / DBF sem índice:  %.2f  (meta <= 2)\n",
              importa.segundos / semIndices.segundos);
  // The rows are read while the copy is written, so the read is not a part
  // that can be taken away; what the run adds to the engine's own refill is.
  std::printf("importação / DBF com 3 índices (o motor sozinho):  %.2f\n",
              importa.segundos / comIndices.segundos);
  std::printf("DBF com 3 índices / DBF sem índice:  %.2f\n",
              comIndices.segundos / semIndices.segundos);
  return 0;
}
