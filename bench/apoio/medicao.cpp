/*
 * Measures benchmark runs: wall time on the steady clock, medians and min–max ranges over rounds,
 * and runs in child processes whose time, CPU and peak resident memory come back through a pipe.
 * EmProcessoFilho forks, and the child writes its seconds and peak to the pipe before _exit.
 * ExecutaEsteProgramaMedindo re-executes this binary with the pipe's write descriptor in
 * KV_MEDICAO_PICO_FD; the static initializer below, running in that new image, registers an atexit
 * handler that writes VmHWM there. In both cases the parent reads the pipe and reaps the child
 * with wait4 to get its CPU time.
 */
#include "apoio/medicao.h"

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <fstream>
#include <stdexcept>
#include <string>

namespace kv::medicao {
namespace {

// Names the pipe through which a program re-run by
// ExecutaEsteProgramaMedindo reports its peak to its parent.
constexpr const char* kVariavelPico = "KV_MEDICAO_PICO_FD";

// A "Vm...:" line of this process's status, in KiB; 0 when absent.
long StatusKiB(const std::string& campo) {
  std::ifstream status("/proc/self/status");
  std::string linha;
  while (std::getline(status, linha)) {
    // rfind(..., 0) == 0 is a prefix test; for "VmHWM:   1234 kB", strtol skips the blanks after
    // the colon and stops at " kB", giving 1234.
    if (linha.rfind(campo + ":", 0) == 0)
      return std::strtol(linha.c_str() + campo.size() + 1, nullptr, 10);
  }
  return 0;
}

void AvisaPicoAoPai() {
  const long pico = StatusKiB("VmHWM");
  // This handler is registered only when the variable is set, so getenv is non-null here; the
  // number is the pipe's write end, inherited through execv.
  const int fd = std::atoi(std::getenv(kVariavelPico));
  if (write(fd, &pico, sizeof pico) != sizeof pico) std::perror("aviso do pico ao processo pai");
}

// Every program linked with this library reports its peak at exit when its
// parent asked for it.
const bool kAvisoRegistrado = [] {
  // Runs during static initialization of every image that links this file, before main.
  if (std::getenv(kVariavelPico) != nullptr) std::atexit(AvisaPicoAoPai);
  return true;
}();

}  // namespace

const char* TipoBuild() {
  static constexpr std::string_view kTipo = KV_TIPO_BUILD;
  // KV_TIPO_BUILD is a string literal from the build; an empty one is replaced by a text saying
  // so.
  return kTipo.empty() ? "sem tipo (CMAKE_BUILD_TYPE vazio)" : KV_TIPO_BUILD;
}

void ImprimeBuild(const char* programa) {
  std::printf("%s, build %s\n", programa, TipoBuild());
  std::fflush(stdout);
}

bool LePares(std::string_view argumento, int& pares) {
  std::string_view valor;
  // When neither prefix matches, valor keeps its default null data pointer, which the next line
  // reads as "not ours"; "--pares=" with nothing after it gives a non-null empty view and so exits
  // below.
  for (std::string_view nome : {"--pares=", "--repeticoes="}) {
    if (argumento.starts_with(nome)) valor = argumento.substr(nome.size());
  }
  if (valor.data() == nullptr) return false;
  int n = 0;
  const auto [fim, erro] = std::from_chars(valor.data(), valor.data() + valor.size(), n);
  // Rejects trailing text and values below 1: "--pares=3x" stops at 'x' and "--pares=0" fails n <
  // 1, and both exit with status 2.
  if (erro != std::errc() || fim != valor.data() + valor.size() || n < 1) {
    std::fprintf(stderr, "%.*s: o número de pares deve ser um inteiro positivo\n",
                 static_cast<int>(argumento.size()), argumento.data());
    std::exit(2);
  }
  pares = n;
  return true;
}

double Segundos(const std::function<void()>& f) {
  const auto t0 = Relogio::now();
  f();
  return SegundosDesde(t0);
}

double SegundosDesde(Relogio::time_point inicio) {
  return std::chrono::duration<double>(Relogio::now() - inicio).count();
}

double Mediana(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  // Takes v by value so sorting leaves the caller's vector alone: {3,1,2} gives 2, and {4,1,3,2}
  // gives (2+3)/2 = 2.5.
  return v.size() % 2 ? v[v.size() / 2] : (v[v.size() / 2 - 1] + v[v.size() / 2]) / 2;
}

double Minimo(const std::vector<double>& v) { return *std::min_element(v.begin(), v.end()); }
double Maximo(const std::vector<double>& v) { return *std::max_element(v.begin(), v.end()); }

std::string Faixa(const std::vector<double>& v, const char* formato) {
  char a[32], b[32];
  std::snprintf(a, sizeof a, formato, Minimo(v));
  std::snprintf(b, sizeof b, formato, Maximo(v));
  return std::string(a) + "–" + b;
}

std::vector<double> Razoes(const std::vector<double>& a, const std::vector<double>& b) {
  std::vector<double> r;
  // Pairs stop at the shorter of the two vectors.
  for (std::size_t i = 0; i < a.size() && i < b.size(); ++i) r.push_back(a[i] / b[i]);
  return r;
}

std::vector<double> Somas(const std::vector<double>& a, const std::vector<double>& b) {
  std::vector<double> s;
  for (std::size_t i = 0; i < a.size() && i < b.size(); ++i) s.push_back(a[i] + b[i]);
  return s;
}

std::vector<std::vector<double>> TemposEmRodadas(int rodadas,
                                                 const std::vector<std::function<double()>>& fs) {
  std::vector<std::vector<double>> tempos(fs.size());
  for (int r = 0; r < rodadas; ++r) {
    // Within a round fs[0] runs, then fs[1], and so on, so the functions alternate and any drift
    // of the machine reaches each of them alike.
    for (std::size_t i = 0; i < fs.size(); ++i) tempos[i].push_back(fs[i]());
  }
  return tempos;
}

std::vector<double> MedianasEmRodadas(int rodadas, const std::vector<std::function<double()>>& fs) {
  std::vector<double> medianas;
  for (auto& t : TemposEmRodadas(rodadas, fs)) medianas.push_back(Mediana(std::move(t)));
  return medianas;
}

std::function<double()> Cronometrado(std::function<void()> f) {
  return [f = std::move(f)] { return Segundos(f); };
}

void ImprimeRazao(const char* medido, const std::vector<double>& tempos, const char* base,
                  const std::vector<double>& tempoBase, const char* meta) {
  const double m = Mediana(tempos), b = Mediana(tempoBase);
  // An empty meta prints no trailing space.
  std::printf("%s %.3f s [%s] / %s %.3f s [%s]: razão das medianas %.2f (por rodada %s)%s%s\n",
              medido, m, Faixa(tempos, "%.3f").c_str(), base, b, Faixa(tempoBase, "%.3f").c_str(),
              m / b, Faixa(Razoes(tempos, tempoBase)).c_str(), *meta ? " " : "", meta);
}

namespace {

double CpuDe(const rusage& uso) {
  // Seconds and microseconds are summed separately; a microsecond total above one million still
  // comes out right after dividing by 1e6.
  return static_cast<double>(uso.ru_utime.tv_sec + uso.ru_stime.tv_sec) +
         static_cast<double>(uso.ru_utime.tv_usec + uso.ru_stime.tv_usec) / 1e6;
}

// Waits for the child `pid`; its exit status and what it used.
int Espera(pid_t pid, Medida& m) {
  int status = 0;
  rusage uso{};
  // A child ended by a signal, or a failed wait4, gives -1, which callers treat as failure.
  if (wait4(pid, &status, 0, &uso) != pid) return -1;
  m.cpu = CpuDe(uso);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

}  // namespace

Medida EmProcessoFilho(const std::function<double()>& f) {
  std::fflush(stdout);  // what the parent buffered must not be printed twice
  int canal[2];
  if (pipe(canal) != 0) {
    std::perror("pipe");
    std::exit(1);
  }
  const pid_t pid = fork();
  if (pid < 0) {
    std::perror("fork");
    std::exit(1);
  }
  if (pid == 0) {
    close(canal[0]);
    // The peak from here on, above the parent's pages the child starts with.
    std::ofstream("/proc/self/clear_refs") << "5";
    // The child's peak is VmHWM after f minus this resident size after the reset, so pages shared
    // from the parent at fork are not counted.
    const long inicial = StatusKiB("VmRSS");
    double s = -1;
    try {
      s = f();
    } catch (const std::exception& e) {
      std::fprintf(stderr, "falhou: %s\n", e.what());
    }
    const long pico = StatusKiB("VmHWM") - inicial;
    // Seconds first, then the peak; the parent reads them in the same order.
    if (write(canal[1], &s, sizeof s) != sizeof s ||
        write(canal[1], &pico, sizeof pico) != sizeof pico)
      _exit(2);
    // _exit skips atexit handlers and stdio flushing, so the child neither reprints the parent's
    // copied buffers nor runs a peak report registered in the parent; a throw leaves s at -1 and
    // exits with 1.
    _exit(s < 0 ? 1 : 0);
  }
  // Closing the parent's copy of the write end lets read return short when the child dies without
  // writing, instead of blocking.
  close(canal[1]);
  Medida m;
  long pico = -1;
  if (read(canal[0], &m.segundos, sizeof m.segundos) != sizeof m.segundos) m.segundos = -1;
  if (read(canal[0], &pico, sizeof pico) != sizeof pico) pico = -1;
  close(canal[0]);
  const int status = Espera(pid, m);
  m.picoKiB = pico;
  // A nonzero exit, a missing time or a missing peak ends the whole benchmark.
  if (status != 0 || m.segundos < 0 || pico < 0) {
    std::fprintf(stderr, "a medida no processo filho falhou\n");
    std::exit(1);
  }
  return m;
}

Medida ExecutaEsteProgramaMedindo(const std::vector<std::string>& argumentos) {
  std::fflush(stdout);
  int canal[2];
  if (pipe(canal) != 0) throw std::runtime_error("pipe falhou");
  // Taken before fork, so the wall time covers process creation, exec, the run and its exit.
  const auto inicio = Relogio::now();
  const pid_t pid = fork();
  if (pid < 0) throw std::runtime_error("fork falhou");
  if (pid == 0) {
    close(canal[0]);
    // pipe() leaves the descriptors open across execv, so this number stays valid in the new image
    // for AvisaPicoAoPai.
    setenv(kVariavelPico, std::to_string(canal[1]).c_str(), 1);
    std::vector<char*> argv;
    std::string self = "/proc/self/exe";
    argv.push_back(self.data());
    for (const auto& a : argumentos) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    // /proc/self/exe re-runs the same binary, which is also passed as argv[0]; the 127 below marks
    // an exec that failed.
    execv("/proc/self/exe", argv.data());
    _exit(127);
  }
  close(canal[1]);
  Medida m;
  const int status = Espera(pid, m);
  m.segundos = SegundosDesde(inicio);
  // Read after wait4: a single long fits in the pipe's buffer, so the child's write at exit does
  // not wait for this read; a child that exits without reporting leaves nothing to read and fails
  // below.
  const bool avisou = read(canal[0], &m.picoKiB, sizeof m.picoKiB) == sizeof m.picoKiB;
  close(canal[0]);
  if (status != 0 || !avisou) {
    throw std::runtime_error("filho falhou: " + (argumentos.empty() ? "" : argumentos[0]) +
                             " status " + std::to_string(status) +
                             (avisou ? "" : ", sem informar o pico de memória"));
  }
  return m;
}

void SerieMedidas::Acrescenta(const Medida& m) {
  segundos.push_back(m.segundos);
  cpu.push_back(m.cpu);
  // Keeps the highest peak of the series, not a sum.
  picoKiB = std::max(picoKiB, m.picoKiB);
}

std::vector<SerieMedidas> EmProcessosFilhosEmRodadas(
    int rodadas, const std::vector<std::function<double()>>& fs,
    const std::function<void(int)>& antesDaRodada) {
  std::vector<SerieMedidas> series(fs.size());
  for (int r = 0; r < rodadas; ++r) {
    // Rounds are numbered from 1 for the callback.
    if (antesDaRodada) antesDaRodada(r + 1);
    for (std::size_t i = 0; i < fs.size(); ++i) series[i].Acrescenta(EmProcessoFilho(fs[i]));
  }
  return series;
}

}  // namespace kv::medicao
