// Timing for the benchmarks. A shared machine drifts by tens of percent
// within a run, so a measured run and its baseline take turns, round after
// round (measured, baseline, measured, baseline ...), and each side keeps
// the median of its times: the drift slows both alike and the ratio of the
// medians holds. The spread of each side is printed with it, never the
// best of the runs alone.
#pragma once

#include <chrono>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace kv::medicao {

using Relogio = std::chrono::steady_clock;

// Rounds when the command line names none.
constexpr int kParesPadrao = 5;

// The build type the benchmark was compiled as (CMAKE_BUILD_TYPE), for the
// first line of its output: figures of a debug build mean nothing.
const char* TipoBuild();
// Prints "<programa>, build <type>" as the first line.
void ImprimeBuild(const char* programa);

// Takes "--pares=N" (and "--repeticoes=N", its former name) into `pares`;
// false for any other argument. Exits with a message when N is not a
// positive number.
bool LePares(std::string_view argumento, int& pares);

double Segundos(const std::function<void()>& f);
double SegundosDesde(Relogio::time_point inicio);
double Mediana(std::vector<double> v);
double Minimo(const std::vector<double>& v);
double Maximo(const std::vector<double>& v);
// "min–max" of `v`, each as `formato` prints it.
std::string Faixa(const std::vector<double>& v, const char* formato = "%.2f");
// a[i] / b[i], round by round.
std::vector<double> Razoes(const std::vector<double>& a, const std::vector<double>& b);
// a[i] + b[i], round by round.
std::vector<double> Somas(const std::vector<double>& a, const std::vector<double>& b);

// The times of each of `fs` over `rodadas` rounds in which each runs once,
// in turn: tempos[i][r] is the time `fs[i]` returned in round r.
std::vector<std::vector<double>> TemposEmRodadas(int rodadas,
                                                 const std::vector<std::function<double()>>& fs);
// The median time of each of `fs` over such rounds.
std::vector<double> MedianasEmRodadas(int rodadas, const std::vector<std::function<double()>>& fs);
// `f` as a function that returns the time it took.
std::function<double()> Cronometrado(std::function<void()> f);

// Prints one comparison on a line: the median of each side with its
// min–max, the ratio of the medians and the range of the ratios round by
// round, then `meta` (the goal, as text; may be empty).
void ImprimeRazao(const char* medido, const std::vector<double>& tempos, const char* base,
                  const std::vector<double>& tempoBase, const char* meta);

// A run in a process of its own. Its peak memory is measured by the child
// itself: the system's maximum resident set of a child counts the pages of
// the parent it started from (a fork shares them; an exec keeps the peak
// of the image it replaced), which would charge the benchmark's own data
// to the run.
struct Medida {
  double segundos = 0;
  double cpu = 0;    // user + system time of the process: less noisy on a busy machine
  long picoKiB = 0;  // peak resident set: a re-run program's whole peak; a forked run's
                     // peak above what it started with
};

// Runs `f` in a forked child; `f` times the part that counts and returns
// it (or throws). Exits with a message when the child fails.
Medida EmProcessoFilho(const std::function<double()>& f);
// Runs this same program again with `argumentos`; its wall time from start
// to exit. Throws std::runtime_error when it does not exit with status 0.
Medida ExecutaEsteProgramaMedindo(const std::vector<std::string>& argumentos);

// The times, CPU times and highest peak of a series of such runs.
struct SerieMedidas {
  std::vector<double> segundos, cpu;
  long picoKiB = 0;
  void Acrescenta(const Medida& m);
};

// Each of `fs` run `rodadas` times, in turn, each run in a child process
// (EmProcessoFilho); `antesDaRodada`, when given, is told each round's
// number (from 1) before it starts.
std::vector<SerieMedidas> EmProcessosFilhosEmRodadas(
    int rodadas, const std::vector<std::function<double()>>& fs,
    const std::function<void(int)>& antesDaRodada = {});

}  // namespace kv::medicao
