/*
 * Drives ExecutaSemJanela, the run without a window, on copies of the ERP fixture. It checks the
 * exit status, the journal after its header line, and the one-line messages on the error stream.
 * The ExecutorTest cases use only the fixture and an optional kvgest.ini and stop during start-up.
 * The ExecutorEstacao cases add a web database through EstacaoTeste, and several of them carry
 * routines to the end.
 */
#include "app/executor.h"

#include <gtest/gtest.h>

#include <regex>
#include <sstream>

#include "apoio/pasta_temporaria.h"
#include "apoio_app.h"

namespace kv {
namespace {

// The runner's output after its first line, which must say when it ran,
// the routine and the station ("=== 2026-12-14 05:32:50 kvsinc --executa
// consulta-lotes DIR USER ==="); "?" when that line is not there.
std::string AposCabecalho(const std::string& saida, const std::string& linhaDeComando) {
  // Output without any newline, including empty output, has no complete header and gives "?".
  const auto fim = saida.find('\n');
  if (fim == std::string::npos) return "?";
  static const std::regex quando("=== \\d{4}-\\d{2}-\\d{2} \\d{2}:\\d{2}:\\d{2} ");
  const std::string linha = saida.substr(0, fim);
  std::smatch m;
  // match_continuous anchors the timestamp at the start of the line, and it is checked only for
  // its shape. The rest of the line must then equal the command text exactly.
  if (!std::regex_search(linha, m, quando, std::regex_constants::match_continuous) ||
      linha.substr(m.length()) != "kvsinc --executa " + linhaDeComando + " ===") {
    return "?";
  }
  return saida.substr(fim + 1);
}

class ExecutorTest : public ::testing::Test {
 protected:
  void SetUp() override { dados_.CopiaFixture("erp-small"); }

  // Clears both streams, so each call inside a loop sees only its own output. The Internet check
  // is replaced by a hook that returns `internet`.
  int Executa(std::vector<std::string> args, bool internet = true) {
    saida_.str("");
    erros_.str("");
    const Argumentos a = LeArgumentos(args);
    GanchosInicio g;
    g.temConexaoInternet = [internet] { return internet; };
    return ExecutaSemJanela(a, ini_, saida_, erros_, g);
  }

