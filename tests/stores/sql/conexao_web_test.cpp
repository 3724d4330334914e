// The web connection against the private MariaDB: connecting and its
// failures, hooks, transactions, table names and column descriptions.
#include "stores/sql/conexao_web.h"

#include <gtest/gtest.h>

#include <chrono>

#include "apoio/bancos_teste.h"
#include "core/erro.h"
#include "stores/sql/consulta_web.h"

namespace kv::sql {
namespace {

using teste::BancoWebTeste;

std::string MensagemDe(const std::function<void()>& f) {
  try {
    f();
  } catch (const Erro& e) {
    EXPECT_EQ(e.Tipo(), TipoErro::Servidor);
    return e.what();
  }
  ADD_FAILURE() << "nenhum erro";
  return {};
}

TEST(ConexaoWeb, FalhasDeConexaoTrazemAMensagemDoServidor) {
  BancoWebTeste banco;

  ConfiguracaoWeb recusada;
  recusada.servidor = "127.0.0.1";
  recusada.porta = teste::PortaSemServidor();
  recusada.banco = banco.Nome();
  const auto inicio = std::chrono::steady_clock::now();
  ConexaoWeb c1(recusada);
  EXPECT_NE(MensagemDe([&] { c1.Conecta(); }).find("Can't connect"), std::string::npos);
  EXPECT_LT(std::chrono::steady_clock::now() - inicio, std::chrono::seconds(5));
  EXPECT_FALSE(c1.Conectada());

  auto errada = banco.Configuracao();
  errada.senha = "outra";
  ConexaoWeb c2(errada);
  EXPECT_NE(MensagemDe([&] { c2.Conecta(); }).find("Access denied for user '" + banco.Nome() + "'"),
            std::string::npos);

  ConexaoWeb c3(banco.Configuracao());
  EXPECT_EQ(MensagemDe([&] { c3.Executa("select * from NAOEXISTE"); }),
            "Table '" + banco.Nome() + ".NAOEXISTE' doesn't exist");
  EXPECT_EQ(MensagemDe([&] { c3.Colunas("select * from NAOEXISTE"); }),
            "Table '" + banco.Nome() + ".NAOEXISTE' doesn't exist");
  // The connection stays usable after a refused statement.
  EXPECT_EQ(c3.Executa("select 1"), 1u);
}

// "localhost" with a port is a TCP server (the client library alone would
// take its default local socket and drop the port); a socket set wins.
TEST(ConexaoWeb, LocalhostSemSoqueteVaiPorTcpNaPorta) {
  BancoWebTeste banco;
  struct Caso {
    bool soquete;
    bool tcp;
  };
  for (const Caso caso : {Caso{false, true}, Caso{true, false}}) {
    SCOPED_TRACE(caso.soquete);
    ConfiguracaoWeb cfg = banco.Configuracao();
    cfg.servidor = "localhost";
    cfg.porta = teste::PortaTcpServidor();
    if (!caso.soquete) cfg.soquete.clear();
    ConexaoWeb c(cfg);
    c.Conecta();
    ConsultaWeb q(c);
    q.Texto("select host from information_schema.processlist where id=connection_id()");
    q.Abre();
    const std::string host = q.Campo("host").ComoTexto(c.RegiaoEstacao());
    // A TCP client is shown with its port ("127.0.0.1:50123"), a socket one without.
    EXPECT_EQ(host.find(':') != std::string::npos, caso.tcp) << host;
  }
}

// The compressed protocol is the default (reps on mobile links) and can be
// turned off for a LAN.
TEST(ConexaoWeb, CompressaoComoConfigurada) {
  BancoWebTeste banco;
  for (const bool compressao : {true, false}) {
    SCOPED_TRACE(compressao);
    ConfiguracaoWeb cfg = banco.Configuracao();
    cfg.compressao = compressao;
    ConexaoWeb c(cfg);
    c.Conecta();
    ConsultaWeb q(c);
    q.Texto("show session status like 'Compression'");
    q.Abre();
    EXPECT_EQ(q.Campo("Value").ComoTexto(c.RegiaoEstacao()), compressao ? "ON" : "OFF");
  }
  EXPECT_TRUE(ConfiguracaoWeb{}.compressao);
}

// A server that stops answering (a dead link, here a frozen server) fails
// the statement under way and the next connect within the time limits,
// instead of holding the run for good.
TEST(ConexaoWeb, ServidorQueParaDeResponderFalhaNoTempoLimite) {
#ifdef _WIN32
  GTEST_SKIP() << "o servidor é suspenso com SIGSTOP";
#else
  teste::ServidorMariaDbPrivado servidor;
  BancoWebTeste banco;
  auto config = banco.Configuracao();
  config.tempoLimiteLeitura = 2;
  config.tempoLimiteConexao = 2;
  ConexaoWeb conexao(config);
  conexao.IniciaTransacao();
  conexao.Executa("select 1");
  servidor.Suspende();
  for (const auto& [caso, passo] : std::vector<std::pair<const char*, std::function<void()> > >{
           {"comando", [&] { conexao.Executa("select 1"); }}, {"nova conexão", [&] {
                                                                 ConexaoWeb outra(config);
                                                                 outra.Conecta();
                                                               }}}) {
    const auto inicio = std::chrono::steady_clock::now();
    EXPECT_FALSE(MensagemDe(passo).empty()) << caso;
    const auto gasto = std::chrono::steady_clock::now() - inicio;
    EXPECT_GE(gasto, std::chrono::milliseconds(1500)) << caso;
    EXPECT_LT(gasto, std::chrono::seconds(8)) << caso;
  }
  const auto inicio = std::chrono::steady_clock::now();
  conexao.Desconecta();  // the rollback of the open transaction is bounded too
  EXPECT_LT(std::chrono::steady_clock::now() - inicio, std::chrono::seconds(8));
  servidor.Retoma();
#endif
}

TEST(ConexaoWeb, UsuarioEBancoSaoONomeDoBancoWebEGanchosRodamEmOrdem) {
  BancoWebTeste banco;
  ConfiguracaoWeb vazia;
  vazia.soquete = banco.Configuracao().soquete;
  ConexaoWeb c(vazia);
  std::vector<std::string> ordem;
  c.antesDeConectar = [&](ConexaoWeb& conexao) {
    ordem.push_back("antes");
    conexao.Configura(banco.Configuracao());
  };
  c.depoisDeConectar = [&](ConexaoWeb& conexao) {
    ordem.push_back("depois");
    EXPECT_TRUE(conexao.Conectada());
  };
  // A statement on a closed connection connects first.
  EXPECT_EQ(c.Executa("insert into LOTE (COD_LOTE) values (?)", {Valor::Inteiro(1)}), 1u);
  c.Conecta();  // already connected: no hook runs again
  EXPECT_EQ(ordem, (std::vector<std::string>{"antes", "depois"}));
  EXPECT_EQ(banco.Valor("select COUNT(*) from LOTE"), "1");
}

TEST(ConexaoWeb, DesconectarComTransacaoAbertaDesfazEConfirmarGrava) {
  BancoWebTeste banco;
  ConexaoWeb c(banco.Configuracao());
  c.IniciaTransacao();
  EXPECT_TRUE(c.EmTransacao());
  c.Executa("insert into LOTE (COD_LOTE) values (?)", {Valor::Inteiro(7)});
  c.Desconecta();
  EXPECT_FALSE(c.EmTransacao());
  EXPECT_EQ(banco.Valor("select COUNT(*) from LOTE"), "0");

  c.IniciaTransacao();
  c.Executa("insert into LOTE (COD_LOTE) values (?)", {Valor::Inteiro(8)});
  c.Confirma();
  c.Desconecta();
  EXPECT_EQ(banco.Valor("select COD_LOTE from LOTE"), "8");
}

TEST(ConexaoWeb, NomesDasTabelasEColunasSemLerLinhas) {
  BancoWebTeste banco(BancoWebTeste::Esquema::Vazio);
  banco.Administra(
      "create table status (codigo varchar(1) primary key, EXPORTANDO varchar(1));"
      "create table pedprod (NO_LOTE int, medi_itp varchar(5))");
  ConexaoWeb c(banco.Configuracao());
  auto nomes = c.NomesTabelas();
  std::sort(nomes.begin(), nomes.end());
  EXPECT_EQ(nomes, (std::vector<std::string>{"pedprod", "status"}));

  const auto colunas = c.Colunas("select * FROM pedprod");
  ASSERT_EQ(colunas.size(), 2u);
  EXPECT_EQ(colunas[0].nome, "NO_LOTE");
  EXPECT_EQ(colunas[0].tipo, TipoColuna::Inteiro);
  EXPECT_EQ(colunas[1].nome, "medi_itp");
  EXPECT_EQ(colunas[1].tipo, TipoColuna::Texto);
  EXPECT_EQ(c.Colunas("select * from status")[0].chavePrimaria, true);
}

}  // namespace
}  // namespace kv::sql
