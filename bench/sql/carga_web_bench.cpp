// Bulk loading into the web database and the column probe, measured on a
// private MariaDB started for the run.
//
//   bench_sql_web [--linhas=N] [--amostra=N] [benchmark flags]
//
// Baselines, measured in the same run and reported as ratios at the end:
// - CarregadorWeb (automatic path) against LOAD DATA LOCAL INFILE of the
//   same rows fed from memory (goal: at least 0.7 of its speed);
// - against one INSERT per row on a sample (goal: at least 20 times faster
//   per row), both as a prepared statement re-executed (the strongest
//   one-row baseline) and as a table query posting each row (the program's
//   own one-row path);
// - the column probe on a pedprod of N rows against an empty one (goal:
//   the same within noise).
#include <benchmark/benchmark.h>
#include <mysql.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <string>

#include "apoio/bancos_teste.h"
#include "core/interacao.h"
#include "core/portas.h"
#include "stores/sql/carregador_web.h"
#include "stores/sql/comando_web.h"
#include "stores/sql/consulta_web.h"
#include "stores/web/esquema_web.h"

namespace {

using Relogio = std::chrono::steady_clock;
using kv::Valor;
using kv::sql::CarregadorWeb;
using kv::sql::ConexaoWeb;
using kv::sql::ConsultaWeb;

long g_linhas = 1000000;
long g_amostra = 20000;

struct Ambiente {
  kv::teste::ServidorMariaDbPrivado servidor;
  kv::teste::BancoWebTeste banco;
  ConexaoWeb conexao{banco.Configuracao()};
  ConsultaWeb buffer{conexao};

