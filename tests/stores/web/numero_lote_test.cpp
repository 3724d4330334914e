// Batch numbers taken by stations at the same time, each station a session
// of its own on the private server: they queue for the number, and a
// conflict that still happens is answered by taking the number again.
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <thread>

#include "apoio/bancos_teste.h"
#include "core/portas.h"
#include "stores/sql/conflito_web.h"
#include "stores/web/lote_web.h"

namespace kv::web {
namespace {

using teste::BancoWebTeste;
using Linhas = std::vector<std::vector<std::optional<std::string>>>;
using Textos = std::vector<std::string>;

class NumeroLote : public ::testing::Test {
 protected:
  // One station: its web session, its journal and its run state.
  struct Estacao {
    explicit Estacao(const sql::ConfiguracaoWeb& configuracao) : conexao(configuracao) {}
    sql::ConexaoWeb conexao;
    sql::ConsultaWeb uqLote{conexao};
    PortaGravadora porta;
    RelogioFixo relogio{DataHora{Data{2026, 3, 2}, 36000000}};
    Interacao diario{porta, relogio};
    EstadoPrograma estado;
  };

  NumeroLote() {
    pasta.CopiaFixture("erp-small");
    amb.diretorio = pasta.Caminho();
    amb.codePage = CodePage::Cp850;
    aVendedor.DefineNome("VENDEDOR");
    aVendedor.Abre();
    aVendedor.Primeiro();
    // An old batch: the queue's row.
    banco.Administra(
        "insert into LOTE (COD_LOTE, ST_EXPORTADO, ST_IMPORTADO) values (7, 'S', 'S')");
  }

  // The station's batch in its open transaction, as the export takes it;
  // a conflict is taken again as `repeticao` says.
  bool CriaLote(Estacao& e, sql::RepeteEmConflito* repeticao = nullptr) {
    bool criado = false;
    auto tentativa = [&] {
      if (!e.conexao.EmTransacao()) e.conexao.IniciaTransacao();
      criado = CriaLoteWeb(e.uqLote, aVendedor, e.estado, e.diario, nullptr, repeticao);
    };
    if (repeticao != nullptr) {
      repeticao->Executa(tentativa);
    } else {
      tentativa();
    }
    return criado;
  }

  Linhas Lotes() { return banco.Linhas("select COD_LOTE from LOTE order by COD_LOTE"); }

