// The engine workloads: on copies of the ERP fixtures, a seeded stream of
// appends, key edits and deletes in shared sessions of varied length, and
// pack, zap with refill and reindex in exclusive ones, on tables with one
// to five index files. "motor" writes alone; in "motor-concorrente" a
// second writer shares the tables, outlives the kill, repairs what the
// killed one left while it goes on writing, and stops by itself.
#include <fcntl.h>
#include <sys/types.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <iostream>
#include <random>
#include <thread>

#include "apoio/pasta_temporaria.h"
#include "carga_trabalho.h"
#include "confere_tabelas.h"
#include "core/erro.h"
#include "stores/xbase/tabela.h"

namespace kv::crash {
namespace {

const char* const kTabelas[] = {"SIPVENDA", "SIITPVEN", "SIESTTP", "CLIENTES"};

class Sorteio {
 public:
  explicit Sorteio(std::uint64_t semente) : gerador_(semente) {}
  // 0 .. n-1
  std::uint64_t Ate(std::uint64_t n) {
    return std::uniform_int_distribution<std::uint64_t>(0, n - 1)(gerador_);
  }
  bool Chance(int porCento) { return Ate(100) < static_cast<std::uint64_t>(porCento); }

 private:
  std::mt19937_64 gerador_;
};

// A random value of the field's kind that fits it. Codes come from a small
// alphabet so that keys repeat and pages fill with duplicates too.
Valor ValorSorteado(const xbase::Campo& c, Sorteio& s) {
  switch (c.tipo) {
    case 'C': {
      std::string t(static_cast<std::size_t>(s.Ate(std::min<std::uint64_t>(c.tamanho, 8) + 1)),
                    ' ');
      for (auto& ch : t) ch = "0123456789ABCDEF "[s.Ate(17)];
      return Valor::Texto(t);
    }
    case 'N':
    case 'F': {
      const int digitos = std::max(1, std::min(6, c.tamanho - c.decimais - 2));
      std::uint64_t limite = 1;
      for (int i = 0; i < digitos; ++i) limite *= 10;
      return Valor::Inteiro(static_cast<std::int64_t>(s.Ate(limite)));
    }
    case 'D':
      if (s.Chance(10)) return Valor::Texto("");
      return Valor::DeData(kv::Data::DeJuliano(2451545 + static_cast<std::int64_t>(s.Ate(12000))));
    case 'L':
      return Valor::Logico(s.Chance(50));
    default:
      return Valor::Texto("");
  }
}

void Preenche(xbase::Tabela& t, Sorteio& s, bool todos) {
  for (const auto& c : t.Estrutura().campos) {
    if (std::string("CNFDL").find(c.tipo) == std::string::npos) continue;
    if (!todos && !s.Chance(30)) continue;
    t.DefineValor(c.nome, ValorSorteado(c, s));
  }
}

// Goes to a random live record; false when it found none.
bool VaiParaAlgum(xbase::Tabela& t, Sorteio& s) {
  const std::uint32_t total = t.Informacoes().registrosCabecalho;
  for (int tentativa = 0; tentativa < 5 && total > 0; ++tentativa) {
    if (t.VaiPara(static_cast<std::uint32_t>(s.Ate(total)) + 1)) return true;
  }
  return false;
}

// With another writer on the tables, a lock or exclusive open it holds is
// expected and the operation is skipped; anything else ends the workload.
template <class F>
void Tenta(bool concorrente, F&& f) {
  try {
    f();
  } catch (const Erro& e) {
    if (!concorrente || e.Tipo() != TipoErro::Bloqueio) throw;
  }
}

void SessaoCompartilhada(xbase::Tabela& t, Sorteio& s, bool concorrente) {
  t.Abre();
  const auto operacoes = 1 + s.Ate(s.Chance(20) ? 300 : 30);
  for (std::uint64_t i = 0; i < operacoes; ++i)
    Tenta(concorrente, [&] {
      const auto qual = s.Ate(100);
      if (qual < 55) {
        t.Insere();
        Preenche(t, s, true);
        t.Grava();
      } else if (qual < 85) {
        if (!VaiParaAlgum(t, s)) return;
        t.Edita();
        Preenche(t, s, false);
        t.Grava();
      } else {
        if (VaiParaAlgum(t, s)) t.Apaga();
      }
    });
  t.Fecha();
}

void SessaoExclusiva(xbase::Tabela& t, Sorteio& s) {
  t.AbreExclusivo();
  const auto qual = s.Ate(100);
  if (qual < 35) {
    t.Pack();
  } else if (qual < 70) {
    t.Zap();
    t.IniciaCargaEmMassa();
    const auto quantos = s.Ate(s.Chance(20) ? 20000 : 2000);
    for (std::uint64_t i = 0; i < quantos; ++i) {
      t.Insere();
      Preenche(t, s, true);
      t.Grava();
    }
    t.TerminaCargaEmMassa();
  } else if (qual < 85) {
    t.Reindexa();
  } else {
    for (std::uint64_t i = 0, n = 1 + s.Ate(200); i < n; ++i) {
      t.Insere();
      Preenche(t, s, true);
      t.Grava();
    }
  }
  t.Fecha();
}

// One session on a random table: mostly shared, sometimes exclusive.
void Sessao(const std::filesystem::path& pasta, Sorteio& s, bool concorrente) {
  xbase::Ambiente amb;
  amb.diretorio = pasta;
  xbase::Tabela t(amb);
  t.DefineNome(kTabelas[s.Ate(std::size(kTabelas))]);
  Tenta(concorrente, [&] {
    if (s.Chance(85)) {
      SessaoCompartilhada(t, s, concorrente);
    } else {
      SessaoExclusiva(t, s);
    }
  });
}

// The folder the second writer leaves its result in ("ok" or the error).
constexpr const char* kFimSobrevivente = "sobrevivente.fim";
constexpr int kSessoesDepoisDaMorte = 20;

// The second writer: writes while the killed one lives and a few sessions
// more (opening tables the killed one left half-written), then stops.
[[noreturn]] void Sobrevive(const Rodada& r, pid_t irmao) {
  const int nulo = ::open(
      "/dev/null", O_RDWR);  // the harness waits for the end of the first child's output only
  ::dup2(nulo, 1);
  ::dup2(nulo, 2);
  std::string resultado = "ok";
  try {
    Sorteio s(r.semente ^ 0x5eed5eedULL);
    while (::getppid() == irmao) Sessao(r.pasta, s, true);
    for (int i = 0; i < kSessoesDepoisDaMorte; ++i) Sessao(r.pasta, s, true);
  } catch (const std::exception& e) {
    resultado = std::string("second writer: ") + e.what();
  }
  std::ofstream(r.pasta / kFimSobrevivente) << resultado;
  ::_exit(0);
}

void CopiaFixture(const Rodada& r) {
  const auto fixture = teste::PastaFixture("erp-small");
  for (const auto& e : std::filesystem::directory_iterator(fixture)) {
    if (!e.is_regular_file()) continue;
    const auto destino = r.pasta / e.path().filename();
    std::filesystem::copy_file(e.path(), destino);
    std::filesystem::permissions(destino, std::filesystem::perms::owner_write,
                                 std::filesystem::perm_options::add);
  }
}

class CargaMotor : public CargaDeTrabalho {
 public:
  explicit CargaMotor(bool concorrente) : concorrente_(concorrente) {}