  Ambiente() {
    // SIESTTP-like rows as the price export posts them.
    buffer.AtualizacoesEmCache(true);
    buffer.Texto("Select * From SIESTTP");
    buffer.Abre();
    for (long i = 1; i <= g_linhas; ++i) {
      buffer.Insere();
      buffer.Define("controle", Valor::Texto(std::to_string(i)));
      buffer.Define("CODCAD_TP", Valor::Texto(std::to_string(1 + i % 7)));
      buffer.Define("CODITEM", Valor::Texto("  " + std::to_string(100 + i % 900)));
      buffer.Define("VENDANORM", Valor::Decimal(static_cast<double>(i % 100000) / 100.0 + 0.1234));
      buffer.Define("DESCONTO", Valor::Decimal(static_cast<double>(i % 50) / 10.0));
      buffer.Grava();
    }
    // pedprod with N rows and an empty copy for the probe.
    banco.Administra(
        "insert into pedprod (NO_LOTE, NO_DAV, codpro_ped, qtde, vr_unit, vr_vendido, vr_desc, "
        "vr_total, "
        "item_status, MEDI_ITP) select seq div 10, seq, seq mod 1000, 1, 2, 2, 0, 2, '', 'M' from "
        "seq_1_to_" +
        std::to_string(g_linhas) +
        "; create table pedprod_vazio like pedprod; create view pedprod_v as select * from "
        "pedprod");
  }
};

Ambiente& Amb() {
  static Ambiente a;
  return a;
}

void Esvazia() { Amb().banco.Administra("truncate table SIESTTP"); }

double Segundos(Relogio::time_point inicio) {
  return std::chrono::duration<double>(Relogio::now() - inicio).count();
}

void Carregador(benchmark::State& state, CarregadorWeb::Caminho caminho) {
  auto& a = Amb();
  for (auto _ : state) {
    Esvazia();
    CarregadorWeb loader(a.conexao);
    loader.Tabela("SIESTTP");
    loader.ForcaCaminho(caminho);
    const auto inicio = Relogio::now();
    a.conexao.IniciaTransacao();
    loader.Carrega(a.buffer);
    a.conexao.Confirma();
    state.SetIterationTime(Segundos(inicio));
  }
  state.SetItemsProcessed(state.iterations() * g_linhas);
}

// LOAD DATA LOCAL INFILE of the same rows, text made from the buffer in
// memory and streamed through the client's infile callbacks.
struct Fluxo {
  const std::vector<kv::sql::LinhaEmCache>* linhas = nullptr;
  size_t proxima = 0;
  std::string pendente;
  size_t usado = 0;
};

int FluxoInicia(void** p, const char*, void* dados) {
  *p = dados;
  return 0;
}
int FluxoLe(void* p, char* buf, unsigned int tam) {
  auto* f = static_cast<Fluxo*>(p);
  while (f->pendente.size() - f->usado < tam && f->proxima < f->linhas->size()) {
    if (f->usado) {
      f->pendente.erase(0, f->usado);
      f->usado = 0;
    }
    for (int k = 0; k < 4096 && f->proxima < f->linhas->size(); ++k) {
      const auto& l = (*f->linhas)[f->proxima++];
      for (size_t c = 0; c < l.valores.size(); ++c) {
        if (c) f->pendente += '\t';
        f->pendente += l.valores[c].Nulo() ? "\\N" : kv::sql::TextoCanonico(l.valores[c]);
      }
      f->pendente += '\n';
    }
  }
  const size_t n = std::min<size_t>(tam, f->pendente.size() - f->usado);
  std::memcpy(buf, f->pendente.data() + f->usado, n);
  f->usado += n;
  return static_cast<int>(n);
}
void FluxoFim(void*) {}
int FluxoErro(void*, char* buf, unsigned int tam) {
  std::snprintf(buf, tam, "erro no fluxo");
  return 1;
}

void LoadDataLocal(benchmark::State& state) {
  auto& a = Amb();
  a.conexao.Conecta();
  MYSQL* m = a.conexao.Nativa();
  for (auto _ : state) {
    Esvazia();
    Fluxo fluxo;
    fluxo.linhas = &a.buffer.LinhasEmCache();
    mysql_set_local_infile_handler(m, FluxoInicia, FluxoLe, FluxoFim, FluxoErro, &fluxo);
    const auto inicio = Relogio::now();
    a.conexao.IniciaTransacao();
    const char* sql =
        "LOAD DATA LOCAL INFILE 'buffer' INTO TABLE SIESTTP CHARACTER SET utf8mb4 "
        "FIELDS TERMINATED BY '\\t' ESCAPED BY '\\\\' LINES TERMINATED BY '\\n' "
        "(controle, CODCAD_TP, CODITEM, VENDANORM, DESCONTO)";
    if (mysql_query(m, sql) != 0) {
      state.SkipWithError(mysql_error(m));
      break;
    }
    if (mysql_affected_rows(m) != static_cast<my_ulonglong>(g_linhas))
      state.SkipWithError("linhas faltando");
    a.conexao.Confirma();
    state.SetIterationTime(Segundos(inicio));
  }
  state.SetItemsProcessed(state.iterations() * g_linhas);
}

void InsertPorLinha(benchmark::State& state) {
  auto& a = Amb();
  a.conexao.Conecta();
  const auto& linhas = a.buffer.LinhasEmCache();
  for (auto _ : state) {
    Esvazia();
    const auto inicio = Relogio::now();
    a.conexao.IniciaTransacao();
    kv::sql::ComandoWeb insert(
        a.conexao.Nativa(),
        "INSERT INTO SIESTTP (controle, CODCAD_TP, CODITEM, VENDANORM, DESCONTO) "
        "VALUES (?,?,?,?,?)");
    for (long i = 0; i < g_amostra; ++i) insert.Executa(linhas[static_cast<size_t>(i)].valores);
    a.conexao.Confirma();
    state.SetIterationTime(Segundos(inicio));
  }
  state.SetItemsProcessed(state.iterations() * g_amostra);
}

// The program's own one-row path: a table query posting each row at once.
void InsertPorLinhaConsulta(benchmark::State& state) {
  auto& a = Amb();
  const auto& linhas = a.buffer.LinhasEmCache();
  for (auto _ : state) {
    Esvazia();
    const auto inicio = Relogio::now();
    a.conexao.IniciaTransacao();
    ConsultaWeb q(a.conexao);
    q.Texto("Select * From SIESTTP where controle=0");
    q.Abre();
    for (long i = 0; i < g_amostra; ++i) {
      q.Insere();
      const auto& v = linhas[static_cast<size_t>(i)].valores;
      for (size_t c = 0; c < v.size(); ++c) q.Define(q.Colunas()[c].nome, v[c]);
      q.Grava();
    }
    a.conexao.Confirma();
    state.SetIterationTime(Segundos(inicio));
  }
  state.SetItemsProcessed(state.iterations() * g_amostra);
}

void Sonda(benchmark::State& state, const char* tabela) {
  auto& a = Amb();
  kv::PortaGravadora porta;
  kv::RelogioSistema relogio;
  kv::Interacao interacao(porta, relogio);
  const std::string sql = std::string("select * FROM ") + tabela;
  for (auto _ : state) {
    benchmark::DoNotOptimize(
        kv::web::ChecaCampoExisteTabela(a.conexao, interacao, sql, "MEDI_ITP"));
  }
  if (!porta.mensagens.empty()) state.SkipWithError(porta.mensagens.front().c_str());
}

// Keeps each benchmark's rate (items per second) for the ratios.
class Relator : public benchmark::ConsoleReporter {
 public:
  std::map<std::string, double> porSegundo, tempo;
  void ReportRuns(const std::vector<Run>& runs) override {
    ConsoleReporter::ReportRuns(runs);
    for (const auto& r : runs) {
      const auto it = r.counters.find("items_per_second");
      if (it != r.counters.end()) porSegundo[r.benchmark_name()] = it->second;
      tempo[r.benchmark_name()] = r.GetAdjustedRealTime();
    }
  }
};

double Busca(const std::map<std::string, double>& m, const std::string& prefixo) {
  for (const auto& [k, v] : m) {
    if (k.rfind(prefixo, 0) == 0) return v;
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<char*> resto{argv[0]};
  for (int i = 1; i < argc; ++i) {
    if (std::strncmp(argv[i], "--linhas=", 9) == 0)
      g_linhas = std::atol(argv[i] + 9);
    else if (std::strncmp(argv[i], "--amostra=", 10) == 0)
      g_amostra = std::atol(argv[i] + 10);
    else
      resto.push_back(argv[i]);
  }
  int n = static_cast<int>(resto.size());
  benchmark::Initialize(&n, resto.data());
  Amb();

  benchmark::RegisterBenchmark("Carregador/Automatico", Carregador,
                               CarregadorWeb::Caminho::Automatico)
      ->UseManualTime()
      ->Iterations(3)
      ->Unit(benchmark::kMillisecond);
  benchmark::RegisterBenchmark("Carregador/InsercaoMultipla", Carregador,
                               CarregadorWeb::Caminho::InsercaoMultipla)
      ->UseManualTime()
      ->Iterations(3)
      ->Unit(benchmark::kMillisecond);
  benchmark::RegisterBenchmark("LoadDataLocal", LoadDataLocal)
      ->UseManualTime()
      ->Iterations(3)
      ->Unit(benchmark::kMillisecond);
  benchmark::RegisterBenchmark("InsertPorLinha/Preparado", InsertPorLinha)
      ->UseManualTime()
      ->Iterations(2)
      ->Unit(benchmark::kMillisecond);
  benchmark::RegisterBenchmark("InsertPorLinha/Consulta", InsertPorLinhaConsulta)
      ->UseManualTime()
      ->Iterations(2)
      ->Unit(benchmark::kMillisecond);
  benchmark::RegisterBenchmark("Sonda/pedprod_cheio", Sonda, "pedprod")
      ->Unit(benchmark::kMicrosecond);
  benchmark::RegisterBenchmark("Sonda/pedprod_vazio", Sonda, "pedprod_vazio")
      ->Unit(benchmark::kMicrosecond);
  benchmark::RegisterBenchmark("Sonda/visao_cheia", Sonda, "pedprod_v")
      ->Unit(benchmark::kMicrosecond);

  Relator relator;
  benchmark::RunSpecifiedBenchmarks(&relator);

  const double automatico = Busca(relator.porSegundo, "Carregador/Automatico");
  const double multipla = Busca(relator.porSegundo, "Carregador/InsercaoMultipla");
  const double loadData = Busca(relator.porSegundo, "LoadDataLocal");
  const double porLinha = Busca(relator.porSegundo, "InsertPorLinha/Preparado");
  const double porLinhaConsulta = Busca(relator.porSegundo, "InsertPorLinha/Consulta");
  std::printf("\n%ld linhas SIESTTP (amostra de %ld para INSERT por linha)\n", g_linhas, g_amostra);
  if (loadData > 0) {
    std::printf("Carregador automático / LOAD DATA LOCAL:     %.2f (meta >= 0.7)\n",
                automatico / loadData);
    std::printf("Carregador INSERT múltiplo (servidor sem LOCAL INFILE) / LOAD DATA LOCAL: %.2f\n",
                multipla / loadData);
  }
  if (porLinha > 0) {
    std::printf(
        "Carregador automático / INSERT por linha (preparado, reusado): %.1fx (meta >= 20)\n",
        automatico / porLinha);
    std::printf("Carregador INSERT múltiplo / INSERT por linha (preparado): %.1fx\n",
                multipla / porLinha);
  }
  if (porLinhaConsulta > 0) {
    std::printf(
        "Carregador automático / INSERT por linha (consulta, um por Grava): %.1fx (meta >= 20)\n",
        automatico / porLinhaConsulta);
  }
  const double cheio = Busca(relator.tempo, "Sonda/pedprod_cheio");
  const double vazio = Busca(relator.tempo, "Sonda/pedprod_vazio");
  const double visao = Busca(relator.tempo, "Sonda/visao_cheia");
  if (vazio > 0) {
    std::printf("Sonda: pedprod de %ld linhas / pedprod vazio: %.2f (meta: 1 dentro do ruído)\n",
                g_linhas, cheio / vazio);
    std::printf("Sonda: visão sobre pedprod cheio / pedprod vazio: %.2f\n", visao / vazio);
  }
  benchmark::Shutdown();
  return 0;
}
