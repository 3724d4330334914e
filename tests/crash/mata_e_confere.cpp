// kvmata: the kill harness. Each round copies what its workload needs into
// a folder of its own, starts the workload's child, kills it with SIGKILL at
// a random moment, and checks the workload's invariants on what is left.
//
//   kvmata [--mortes N] [--semente S] [--carga NOME] [--mantem]
//   kvmata --filho NOME --semente S --pasta PASTA   (a workload's child)
//
// Round i uses seed S + i and workload i modulo the workloads chosen (all
// by default). The seed draws the child's work and the moment of the kill;
// a failing round prints the line that replays it. --mantem keeps the
// folders of failing rounds. Exit status 1 when any round failed.
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <iostream>
#include <map>
#include <random>
#include <thread>

#include "apoio/processo_filho.h"
#include "carga_trabalho.h"

namespace kv::crash {
namespace {

struct Opcoes {
  std::uint64_t mortes = 50;
  std::uint64_t semente = 0;
  bool sementeDada = false;
  std::string carga;  // empty: every workload
  bool mantem = false;
  std::string filho;  // child mode: the workload
  std::filesystem::path pasta;
};

struct UsoErrado {};

Opcoes LeOpcoes(int argc, char** argv) {
  Opcoes o;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    auto valor = [&]() -> std::string {
      if (i + 1 >= argc) throw UsoErrado{};
      return argv[++i];
    };
    try {
      if (a == "--mortes") {
        o.mortes = std::stoull(valor());
      } else if (a == "--semente") {
        o.semente = std::stoull(valor());
        o.sementeDada = true;
      } else if (a == "--carga") {
        o.carga = valor();
      } else if (a == "--mantem") {
        o.mantem = true;
      } else if (a == "--filho") {
        o.filho = valor();
      } else if (a == "--pasta") {
        o.pasta = valor();
      } else {
        throw UsoErrado{};
      }
    } catch (const std::logic_error&) {
      throw UsoErrado{};
    }
  }
  return o;
}

std::string Linhas(const std::string& texto) {
  std::string r;
  for (std::size_t i = 0; i < texto.size();) {
    const auto fim = std::min(texto.find('\n', i), texto.size());
    if (fim > i) r += "\n    " + texto.substr(i, fim - i);
    i = fim + 1;
  }
  return r;
}

// What the repairs of the rounds were about: the interrupted operation
// ("gravacao", "zap", ...) or the header count.
struct Estatistica {
  std::uint64_t rodadasComReparo = 0;
  std::map<std::string, std::uint64_t> porMotivo;

