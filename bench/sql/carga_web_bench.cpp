// Bulk loading into the web database and the column probe, measured on a
// private MariaDB started for the run.
//
//   bench_sql_web [--linhas=N] [--amostra=N] [--pares=N] [benchmark flags]
//
// Google Benchmark first runs each case once (its table; --benchmark_filter
// picks cases, to profile one). The ratios come after, from rounds in which
// every case runs once, in turn (5 rounds by default, --pares=N): the
// medians of each with their spread, the ratios of the medians and their
// range round by round. Baselines, measured in the same rounds:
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

#include <cstdio>
#include <cstring>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "apoio/bancos_teste.h"
#include "apoio/medicao.h"
#include "core/interacao.h"
#include "core/portas.h"
#include "stores/sql/carregador_web.h"
#include "stores/sql/comando_web.h"
#include "stores/sql/consulta_web.h"
#include "stores/web/esquema_web.h"

namespace {

using kv::Valor;
using kv::medicao::Relogio;
using kv::medicao::SegundosDesde;
using kv::sql::CarregadorWeb;
using kv::sql::ConexaoWeb;
using kv::sql::ConsultaWeb;

long g_linhas = 1000000;
long g_amostra = 20000;
int g_pares = kv::medicao::kParesPadrao;
// Probes timed together in one round: one alone is too short to time.
constexpr int kSondasPorRodada = 200;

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

// One load of the N rows through CarregadorWeb; its time.
double Carregador(CarregadorWeb::Caminho caminho) {
  auto& a = Amb();
  Esvazia();
  CarregadorWeb loader(a.conexao);
  loader.Tabela("SIESTTP");
  loader.ForcaCaminho(caminho);
  const auto inicio = Relogio::now();
  a.conexao.IniciaTransacao();
  loader.Carrega(a.buffer);
  a.conexao.Confirma();
  return SegundosDesde(inicio);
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

// On a connection of its own: the stream's callbacks stay with it, away
// from the connection CarregadorWeb loads through.
double LoadDataLocal() {
  auto& a = Amb();
  ConexaoWeb conexao(a.banco.Configuracao());
  conexao.Conecta();
  MYSQL* m = conexao.Nativa();
  Esvazia();
  Fluxo fluxo;
  fluxo.linhas = &a.buffer.LinhasEmCache();
  mysql_set_local_infile_handler(m, FluxoInicia, FluxoLe, FluxoFim, FluxoErro, &fluxo);
  const auto inicio = Relogio::now();
  conexao.IniciaTransacao();
  const char* sql =
      "LOAD DATA LOCAL INFILE 'buffer' INTO TABLE SIESTTP CHARACTER SET utf8mb4 "
      "FIELDS TERMINATED BY '\\t' ESCAPED BY '\\\\' LINES TERMINATED BY '\\n' "
      "(controle, CODCAD_TP, CODITEM, VENDANORM, DESCONTO)";
  if (mysql_query(m, sql) != 0) throw std::runtime_error(mysql_error(m));
  if (mysql_affected_rows(m) != static_cast<my_ulonglong>(g_linhas))
    throw std::runtime_error("LOAD DATA LOCAL: linhas faltando");
  conexao.Confirma();
  return SegundosDesde(inicio);
}

// The sample's rows, one INSERT each through a prepared statement re-executed.
double InsertPorLinha() {
  auto& a = Amb();
  a.conexao.Conecta();
  const auto& linhas = a.buffer.LinhasEmCache();
  Esvazia();
  const auto inicio = Relogio::now();
  a.conexao.IniciaTransacao();
  kv::sql::ComandoWeb insert(a.conexao.Nativa(),
                             "INSERT INTO SIESTTP (controle, CODCAD_TP, CODITEM, VENDANORM, "
                             "DESCONTO) VALUES (?,?,?,?,?)");
  for (long i = 0; i < g_amostra; ++i) insert.Executa(linhas[static_cast<size_t>(i)].valores);
  a.conexao.Confirma();
  return SegundosDesde(inicio);
}

// The program's own one-row path: a table query posting each row at once.
double InsertPorLinhaConsulta() {
  auto& a = Amb();
  const auto& linhas = a.buffer.LinhasEmCache();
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
  return SegundosDesde(inicio);
}

// `vezes` column probes on `tabela`; their time.
double Sondas(const char* tabela, int vezes) {
  auto& a = Amb();
  kv::PortaGravadora porta;
  kv::RelogioSistema relogio;
  kv::Interacao interacao(porta, relogio);
  const std::string sql = std::string("select * FROM ") + tabela;
  const auto inicio = Relogio::now();
  for (int k = 0; k < vezes; ++k) {
    benchmark::DoNotOptimize(
        kv::web::ChecaCampoExisteTabela(a.conexao, interacao, sql, "MEDI_ITP"));
  }
  const double segundos = SegundosDesde(inicio);
  if (!porta.mensagens.empty()) throw std::runtime_error(porta.mensagens.front());
  return segundos;
}

// A case for Google Benchmark: `uma` times one run of it, of `itens` rows.
void Caso(benchmark::State& state, const std::function<double()>& uma, long itens) {
  for (auto _ : state) {
    try {
      state.SetIterationTime(uma());
    } catch (const std::exception& e) {
      state.SkipWithError(e.what());
      break;
    }
  }
  state.SetItemsProcessed(state.iterations() * itens);
}

void Registra(const char* nome, std::function<double()> uma, long itens, int iteracoes,
              benchmark::TimeUnit unidade) {
  benchmark::RegisterBenchmark(
      nome, [uma = std::move(uma), itens](benchmark::State& s) { Caso(s, uma, itens); })
      ->UseManualTime()
      ->Iterations(iteracoes)
      ->Unit(unidade);
}

// How many times faster per row `medido` is than `base`, from the medians
// of their times, and the same round by round.
void ImprimeVelocidade(const char* texto, const std::vector<double>& medido, long linhasMedido,
                       const std::vector<double>& base, long linhasBase, const char* meta) {
  const double escala = static_cast<double>(linhasMedido) / static_cast<double>(linhasBase);
  std::vector<double> porRodada = kv::medicao::Razoes(base, medido);
  for (double& r : porRodada) r *= escala;
  std::printf("%s: %.2f (por rodada %s)%s%s\n", texto,
              escala * kv::medicao::Mediana(base) / kv::medicao::Mediana(medido),
              kv::medicao::Faixa(porRodada).c_str(), *meta ? " " : "", meta);
}

void MostraTempo(const char* nome, const std::vector<double>& t, double escala,
                 const char* unidade) {
  std::vector<double> v(t);
  for (double& x : v) x *= escala;
  std::printf("  %-40s mediana %10.3f %s [%s]\n", nome, kv::medicao::Mediana(v), unidade,
              kv::medicao::Faixa(v, "%.3f").c_str());
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<char*> resto{argv[0]};
  for (int i = 1; i < argc; ++i) {
    if (std::strncmp(argv[i], "--linhas=", 9) == 0)
      g_linhas = std::atol(argv[i] + 9);
    else if (std::strncmp(argv[i], "--amostra=", 10) == 0)
      g_amostra = std::atol(argv[i] + 10);
    else if (!kv::medicao::LePares(argv[i], g_pares))
      resto.push_back(argv[i]);
  }
  kv::medicao::ImprimeBuild("bench_sql_web");
  int n = static_cast<int>(resto.size());
  benchmark::Initialize(&n, resto.data());
  Amb();

  using CaminhoCarga = CarregadorWeb::Caminho;
  const auto automatico = [] { return Carregador(CaminhoCarga::Automatico); };
  const auto multipla = [] { return Carregador(CaminhoCarga::InsercaoMultipla); };
  const auto sonda = [](const char* tabela) {
    return [tabela] { return Sondas(tabela, kSondasPorRodada); };
  };
  Registra("Carregador/Automatico", automatico, g_linhas, 1, benchmark::kMillisecond);
  Registra("Carregador/InsercaoMultipla", multipla, g_linhas, 1, benchmark::kMillisecond);
  Registra("LoadDataLocal", LoadDataLocal, g_linhas, 1, benchmark::kMillisecond);
  Registra("InsertPorLinha/Preparado", InsertPorLinha, g_amostra, 1, benchmark::kMillisecond);
  Registra("InsertPorLinha/Consulta", InsertPorLinhaConsulta, g_amostra, 1,
           benchmark::kMillisecond);
  Registra("Sonda/pedprod_cheio", sonda("pedprod"), kSondasPorRodada, 1, benchmark::kMicrosecond);
  Registra("Sonda/pedprod_vazio", sonda("pedprod_vazio"), kSondasPorRodada, 1,
           benchmark::kMicrosecond);
  Registra("Sonda/visao_cheia", sonda("pedprod_v"), kSondasPorRodada, 1, benchmark::kMicrosecond);
  benchmark::RunSpecifiedBenchmarks();

  std::printf(
      "\n%ld linhas SIESTTP (amostra de %ld para INSERT por linha), %d rodadas alternadas\n",
      g_linhas, g_amostra, g_pares);
  std::fflush(stdout);
  const auto t = kv::medicao::TemposEmRodadas(
      g_pares, {automatico, LoadDataLocal, multipla, InsertPorLinha, InsertPorLinhaConsulta,
                sonda("pedprod"), sonda("pedprod_vazio"), sonda("pedprod_v")});
  MostraTempo("Carregador automático", t[0], 1e3, "ms");
  MostraTempo("LOAD DATA LOCAL", t[1], 1e3, "ms");
  MostraTempo("Carregador INSERT múltiplo", t[2], 1e3, "ms");
  MostraTempo("INSERT por linha, preparado (amostra)", t[3], 1e3, "ms");
  MostraTempo("INSERT por linha, consulta (amostra)", t[4], 1e3, "ms");
  MostraTempo("Sonda, pedprod cheio (uma)", t[5], 1e6 / kSondasPorRodada, "us");
  MostraTempo("Sonda, pedprod vazio (uma)", t[6], 1e6 / kSondasPorRodada, "us");
  MostraTempo("Sonda, visão sobre pedprod cheio (uma)", t[7], 1e6 / kSondasPorRodada, "us");
  ImprimeVelocidade("Carregador automático / LOAD DATA LOCAL (velocidade)", t[0], g_linhas, t[1],
                    g_linhas, "(meta >= 0.7)");
  ImprimeVelocidade(
      "Carregador INSERT múltiplo (servidor sem LOCAL INFILE) / LOAD DATA LOCAL (velocidade)", t[2],
      g_linhas, t[1], g_linhas, "");
  ImprimeVelocidade("Carregador automático / INSERT por linha (preparado, reusado), por linha",
                    t[0], g_linhas, t[3], g_amostra, "(meta >= 20)");
  ImprimeVelocidade("Carregador INSERT múltiplo / INSERT por linha (preparado), por linha", t[2],
                    g_linhas, t[3], g_amostra, "");
  ImprimeVelocidade("Carregador automático / INSERT por linha (consulta, um por Grava), por linha",
                    t[0], g_linhas, t[4], g_amostra, "(meta >= 20)");
  char meta[64];
  std::snprintf(meta, sizeof meta, "(pedprod de %ld linhas; meta: 1 dentro do ruído)", g_linhas);
  kv::medicao::ImprimeRazao("Sonda: pedprod cheio", t[5], "pedprod vazio", t[6], meta);
  kv::medicao::ImprimeRazao("Sonda: visão sobre pedprod cheio", t[7], "pedprod vazio", t[6], "");
  benchmark::Shutdown();
  return 0;
}