  teste::PastaTemporaria dados_;
  teste::PastaTemporaria config_;
  // Declared after config_, so that folder already exists when the path is built; members are
  // initialised in declaration order.
  std::filesystem::path ini_ = config_.Caminho() / "kvgest.ini";
  std::ostringstream saida_, erros_;
};

TEST_F(ExecutorTest, SenhaErradaOuSemConfiguracaoEncerraAntesDeTudo) {
  const std::string senhaCerta = "c3rta";
  struct Caso {
    bool configurada;
    std::string senha;
    std::string mensagem;
  };
  const Caso casos[] = {
      {true, "errada-123", "MENSAGEM: Senha de acesso inválida\n"},
      {true, "", "MENSAGEM: Senha de acesso inválida\n"},
      {false, "qualquer-456",
       "MENSAGEM: Senha de acesso não configurada  Arquivo de configuração não encontrado: " +
           ini_.string() + "  Crie-o com SENHA_ACESSO em [GERAL] (kvsinc --gera-senha)\n"},
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(c.senha);
    // Every case shares ini_, so each one first writes it or removes it.
    if (c.configurada) {
      teste::EscreveIni(config_.Caminho() / "kvgest.ini", senhaCerta);
    } else {
      std::filesystem::remove(ini_);
    }
    // Offline too: the password comes before the Internet message.
    EXPECT_EQ(Executa({"--executa", "consulta-lotes", dados_.Texto(), "JOAO", c.senha}, false),
              kSaidaInicio);
    EXPECT_EQ(erros_.str(), c.mensagem);
    // When the start-up stops here, only the header line reaches standard output.
    EXPECT_EQ(AposCabecalho(saida_.str(), "consulta-lotes " + dados_.Texto() + " JOAO"), "")
        << saida_.str();
    if (!c.senha.empty()) {
      // The password that was typed must not be echoed in the message.
      EXPECT_EQ(erros_.str().find(c.senha), std::string::npos);
    }
  }
}

// Settings the station cannot work with end the start-up, naming the key.
TEST_F(ExecutorTest, ConfiguracaoInvalidaEncerraNomeandoAChave) {
  // The start-up refuses FORMATO_DATA=dd/mm/aaaa, and the message has to quote section, key and
  // value together.
  teste::EscreveIni(config_.Caminho() / "kvgest.ini", "s", "FORMATO_DATA=dd/mm/aaaa\n");
  EXPECT_EQ(Executa({"--executa", "consulta-lotes", dados_.Texto(), "JOAO", "s"}), kSaidaInicio);
  EXPECT_NE(erros_.str().find("[GERAL] FORMATO_DATA=dd/mm/aaaa"), std::string::npos)
      << erros_.str();
  EXPECT_EQ(AposCabecalho(saida_.str(), "consulta-lotes " + dados_.Texto() + " JOAO"), "")
      << saida_.str();
}

TEST_F(ExecutorTest, DiretorioVazioEncerra) {
  teste::EscreveIni(config_.Caminho() / "kvgest.ini", "s");
  EXPECT_EQ(Executa({"--executa", "consulta-lotes", "", "JOAO", "s"}), kSaidaInicio);
  EXPECT_EQ(erros_.str(), "MENSAGEM: Não foi informado o parametro do diretorio\n");
}

TEST(ExecutorEstacao, PartidaCompletaERotina) {
  teste::EstacaoTeste estacao;
  // The fixture has one live seller, and a second one spares the company start-up its warning
  // about that.
  estacao.AdicionaVendedor("00007", "ANA");
  const auto ini = estacao.Ini("s");
  std::ostringstream saida, erros;
  GanchosInicio g;
  g.temConexaoInternet = [] { return true; };
  const int r =
      ExecutaSemJanela(LeArgumentos({"--executa", "consulta-lotes", "--marca", "cClientes",
                                     "--mapa", "3", estacao.dados.Texto(), "JOAO", "s"}),
                       ini, saida, erros, g);
  EXPECT_EQ(r, kSaidaOk) << erros.str();
  // The run's lookup alone: the start-up leaves it to the routine.
  EXPECT_EQ(AposCabecalho(saida.str(), "consulta-lotes " + estacao.dados.Texto() + " JOAO")
                .rfind("Não ha Lotes para importar\nCod.Lote\t", 0),
            0u)
      << saida.str();
  EXPECT_EQ(erros.str(), "");
}

TEST(ExecutorEstacao, RotinaComCaixasMarcadas) {
  teste::EstacaoTeste estacao;
  estacao.AdicionaVendedor("00007", "ANA");
  const auto ini = estacao.Ini("s");
  std::ostringstream saida, erros;
  const int r =
      ExecutaSemJanela(LeArgumentos({"--executa", "exporta-cadastros", "--marca",
                                     "cEstados,cCondPag", estacao.dados.Texto(), "JOAO", "s"}),
                       ini, saida, erros, {});
  EXPECT_EQ(r, kSaidaOk) << erros.str();
  EXPECT_EQ(erros.str(), "");
  EXPECT_NE(saida.str().find("Tempo Gasto:"), std::string::npos) << saida.str();
  // Only the ticked tables reached the web (fixture: 29 states and 11 terms, each with deleted
  // ones).
  EXPECT_EQ(estacao.web.Valor("select count(*) from SIESTEST"), "27");
  EXPECT_EQ(estacao.web.Valor("select count(*) from SIESTCPG"), "10");
  EXPECT_EQ(estacao.web.Valor("select count(*) from ITEM"), "0");
}

TEST(ExecutorEstacao, MensagensDaPartidaEmUmaLinhaESaida2) {
  teste::EstacaoTeste estacao;
  estacao.AdicionaVendedor("00007", "ANA");
  // SERVIDOR_DAV makes this a seller station, and with two live sellers the start-up refuses. The
  // message's "\r\r" comes out as two spaces on its single line.
  const auto ini = estacao.Ini("s", "SERVIDOR_DAV=dav\n");
  std::ostringstream saida, erros;
  const int r = ExecutaSemJanela(
      LeArgumentos({"--executa", "importa-clientes", estacao.dados.Texto(), "JOAO", "s"}), ini,
      saida, erros, {});
  EXPECT_EQ(r, kSaidaInicio);
  EXPECT_EQ(erros.str(),
            "MENSAGEM: KV Sincronismo Vendedor  Não pode haver mais de um vendedor configurado\n");
}

TEST(ExecutorEstacao, ErroNaoTratadoNaPartidaSaida2) {
  teste::EstacaoTeste estacao;
  // With DADOSSIS.dbf gone the start-up fails without a message of its own. The error still comes
  // out as one MENSAGEM line naming the table, with kSaidaInicio.
  std::filesystem::remove(estacao.dados.Caminho() / "DADOSSIS.dbf");
  const auto ini = estacao.Ini("s");
  std::ostringstream saida, erros;
  const int r = ExecutaSemJanela(
      LeArgumentos({"--executa", "consulta-lotes", estacao.dados.Texto(), "JOAO", "s"}), ini, saida,
      erros, {});
  EXPECT_EQ(r, kSaidaInicio);
  EXPECT_EQ(erros.str().rfind("MENSAGEM: ", 0), 0u);
  EXPECT_NE(erros.str().find("DADOSSIS"), std::string::npos) << erros.str();
}

}  // namespace
}  // namespace kv