  void Conta(const std::vector<std::string>& reparos) {
    if (!reparos.empty()) ++rodadasComReparo;
    for (const auto& l : reparos) {
      const auto processo = l.find("(processo ");
      const auto virgula = l.find(", ", processo);
      const auto iniciada = l.find(" iniciada", virgula);
      if (processo != std::string::npos && virgula != std::string::npos && iniciada != std::string::npos) {
        ++porMotivo[l.substr(virgula + 2, iniciada - virgula - 2)];
      } else if (l.find("contagem do cabeçalho") != std::string::npos) {
        ++porMotivo["contagem"];
      } else if (l.find("registro incompleto") != std::string::npos) {
        ++porMotivo["registro incompleto"];
      }
    }
  }
};

// One round: the failures found (empty when every invariant held).
std::vector<std::string> Rodada1(CargaDeTrabalho& carga, const Rodada& rodada, Estatistica& estatistica) {
  std::filesystem::create_directories(rodada.pasta);
  carga.Prepara(rodada);
  std::mt19937_64 sorteio(rodada.semente ^ 0x6b696c6cULL);
  const auto maximo = static_cast<std::uint64_t>(carga.AtrasoMaximo().count());
  const auto atraso = std::chrono::milliseconds(std::uniform_int_distribution<std::uint64_t>(0, maximo)(sorteio));

  teste::ProcessoFilho filho(carga.ComandoFilho(rodada));
  if (!filho.EsperaLinha(kLinhaInicio, 60)) {
    filho.Termina();
    return {"the child did not start:" + Linhas(filho.Erros())};
  }
  std::this_thread::sleep_for(atraso);
  const long pid = filho.Pid();
  if (pid != 0) ::kill(static_cast<pid_t>(pid), SIGKILL);
  const int status = filho.Termina();
  if (status != -1) {
    return {"the child ended by itself before the kill (status " + std::to_string(status) + "):" +
            Linhas(filho.Erros())};
  }
  const Conferencia c = carga.Confere(rodada);
  estatistica.Conta(c.reparos);
  return c.falhas;
}

int Principal(const Opcoes& o, const std::filesystem::path& programa) {
  auto todas = Cargas();
  if (!o.filho.empty()) {
    for (auto& c : todas) {
      if (c->Nome() == o.filho) return c->ExecutaFilho({o.semente, o.pasta, programa});
    }
    throw UsoErrado{};
  }
  std::vector<CargaDeTrabalho*> escolhidas;
  for (auto& c : todas) {
    if (o.carga.empty() || c->Nome() == o.carga) escolhidas.push_back(c.get());
  }
  if (escolhidas.empty()) throw UsoErrado{};

  const std::uint64_t primeira =
      o.sementeDada ? o.semente
                    : static_cast<std::uint64_t>(std::chrono::system_clock::now().time_since_epoch().count()) % 1000000000;
  const auto base = std::filesystem::temp_directory_path() / ("kvmata-" + std::to_string(::getpid()));
  const auto inicio = std::chrono::steady_clock::now();
  std::uint64_t falhas = 0;
  Estatistica estatistica;
  for (std::uint64_t i = 0; i < o.mortes; ++i) {
    CargaDeTrabalho& carga = *escolhidas[i % escolhidas.size()];
    Rodada r{primeira + i, base / (carga.Nome() + "-" + std::to_string(primeira + i)), programa};
    std::vector<std::string> problemas;
    try {
      problemas = Rodada1(carga, r, estatistica);
    } catch (const std::exception& e) {
      problemas.push_back(std::string("the round itself failed: ") + e.what());
    }
    if (!problemas.empty()) {
      ++falhas;
      std::cout << "FALHA carga=" << carga.Nome() << " semente=" << r.semente << '\n';
      for (const auto& p : problemas) std::cout << "  " << p << '\n';
      std::cout << "  repita: " << programa.string() << " --carga " << carga.Nome() << " --semente " << r.semente
                << " --mortes 1 --mantem" << (o.mantem ? "  (pasta " + r.pasta.string() + ")" : "") << std::endl;
    }
    if (problemas.empty() || !o.mantem) {
      std::error_code ec;
      std::filesystem::remove_all(r.pasta, ec);
    }
  }
  std::error_code ec;
  if (!o.mantem || falhas == 0) std::filesystem::remove_all(base, ec);
  const double segundos = std::chrono::duration<double>(std::chrono::steady_clock::now() - inicio).count();
  std::string nomes;
  for (auto* c : escolhidas) nomes += (nomes.empty() ? "" : ",") + c->Nome();
  std::cout << "kvmata: " << o.mortes << " mortes, sementes " << primeira << ".." << primeira + o.mortes - 1
            << ", cargas " << nomes << ": " << falhas << " com falha, " << estatistica.rodadasComReparo
            << " deixaram o que reparar (";
  std::string motivos;
  for (const auto& [motivo, n] : estatistica.porMotivo) motivos += (motivos.empty() ? "" : ", ") + motivo + " " + std::to_string(n);
  std::cout << motivos << "), " << static_cast<long long>(segundos) << " s" << std::endl;
  return falhas == 0 ? 0 : 1;
}

}  // namespace
}  // namespace kv::crash

int main(int argc, char** argv) {
  using namespace kv::crash;
  try {
    const Opcoes o = LeOpcoes(argc, argv);
    return Principal(o, std::filesystem::absolute(argv[0]));
  } catch (const UsoErrado&) {
    std::cerr << "uso: kvmata [--mortes N] [--semente S] [--carga NOME] [--mantem]\n";
    return 2;
  } catch (const std::exception& e) {
    std::cerr << "kvmata: " << e.what() << '\n';
    return 1;
  }
}
