// The order runs' workload: the road of the fixture's pending DAVs from a
// sales-rep station to a head office (DAV mode, or a tyre company in
// collection mode every third seed) through the real kvsinc, against a web
// database on the private MariaDB (the tests' server when
// KV_TESTE_MARIADB_SOQUETE names one, else one started for the harness).
//
// The child runs the export and then the import, each a kvsinc process that
// dies with the child (so the harness's SIGKILL reaches the run at work);
// the seed may also send one of them to its own death at a named point
// where the stores part ways (KV_MORRE_EM). After the kill: each pending
// DAV is still pending or on the web once; then the export and the import
// are run to completion and every order must be at the head office once,
// whole, and both data folders pass `kvdbf check`.
#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <iostream>
#include <random>
#include <thread>

#include "apoio/estrada_pedidos.h"
#include "carga_trabalho.h"

namespace kv::crash {
namespace {

using teste::EstradaPedidos;
using teste::MorteRotina;
using teste::RotinaEstrada;

// One command per line group: its arguments one a line, then an empty line.
void GravaComandos(const std::filesystem::path& arquivo,
                   const std::vector<std::vector<std::string>>& comandos) {
  std::ofstream out(arquivo);
  for (const auto& c : comandos) {
    for (const auto& a : c) out << a << '\n';
    out << '\n';
  }
}

std::vector<std::vector<std::string>> LeComandos(const std::filesystem::path& arquivo) {
  std::vector<std::vector<std::string>> comandos(1);
  std::ifstream in(arquivo);
  for (std::string l; std::getline(in, l);) {
    if (l.empty()) {
      comandos.emplace_back();
    } else {
      comandos.back().push_back(l);
    }
  }
  if (comandos.back().empty()) comandos.pop_back();
  return comandos;
}

// Runs `args` as a child that the kernel kills when this process dies; its
// output goes to `saida`. Waits for it.
void ExecutaAtrelado(const std::vector<std::string>& args, const std::filesystem::path& saida) {
  const pid_t pai = getpid();
  const pid_t pid = fork();
  if (pid == 0) {
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    if (getppid() != pai) _exit(127);
    const int fd = open(saida.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
    if (fd >= 0) {
      dup2(fd, STDOUT_FILENO);
      dup2(fd, STDERR_FILENO);
    }
    std::vector<char*> argv;
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    execv(argv[0], argv.data());
    _exit(127);
  }
  std::ofstream(saida.parent_path() / "pid") << pid;
  int status = 0;
  waitpid(pid, &status, 0);
}

// Waits until the process whose pid the child left in `pasta` is gone.
void EsperaNetoMorrer(const std::filesystem::path& pasta) {
  long pid = 0;
  std::ifstream(pasta / "pid") >> pid;
  if (pid <= 0) return;
  for (int i = 0; i < 500 && kill(static_cast<pid_t>(pid), 0) == 0; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

class CargaRotinas final : public CargaDeTrabalho {
 public:
  std::string Nome() const override { return "rotinas"; }

  void Prepara(const Rodada& rodada) override {
    if (web_ == nullptr) {
      if (std::getenv("KV_TESTE_MARIADB_SOQUETE") == nullptr)
        servidor_ = std::make_unique<teste::ServidorMariaDbPrivado>();
      web_ = std::make_unique<teste::BancoWebTeste>();
      teste::PreparaWebEstrada(*web_);
    }
    estrada_.reset();
    estrada_ = std::make_unique<EstradaPedidos>(EstradaPedidos::Programas{KV_KVSINC, KV_KVDBF},
                                                *web_, rodada.semente % 3 == 2);
    // Half of the seeds also send one of the two runs to its death at a
    // named point; the harness's kill may come first.
    std::mt19937_64 rng(rodada.semente);
    std::vector<std::vector<std::string>> comandos;
    const int escolhida = static_cast<int>(rng() % 4);  // 0: export, 1: import, else none
    for (const RotinaEstrada r : {RotinaEstrada::Exportacao, estrada_->Importacao()}) {
      std::vector<std::string> c{"/usr/bin/env"};
      const bool comPonto = escolhida == (r == RotinaEstrada::Exportacao ? 0 : 1);
      if (comPonto) {
        MorteRotina m;
        do m = estrada_->Sorteia(rng, r, janelas_);
        while (m.ponto.empty());
        c.push_back("KV_MORRE_EM=" + m.ponto);
      }
      for (auto& a : estrada_->Comando(r)) c.push_back(std::move(a));
      comandos.push_back(std::move(c));
    }
    GravaComandos(rodada.pasta / "comandos", comandos);
  }

  std::vector<std::string> ComandoFilho(const Rodada& rodada) const override {
    return {rodada.programa.string(),
            "--filho",
            Nome(),
            "--semente",
            std::to_string(rodada.semente),
            "--pasta",
            rodada.pasta.string()};
  }

  // From the child's start: kvsinc's start-up, the export, the import's
  // start-up and the import, on the small fixture.
  std::chrono::milliseconds AtrasoMaximo() const override {
    return std::chrono::milliseconds(1500);
  }

  int ExecutaFilho(const Rodada& rodada) override {
    std::cout << kLinhaInicio << std::endl;
    for (const auto& c : LeComandos(rodada.pasta / "comandos"))
      ExecutaAtrelado(c, rodada.pasta / "saida");
    // Nothing more to write: wait for the kill.
    for (;;) pause();
  }

  Conferencia Confere(const Rodada& rodada) override {
    EsperaNetoMorrer(rodada.pasta);
    Conferencia c;
    auto junta = [&](std::vector<std::string> falhas, const char* quando) {
      for (auto& f : falhas) c.falhas.push_back(std::string(quando) + ": " + f);
    };
    junta(estrada_->ConfereEstacao(false), "após a morte");
    std::string saida;
    estrada_->Completa(janelas_, saida);
    junta(estrada_->ConfereEstacao(true), "após completar");
    junta(estrada_->ConfereEmpresa(), "após completar");
    junta(estrada_->Verifica(estrada_->Vendedor()), "vendedor");
    junta(estrada_->Verifica(estrada_->Empresa()), "empresa");
    if (!c.falhas.empty()) {
      std::ifstream in(rodada.pasta / "saida");
      c.falhas.push_back("saída das rotinas mortas:\n" +
                         std::string(std::istreambuf_iterator<char>(in), {}));
      c.falhas.push_back("saída das rotinas que completaram (última):\n" + saida);
    }
    return c;
  }

 private:
  std::unique_ptr<teste::ServidorMariaDbPrivado> servidor_;
  std::unique_ptr<teste::BancoWebTeste> web_;
  std::unique_ptr<EstradaPedidos> estrada_;
  teste::JanelasObservadas janelas_;
};

}  // namespace

std::unique_ptr<CargaDeTrabalho> NovaCargaRotinas() { return std::make_unique<CargaRotinas>(); }

}  // namespace kv::crash
