// The bulk loader: only the rows the run added reach the table, in order,
// by every path, with defaults for columns a row did not set, and a failed
// load leaves nothing behind.
#include "stores/sql/carregador_web.h"

#include <gtest/gtest.h>

#include "apoio/bancos_teste.h"
#include "core/erro.h"
#include "stores/sql/consulta_web.h"

namespace kv::sql {
namespace {

using teste::BancoWebTeste;
using Linhas = std::vector<std::vector<std::optional<std::string>>>;
using Caminho = CarregadorWeb::Caminho;

// The station formats every buffer here reads text through. Under them "10,5" loads as 10.50 and
// "31/01/2025" as 2025-01-31 in the first test.
const Regiao kEstacao{',', "dd/mm/yyyy", "hh:mm:ss"};

// Each TEST_P below runs once for each path listed in the instantiation at the end of the
// parameterized tests.
class CarregadorWebTeste : public ::testing::TestWithParam<Caminho> {
 protected:
  // Forces the test's path and names the target table before loading. It then checks that the
  // loader reports that same path, so a quiet switch to the other path fails the test. It returns
  // the loader's row count.
  std::uint64_t Carrega(ConexaoWeb& c, const ConsultaWeb& buffer, const std::string& tabela) {
    CarregadorWeb loader(c);
    loader.ForcaCaminho(GetParam());
    loader.Tabela(tabela);
    const auto n = loader.Carrega(buffer);
    EXPECT_EQ(loader.UltimoCaminho(), GetParam());
    return n;
  }
};

// The buffer's query already returns row 5, and rows 6 to 8 are posted on top of it. Only those
// three may be sent, so the count must be 3.
TEST_P(CarregadorWebTeste, CarregaSoAsLinhasNovasComDefaults) {
  BancoWebTeste banco;
  // A row the buffer's own query returns: it must not be loaded again.
  banco.Administra("insert into clientes (codigo_cli, NOME_CLI) values (5, 'JÁ ESTAVA')");
  ConexaoWeb c(banco.Configuracao(), kEstacao);
  ConsultaWeb buffer(c);
  buffer.AtualizacoesEmCache(true);
  buffer.Texto("select * from clientes where codigo_cli>='5'");
  buffer.Abre();
  for (int i = 6; i <= 8; ++i) {
    buffer.Insere();
    // The leading spaces of "    6" do not survive: the row reads back as 6.
    buffer.Define("codigo_cli", Valor::Texto("    " + std::to_string(i)));
    // Row 7's name mixes a quote, a literal \N, a lone backslash, accented letters, a tab, a
    // newline, a carriage return and a semicolon. It must come back unchanged, as text and not as
    // NULL, by both paths.
    buffer.Define("NOME_CLI", Valor::Texto(i == 7 ? "O'Brien \\N \\ Ção\t\n\r;" : "CLIENTE"));
    // lim_cred is NOT NULL DEFAULT 0: set on 6, left unset on 7 and 8.
    if (i == 6) buffer.Define("lim_cred", Valor::Texto("10,5"));
    // Dates: one set, an empty text, a blank date value; both blanks are NULL.
    buffer.Define("DTCAD_CLI", i == 6   ? Valor::Texto("31/01/2025")
                               : i == 7 ? Valor::Texto("")
                                        : Valor::DeData(Data{}));
    // With cached updates on, the posted row stays in the buffer until the loader sends it.
    buffer.Grava();
  }
  // The load runs inside the caller's transaction. The check below reads through another
  // connection, so it sees the rows only after Confirma.
  c.IniciaTransacao();
  EXPECT_EQ(Carrega(c, buffer, "clientes"), 3u);
  c.Confirma();
  // Row 5 is untouched. Rows 7 and 8 take the column default 0.00 for lim_cred, and both the empty
  // text and the blank Data{} end up as NULL dates.
  EXPECT_EQ(
      banco.Linhas("select codigo_cli, NOME_CLI, lim_cred, DTCAD_CLI from clientes order by 1"),
      (Linhas{{"5", "JÁ ESTAVA", "0.00", std::nullopt},
              {"6", "CLIENTE", "10.50", "2025-01-31"},
              {"7", "O'Brien \\N \\ Ção\t\n\r;", "0.00", std::nullopt},
              {"8", "CLIENTE", "0.00", std::nullopt}}));
}

TEST_P(CarregadorWebTeste, LinhasChegamNaOrdemEmQueForamGravadas) {
  BancoWebTeste banco;
  ConexaoWeb c(banco.Configuracao(), kEstacao);
  ConsultaWeb buffer(c);
  buffer.AtualizacoesEmCache(true);
  buffer.Texto("select * from pedprod where NO_LOTE=1");
  buffer.Abre();
  // Items whose tyre columns are set on some rows only (as when copying
  // them failed midway) must still arrive in posting order.
  for (int dav : {3, 1, 2, 5, 4}) {
    buffer.Insere();
    buffer.Define("NO_LOTE", Valor::Inteiro(1));
    buffer.Define("NO_DAV", Valor::Inteiro(dav));
    if (dav % 2) buffer.Define("MEDI_ITP", Valor::Texto("M" + std::to_string(dav)));
    buffer.Grava();
  }
  EXPECT_EQ(Carrega(c, buffer, "pedprod"), 5u);
  // Read back in id order, the rows must match the posting order, with NULL MEDI_ITP on 2 and 4.
  EXPECT_EQ(
      banco.Linhas("select NO_DAV, MEDI_ITP from pedprod order by id"),
      (Linhas{{"3", "M3"}, {"1", "M1"}, {"2", std::nullopt}, {"5", "M5"}, {"4", std::nullopt}}));
}

TEST_P(CarregadorWebTeste, RecusaTrazAMensagemDoServidorENaoDeixaNada) {
  struct Caso {
    const char* coluna;
    Valor valor;
    const char* mensagem;
  };
  BancoWebTeste banco;
  // (A value wider than its column no longer gets this far: the buffer
  // refuses it when it is set.)
  for (const Caso& caso : {Caso{"codigo_cli", Valor::Inteiro(2), "Duplicate entry '2'"},
                           Caso{"codigo_cli", Valor(), "codigo_cli"}}) {
    // Each case runs both with no transaction and with one the run has already opened.
    for (bool comTransacao : {false, true}) {
      // Resets the tables so that clientes holds only code 2 and LOTE is empty.
      banco.Administra(
          "delete from clientes; delete from LOTE; insert into clientes (codigo_cli) values (2)");
      ConexaoWeb c(banco.Configuracao(), kEstacao);
      ConsultaWeb buffer(c);
      buffer.AtualizacoesEmCache(true);
      buffer.Texto("select * from clientes");
      buffer.Abre();
      // Codes 1 and 3 are valid. Only the last row carries the bad value, so 1 and 3 would remain
      // if the load were not all-or-nothing.
      for (int codigo : {1, 3}) {
        buffer.Insere();
        buffer.Define("codigo_cli", Valor::Inteiro(codigo));
        buffer.Grava();
      }
      buffer.Insere();
      buffer.Define("codigo_cli", Valor::Inteiro(4));
      buffer.Define(caso.coluna, caso.valor);
      buffer.Grava();
      if (comTransacao) {
        c.IniciaTransacao();
        // Work the run did before the load; it must outlive the load's failure.
        c.Executa("insert into LOTE (COD_LOTE) values (1)");
      }
      try {
        Carrega(c, buffer, "clientes");
        ADD_FAILURE() << caso.coluna << ": carga aceita";
      } catch (const Erro& e) {
        EXPECT_EQ(e.Tipo(), TipoErro::Servidor);
        // The server's own text must appear in the error.
        EXPECT_NE(std::string(e.what()).find(caso.mensagem), std::string::npos) << e.what();
      }
      // A count of 1 is the pre-existing row 2 alone. With a transaction this read cannot see
      // uncommitted rows, so the same count is checked again after Confirma.
      EXPECT_EQ(banco.Valor("select count(*) from clientes"), "1") << caso.coluna;
      if (comTransacao) {
        // The run's own work before the load survives the failed load.
        EXPECT_TRUE(c.EmTransacao());
        c.Confirma();
        EXPECT_EQ(banco.Valor("select count(*) from LOTE"), "1");
        EXPECT_EQ(banco.Valor("select count(*) from clientes"), "1");
      }
    }
  }
}

// A streamed load: rows made while it runs (more than are ever held at
// once, with other columns set on a few) arrive all, in order, after the
// rows posted before; a producer that fails leaves none of them, the run's
// earlier work stays, and the producer's own error comes back.
TEST_P(CarregadorWebTeste, CargaContinuaChegaInteiraEmOrdemOuNada) {
  BancoWebTeste banco;
  ConexaoWeb c(banco.Configuracao(), kEstacao);
  ConsultaWeb buffer(c);
  buffer.AtualizacoesEmCache(true);
  buffer.Texto("select * from pedprod where NO_LOTE=1");
  buffer.Abre();
  // With n = 10000 the expected sum of NO_DAV is 10000·10001/2 = 50005000; row 0 adds nothing to
  // it.
  const int n = 10000;
  int feitos = 0;
  // produtor(defeito) gives a callback that posts one row per call and returns false once n rows
  // are made. It throws when the row number equals defeito; 0 never matches because feitos is
  // incremented before the check. feitos is captured by reference, so resetting it restarts the
  // sequence.
  auto produtor = [&](int defeito) {
    return [&, defeito] {
      if (feitos == n) return false;
      if (++feitos == defeito)
        throw Erro(TipoErro::Conversao, "item " + std::to_string(feitos) + " com defeito");
      buffer.Insere();
      buffer.Define("NO_LOTE", Valor::Inteiro(1));
      buffer.Define("NO_DAV", Valor::Inteiro(feitos));
      // Only rows 6001 to 6003 set MEDI_ITP; all other rows leave it unset.
      if (feitos > 6000 && feitos <= 6003)
        buffer.Define("MEDI_ITP", Valor::Texto("M" + std::to_string(feitos)));
      buffer.Grava();
      return true;
    };
  };
  // Posted before the streamed load starts, so the expected total is n + 1 = 10001 and this row
  // must come first.
  buffer.Insere();
  buffer.Define("NO_LOTE", Valor::Inteiro(1));
  buffer.Define("NO_DAV", Valor::Inteiro(0));
  buffer.Grava();

  CarregadorWeb loader(c);
  loader.ForcaCaminho(GetParam());
  loader.Tabela("pedprod");
  EXPECT_EQ(loader.Carrega(buffer, produtor(0)), static_cast<std::uint64_t>(n + 1));
  EXPECT_EQ(loader.UltimoCaminho(), GetParam());
  // The streamed load leaves the buffer's cache empty, so none of these rows is sent again by the
  // second load.
  EXPECT_TRUE(buffer.LinhasEmCache().empty());
  EXPECT_EQ(
      banco.Linhas("select count(*), sum(NO_DAV), group_concat(MEDI_ITP order by id) from pedprod"),
      (Linhas{{std::to_string(n + 1), std::to_string(n * (n + 1) / 2), "M6001,M6002,M6003"}}));
  // Posting order: each row's NO_DAV is the previous one's plus one.
  EXPECT_EQ(
      banco.Valor("select count(*) from (select NO_DAV - lag(NO_DAV) over (order by id) as passo "
                  "from pedprod) p where passo <> 1"),
      "0");

  banco.Administra("delete from pedprod");
  // Restarts the producer's count so the defect falls on row 9000 of this run.
  feitos = 0;
  c.IniciaTransacao();
  c.Executa("insert into LOTE (COD_LOTE) values (7)");
  try {
    // The producer throws after making 8999 rows, so those rows are already in the buffer when it
    // fails.
    loader.Carrega(buffer, produtor(9000));
    ADD_FAILURE() << "carga aceita";
  } catch (const Erro& e) {
    EXPECT_EQ(e.Tipo(), TipoErro::Conversao);
    // The producer's error comes back with its exact text, not wrapped in another message.
    EXPECT_STREQ(e.what(), "item 9000 com defeito");
  }
  ASSERT_TRUE(c.EmTransacao());
  c.Confirma();
  // None of the 8999 rows made before the defect stayed, while LOTE keeps the run's earlier row 7.
  EXPECT_EQ(banco.Valor("select count(*) from pedprod"), "0");
  EXPECT_EQ(banco.Valor("select count(*) from LOTE"), "1");
}

// The name lambda turns each path into a readable suffix on the test names.
INSTANTIATE_TEST_SUITE_P(Caminhos, CarregadorWebTeste,
                         ::testing::Values(Caminho::ArquivoLocal, Caminho::InsercaoMultipla),
                         [](const auto& info) {
                           return info.param == Caminho::ArquivoLocal ? "ArquivoLocal"
                                                                      : "InsercaoMultipla";
                         });

// Posts n rows to SIESTTP through cached updates. controle runs from 1 to n, CODITEM is always "
// 501" and VENDANORM is i/100.
void PreencheSiesttp(ConsultaWeb& buffer, int n) {
  buffer.AtualizacoesEmCache(true);
  buffer.Texto("Select * From SIESTTP");
  buffer.Abre();
  for (int i = 1; i <= n; ++i) {
    buffer.Insere();
    buffer.Define("controle", Valor::Texto(std::to_string(i)));
    buffer.Define("CODCAD_TP", Valor::Texto("00001"));
    buffer.Define("CODITEM", Valor::Texto("  501"));
    buffer.Define("VENDANORM", Valor::Decimal(i / 100.0));
    buffer.Define("DESCONTO", Valor::Decimal(0));
    buffer.Grava();
  }
}

// Gives the summary row expected for n posted rows. For n = 2500 it is {"2500", "3126250",
// "25.0000", "501"}: count, sum of controle, the largest VENDANORM and CODITEM without its spaces.
Linhas Resumo(int n) {
  return Linhas{{std::to_string(n), std::to_string(static_cast<long long>(n) * (n + 1) / 2),
                 std::to_string(n / 100) + ".0000", "501"}};
}

TEST(CarregadorWeb, CargaGrandeEmVariosLotesPorTodosOsCaminhos) {
  BancoWebTeste banco;
  ConexaoWeb c(banco.Configuracao(), kEstacao);
  ConsultaWeb buffer(c);
  const int n = 20000;
  PreencheSiesttp(buffer, n);
  // The same buffer is loaded twice, each time into an emptied table, so a plain Carrega is
  // expected to leave the posted rows in the buffer.
  for (auto caminho : {Caminho::Automatico, Caminho::InsercaoMultipla}) {
    banco.Administra("delete from SIESTTP");
    CarregadorWeb loader(c);
    loader.Tabela("SIESTTP");
    loader.ForcaCaminho(caminho);
    EXPECT_EQ(loader.Carrega(buffer), static_cast<std::uint64_t>(n));
    if (caminho == Caminho::Automatico) {
      // On this server the automatic choice is the local file path.
      EXPECT_EQ(loader.UltimoCaminho(), Caminho::ArquivoLocal);
    }
    EXPECT_EQ(
        banco.Linhas("select count(*), sum(controle), max(VENDANORM), min(CODITEM) from SIESTTP"),
        Resumo(n));
  }
}

TEST(CarregadorWeb, ServidorSemLocalInfileUsaInsercaoMultipla) {
  // A private server with local-infile switched off, so the local file path is refused.
  teste::ServidorMariaDbPrivado servidor("--local-infile=0");
  BancoWebTeste banco;
  ConexaoWeb c(banco.Configuracao(), kEstacao);
  ConsultaWeb buffer(c);
  PreencheSiesttp(buffer, 2500);  // two full batches and a short one
  CarregadorWeb loader(c);
  loader.Tabela("SIESTTP");
  EXPECT_EQ(loader.Carrega(buffer), 2500u);
  // The automatic choice falls back to multi-row inserts, and all 2500 rows still arrive.
  EXPECT_EQ(loader.UltimoCaminho(), Caminho::InsercaoMultipla);
  EXPECT_EQ(
      banco.Linhas("select count(*), sum(controle), max(VENDANORM), min(CODITEM) from SIESTTP"),
      Resumo(2500));

  // Streamed: the rows made before the refusal are not lost.
  banco.Administra("delete from SIESTTP");
  ConsultaWeb cheio(c);
  // A second buffer holding 9000 rows, used only as the producer's source.
  PreencheSiesttp(cheio, 9000);
  // Drops the 2500 rows still cached from the load above, so only the producer's rows are sent.
  buffer.CancelaAtualizacoes();
  size_t proxima = 0;
  EXPECT_EQ(loader.Carrega(buffer,
                           [&] {
                             if (proxima == cheio.LinhasEmCache().size()) return false;
                             buffer.Insere();
                             const auto& linha = cheio.LinhasEmCache()[proxima++];
                             // Copies only the columns set on the source row, so unset columns
                             // stay unset in the copy.
                             for (size_t k = 0; k < linha.valores.size(); ++k) {
                               if (linha.definidos[k])
                                 buffer.Define(cheio.Colunas()[k].nome, linha.valores[k]);
                             }
                             buffer.Grava();
                             return true;
                           }),
            9000u);
  EXPECT_EQ(loader.UltimoCaminho(), Caminho::InsercaoMultipla);
  EXPECT_EQ(
      banco.Linhas("select count(*), sum(controle), max(VENDANORM), min(CODITEM) from SIESTTP"),
      Resumo(9000));
}

// A LOAD DATA LOCAL issued directly, outside the loader, must be refused with a server error and
// must put nothing into SIESTUNI.
TEST(CarregadorWeb, ServidorNaoLeArquivosDaEstacaoForaDeUmaCarga) {
  BancoWebTeste banco;
  ConexaoWeb c(banco.Configuracao(), kEstacao);
  try {
    c.Executa("LOAD DATA LOCAL INFILE '/etc/passwd' INTO TABLE SIESTUNI");
    ADD_FAILURE() << "arquivo local enviado";
  } catch (const Erro& e) {
    EXPECT_EQ(e.Tipo(), TipoErro::Servidor);
  }
  EXPECT_EQ(banco.Valor("select count(*) from SIESTUNI"), "0");
}

}  // namespace
}  // namespace kv::sql