  teste::PastaTemporaria pasta;
  xbase::Ambiente amb;
  xbase::Tabela aVendedor{amb};
  BancoWebTeste banco;
};

// The second station waits for the first one's batch: committed, it takes
// the next number; rolled back, the same one. Neither meets a conflict.
TEST_F(NumeroLote, EstacoesAoMesmoTempoEsperamUmaPelaOutra) {
  for (const bool confirma : {true, false}) {
    SCOPED_TRACE(confirma ? "confirmado" : "desfeito");
    banco.Administra("delete from LOTE where COD_LOTE > 7");
    Estacao a(banco.Configuracao()), b(banco.Configuracao());
    ASSERT_TRUE(CriaLote(a));
    EXPECT_EQ(a.estado.loteAtual, 8);
    bool criadoB = false;
    std::string erroB;
    std::thread estacaoB([&] {
      try {
        criadoB = CriaLote(b);
        b.conexao.Confirma();
      } catch (const std::exception& e) {
        erroB = e.what();
      }
    });
    const bool esperou = banco.EsperaSessoesBloqueadas(1);
    if (confirma) {
      a.conexao.Confirma();
    } else {
      a.conexao.Desfaz();
    }
    estacaoB.join();
    ASSERT_TRUE(esperou);
    EXPECT_EQ(erroB, "");
    EXPECT_TRUE(criadoB);
    EXPECT_EQ(b.estado.loteAtual, confirma ? 9 : 8);
    EXPECT_EQ(b.porta.linhas, (Textos{"Lote:" + std::to_string(b.estado.loteAtual)}));
    EXPECT_EQ(Lotes(), confirma ? (Linhas{{"7"}, {"8"}, {"9"}}) : (Linhas{{"7"}, {"8"}}));
  }
}

// A station that does not queue (a program of before the queue, or another
// node of a cluster) has put batch 9 in and then queues for the number
// while ours, next in line, reads past its batch: a deadlock, which the
// server ends by rolling back the one that did less, ours. Ours takes the
// number again: 10.
TEST_F(NumeroLote, CorridaQueTerminaEmDeadlockTomaONumeroDeNovo) {
  banco.Administra("create table peso (id int auto_increment primary key, x int)");
  Estacao nossa(banco.Configuracao());
  sql::ConexaoWeb outra(banco.Configuracao());
  outra.IniciaTransacao();
  outra.Executa("insert into peso (x) select seq from seq_1_to_200");
  outra.Executa("insert into LOTE (COD_LOTE) values (9)");
  std::string erroOutra = "a nossa não esperou pelo lote 9";
  std::thread outraEstacao([&] {
    try {
      if (!banco.EsperaSessoesBloqueadas(1)) return;
      outra.Executa("select COD_LOTE from LOTE order by COD_LOTE limit 1 for update");
      outra.Confirma();
      erroOutra.clear();
    } catch (const std::exception& e) {
      erroOutra = e.what();
    }
  });
  std::vector<std::chrono::milliseconds> esperas;
  sql::RepeteEmConflito repeticao(nossa.conexao, nossa.diario, {.chaveDuplicada = true},
                                  [&](std::chrono::milliseconds t) { esperas.push_back(t); });
  const bool criado = CriaLote(nossa, &repeticao);
  outraEstacao.join();
  EXPECT_EQ(erroOutra, "");
  ASSERT_TRUE(criado);
  nossa.conexao.Confirma();

  EXPECT_EQ(nossa.estado.loteAtual, 10);
  EXPECT_EQ(esperas.size(), 1u);  // two attempts
  EXPECT_EQ(nossa.porta.linhas,
            (Textos{"Conflito no banco web (Deadlock found when trying to get lock; try restarting "
                    "transaction), tentando de novo (2 de 5)",
                    "Lote:10"}));
  EXPECT_EQ(Lotes(), (Linhas{{"7"}, {"9"}, {"10"}}));
}

// A station that holds the queue longer than ours may wait: the wait ends
// with the server's lock-wait error, ours tries again, and by then the
// other has committed. Given up after the last attempt, the error is the
// batch's own failure: its text alone, and no batch.
TEST_F(NumeroLote, EsperaLongaDemaisTentaDeNovoEDesisteNoLimite) {
  for (const int tentativas : {2, 1}) {
    SCOPED_TRACE(tentativas);
    banco.Administra("delete from LOTE where COD_LOTE > 7");
    Estacao a(banco.Configuracao());
    auto curta = banco.Configuracao();
    curta.tempoLimiteLeitura = 2;  // waits for a lock one second
    Estacao b(curta);
    ASSERT_TRUE(CriaLote(a));
    sql::RepeteEmConflito repeticao(b.conexao, b.diario, {.tentativas = tentativas},
                                    [&](std::chrono::milliseconds) { a.conexao.Confirma(); });
    const bool criado = CriaLote(b, &repeticao);
    const std::string espera = "Lock wait timeout exceeded; try restarting transaction";
    if (tentativas == 2) {
      ASSERT_TRUE(criado);
      EXPECT_EQ(b.estado.loteAtual, 9);
      EXPECT_EQ(
          b.porta.linhas,
          (Textos{"Conflito no banco web (" + espera + "), tentando de novo (2 de 2)", "Lote:9"}));
    } else {
      EXPECT_FALSE(criado);
      EXPECT_EQ(b.estado.loteAtual, 0);
      EXPECT_EQ(b.porta.linhas, (Textos{espera}));
      EXPECT_EQ(b.diario.ErrosRelatados(), 1);
    }
  }
}

}  // namespace
}  // namespace kv::web