  std::string Nome() const override { return concorrente_ ? "motor-concorrente" : "motor"; }

  void Prepara(const Rodada& r) override { CopiaFixture(r); }

  std::vector<std::string> ComandoFilho(const Rodada& r) const override {
    return {r.programa.string(),       "--filho", Nome(),          "--semente",
            std::to_string(r.semente), "--pasta", r.pasta.string()};
  }

  std::chrono::milliseconds AtrasoMaximo() const override { return std::chrono::milliseconds(800); }

  Conferencia Confere(const Rodada& r) override {
    if (concorrente_) {
      const auto fim = r.pasta / kFimSobrevivente;
      const auto limite = std::chrono::steady_clock::now() + std::chrono::minutes(3);
      while (!std::filesystem::exists(fim) && std::chrono::steady_clock::now() < limite) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(20));  // its last bytes
      std::ifstream in(fim);
      std::string resultado((std::istreambuf_iterator<char>(in)), {});
      if (resultado != "ok") {
        Conferencia c;
        c.falhas.push_back(resultado.empty() ? "the second writer did not finish" : resultado);
        return c;
      }
    }
    return ConfereTabelas(r.pasta);
  }

  int ExecutaFilho(const Rodada& r) override {
    if (concorrente_) {
      const pid_t eu = ::getpid();
      const pid_t irmao = ::fork();
      if (irmao < 0) throw std::runtime_error("fork falhou");
      if (irmao == 0) Sobrevive(r, eu);
    }
    Sorteio s(r.semente);
    std::cout << kLinhaInicio << std::endl;
    for (;;) Sessao(r.pasta, s, concorrente_);
  }

 private:
  bool concorrente_;
};

}  // namespace

std::unique_ptr<CargaDeTrabalho> NovaCargaMotor(bool concorrente) {
  return std::make_unique<CargaMotor>(concorrente);
}

}  // namespace kv::crash
