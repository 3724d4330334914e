// Conflicts between stations on the private MariaDB: which server errors
// count as conflicts, a deadlock between two sessions answered by doing the
// transaction again, and the bounded attempts.
#include "stores/sql/conflito_web.h"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <stdexcept>
#include <thread>

#include "apoio/bancos_teste.h"
#include "core/portas.h"

namespace kv::sql {
namespace {

using teste::BancoWebTeste;
using namespace std::chrono_literals;

// The error `f` raises (a failure when it raises none).
std::exception_ptr ErroDe(const std::function<void()>& f) {
  try {
    f();
  } catch (...) {
    return std::current_exception();
  }
  ADD_FAILURE() << "nenhum erro";
  return nullptr;
}

bool Conflito(const std::exception_ptr& erro, bool chaveDuplicada) {
  try {
    std::rethrow_exception(erro);
  } catch (const std::exception& e) {
    return EhConflito(e, RegraConflitos{.chaveDuplicada = chaveDuplicada});
  }
}

class Conflitos : public ::testing::Test {
 protected:
  Conflitos() {
    banco.Administra(
        "create table t (id int primary key, v int); insert into t values (1, 0), (2, 0)");
  }

  BancoWebTeste banco{BancoWebTeste::Esquema::Vazio};
  PortaGravadora porta;
  RelogioFixo relogio{DataHora{Data{2026, 3, 2}, 0}};
  Interacao diario{porta, relogio};
};

TEST_F(Conflitos, SaoDitosPeloNumeroDoErroDoServidor) {
  banco.Administra(
      "create trigger finge before update on t for each row signal sqlstate '40001' set "
      "message_text = 'Deadlock found when trying to get lock; try restarting transaction'");
  // A session that cannot wait long for a lock: the wait ends with the
  // server's error, before the client's read timeout would drop it.
  auto curta = banco.Configuracao();
  curta.tempoLimiteLeitura = 3;
  ConexaoWeb a(curta);
  ConexaoWeb b(banco.Configuracao());

  struct Caso {
    const char* nome;
    std::function<void()> falha;
    bool conflito, conflitoSeChaveDuplicada;
  };
  const Caso casos[] = {
      {"chave duplicada", [&] { a.Executa("insert into t values (1, 0)"); }, false, true},
      {"espera de bloqueio esgotada",
       [&] {
         b.IniciaTransacao();
         b.Executa("select v from t where id = 2 for update");
         const auto inicio = std::chrono::steady_clock::now();
         try {
           a.Executa("select v from t where id = 2 for update");
         } catch (...) {
           b.Desfaz();
           EXPECT_LT(std::chrono::steady_clock::now() - inicio, 3s);
           throw;
         }
       },
       true, true},
      // The text of a deadlock, raised by a trigger under another number.
      {"texto de deadlock sem o numero", [&] { a.Executa("update t set v = 1 where id = 1"); },
       false, false},
      {"tabela ausente", [&] { a.Executa("select * from ausente"); }, false, false},
      {"erro fora do servidor", [] { throw std::runtime_error("Deadlock found"); }, false, false},
  };
  for (const Caso& c : casos) {
    SCOPED_TRACE(c.nome);
    const auto erro = ErroDe(c.falha);
    ASSERT_TRUE(erro);
    EXPECT_EQ(Conflito(erro, false), c.conflito);
    EXPECT_EQ(Conflito(erro, true), c.conflitoSeChaveDuplicada);
  }
}

// Two sessions take two rows in opposite orders. The server rolls back the
// one that did less (ours) with a deadlock; the transaction is done again
// once the other has committed, and both changes stand.
TEST_F(Conflitos, DeadlockEntreDuasSessoesRefazATransacao) {
  banco.Administra("create table peso (id int auto_increment primary key, x int)");
  ConexaoWeb nossa(banco.Configuracao());
  ConexaoWeb outra(banco.Configuracao());
  std::thread outraEstacao;
  std::string erroOutra;
  std::vector<std::chrono::milliseconds> esperas;
  RepeteEmConflito repeticao(nossa, diario, {},
                             [&](std::chrono::milliseconds t) { esperas.push_back(t); });
  int tentativas = 0;
  repeticao.Executa([&] {
    ++tentativas;
    nossa.IniciaTransacao();
    nossa.Executa("update t set v = v + 1 where id = 1");
    if (tentativas == 1) {
      outraEstacao = std::thread([&] {
        try {
          outra.IniciaTransacao();
          outra.Executa("insert into peso (x) select seq from seq_1_to_200");
          outra.Executa("update t set v = v + 10 where id = 2");
          outra.Executa("update t set v = v + 10 where id = 1");  // waits for ours
          outra.Confirma();
        } catch (const std::exception& e) {
          erroOutra = e.what();
        }
      });
      ASSERT_TRUE(banco.EsperaSessoesBloqueadas(1));
    }
    nossa.Executa("update t set v = v + 1 where id = 2");
    nossa.Confirma();
  });
  outraEstacao.join();

  EXPECT_EQ(erroOutra, "");
  EXPECT_EQ(tentativas, 2);
  EXPECT_EQ(banco.Linhas("select v from t order by id"),
            (std::vector<std::vector<std::optional<std::string>>>{{"11"}, {"11"}}));
  EXPECT_EQ(porta.linhas, (std::vector<std::string>{
                              "Conflito no banco web (Deadlock found when trying to get lock; try "
                              "restarting transaction), tentando de novo (2 de 5)"}));
  ASSERT_EQ(esperas.size(), 1u);
  EXPECT_GE(esperas[0], 50ms);
  EXPECT_LE(esperas[0], 100ms);
}

// A conflict that does not clear is given up after the fifth attempt, each
// attempt rolled back and waited for a little longer; the last attempt is
// told it is the last. Any other error is not tried again.
TEST_F(Conflitos, TentativasTemLimiteEOutrosErrosNaoSeRepetem) {
  struct Caso {
    const char* nome;
    unsigned codigo;
    int tentativas;
  };
  for (const Caso& c : {Caso{"deadlock sempre", 1213, 5}, Caso{"outro erro", 1146, 1}}) {
    SCOPED_TRACE(c.nome);
    porta.linhas.clear();
    ConexaoWeb conexao(banco.Configuracao());
    std::vector<std::chrono::milliseconds> esperas;
    RepeteEmConflito repeticao(conexao, diario, {},
                               [&](std::chrono::milliseconds t) { esperas.push_back(t); });
    std::vector<bool> repetiria;
    const ErroWeb conflito(c.codigo, "recusado");
    unsigned desistiuCom = 0;
    int tentativas = 0;
    try {
      repeticao.Executa([&] {
        conexao.IniciaTransacao();
        conexao.Executa("insert into t values (?, 0)", {Valor::Inteiro(10 + ++tentativas)});
        repetiria.push_back(repeticao.Repete(conflito));
        throw conflito;
      });
      ADD_FAILURE() << "nenhum erro";
    } catch (const ErroWeb& e) {
      desistiuCom = e.Codigo();
    }
    EXPECT_EQ(desistiuCom, c.codigo);
    EXPECT_EQ(tentativas, c.tentativas);
    conexao.Desconecta();
    EXPECT_EQ(banco.Valor("select count(*) from t where id >= 10"), "0");

    std::vector<bool> esperado(static_cast<std::size_t>(c.tentativas), true);
    esperado.back() = false;
    if (c.codigo != 1213) esperado = {false};
    EXPECT_EQ(repetiria, esperado);
    ASSERT_EQ(static_cast<int>(esperas.size()), c.tentativas - 1);
    ASSERT_EQ(static_cast<int>(porta.linhas.size()), c.tentativas - 1);
    for (std::size_t k = 0; k < esperas.size(); ++k) {
      const int proxima = static_cast<int>(k) + 2;
      EXPECT_EQ(porta.linhas[k], "Conflito no banco web (recusado), tentando de novo (" +
                                     std::to_string(proxima) + " de 5)");
      EXPECT_GE(esperas[k], 50ms);
      EXPECT_LE(esperas[k], std::chrono::milliseconds(std::min(500, 50 << (proxima - 1))));
    }
  }
}

}  // namespace
}  // namespace kv::sql
