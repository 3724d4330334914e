// The bulk loader: only the rows the run added reach the table, by either
// path, with defaults for columns a row did not set, inside the transaction.
#include <gtest/gtest.h>

#include "apoio/bancos_teste.h"
#include "shell/core/erro.h"
#include "stores/sql/carregador_web.h"
#include "stores/sql/consulta_web.h"

namespace kv::sql {
namespace {

using teste::BancoWebTeste;
using Linhas = std::vector<std::vector<std::optional<std::string>>>;

const Regiao kEstacao{',', "dd/mm/yyyy", "hh:mm:ss"};

class CarregadorWebTeste : public ::testing::TestWithParam<CarregadorWeb::Caminho> {};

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
    buffer.Define("codigo_cli", Valor::Texto("    " + std::to_string(i)));
    buffer.Define("NOME_CLI", Valor::Texto(i == 7 ? "O'Brien \\ Ção\t\n" : "CLIENTE"));
    // lim_cred is NOT NULL DEFAULT 0: set on 6, left unset on 7 and 8.
    if (i == 6) buffer.Define("lim_cred", Valor::Texto("10,5"));
    buffer.Define("DTCAD_CLI", Valor::Texto(i == 6 ? "31/01/2025" : ""));
    buffer.Grava();
  }
  CarregadorWeb loader(c);
  loader.ForcaCaminho(GetParam());
  loader.Tabela("clientes");
  c.IniciaTransacao();
  EXPECT_EQ(loader.Carrega(buffer), 3u);
  EXPECT_EQ(loader.UltimoCaminho(), GetParam());
  c.Confirma();
  EXPECT_EQ(banco.Linhas("select codigo_cli, NOME_CLI, lim_cred, DTCAD_CLI from clientes order by 1"),
            (Linhas{{"5", "JÁ ESTAVA", "0.00", std::nullopt},
                    {"6", "CLIENTE", "10.50", "2025-01-31"},
                    {"7", "O'Brien \\ Ção\t\n", "0.00", std::nullopt},
                    {"8", "CLIENTE", "0.00", std::nullopt}}));
}

INSTANTIATE_TEST_SUITE_P(Caminhos, CarregadorWebTeste,
                         ::testing::Values(CarregadorWeb::Caminho::Matriz,
                                           CarregadorWeb::Caminho::InsercaoMultipla),
                         [](const auto& info) {
                           return info.param == CarregadorWeb::Caminho::Matriz ? "Matriz" : "InsercaoMultipla";
                         });

TEST(CarregadorWeb, AutomaticoUsaMatrizNoMariaDbECargaGrandeEmVariosLotes) {
  BancoWebTeste banco;
  ConexaoWeb c(banco.Configuracao(), kEstacao);
  ConsultaWeb buffer(c);
  buffer.AtualizacoesEmCache(true);
  buffer.Texto("Select * From SIESTTP");
  buffer.Abre();
  const int n = 70000;  // more placeholders than one statement takes
  for (int i = 1; i <= n; ++i) {
    buffer.Insere();
    buffer.Define("controle", Valor::Texto(std::to_string(i)));
    buffer.Define("CODCAD_TP", Valor::Texto("00001"));
    buffer.Define("CODITEM", Valor::Texto("  501"));
    buffer.Define("VENDANORM", Valor::Decimal(i / 100.0));
    buffer.Define("DESCONTO", Valor::Decimal(0));
    buffer.Grava();
  }
  for (auto caminho : {CarregadorWeb::Caminho::Automatico, CarregadorWeb::Caminho::InsercaoMultipla}) {
    banco.Administra("delete from SIESTTP");
    CarregadorWeb loader(c);
    loader.Tabela("SIESTTP");
    loader.ForcaCaminho(caminho);
    c.IniciaTransacao();
    EXPECT_EQ(loader.Carrega(buffer), static_cast<std::uint64_t>(n));
    c.Confirma();
    if (caminho == CarregadorWeb::Caminho::Automatico) {
      EXPECT_EQ(loader.UltimoCaminho(), CarregadorWeb::Caminho::Matriz);
    }
    EXPECT_EQ(banco.Linhas("select count(*), sum(controle), max(VENDANORM), min(CODITEM) from SIESTTP"),
              (Linhas{{std::to_string(n), std::to_string(static_cast<long long>(n) * (n + 1) / 2),
                       "700.0000", "501"}}));
  }
}

TEST(CarregadorWeb, RecusaDoServidorTrazAMensagemENadaFicaSemTransacaoConfirmada) {
  BancoWebTeste banco;
  banco.Administra("insert into clientes (codigo_cli) values (2)");
  ConexaoWeb c(banco.Configuracao(), kEstacao);
  ConsultaWeb buffer(c);
  buffer.AtualizacoesEmCache(true);
  buffer.Texto("select * from clientes");
  buffer.Abre();
  for (int codigo : {1, 2}) {
    buffer.Insere();
    buffer.Define("codigo_cli", Valor::Inteiro(codigo));
    buffer.Grava();
  }
  for (auto caminho : {CarregadorWeb::Caminho::Matriz, CarregadorWeb::Caminho::InsercaoMultipla}) {
    CarregadorWeb loader(c);
    loader.Tabela("clientes");
    loader.ForcaCaminho(caminho);
    c.IniciaTransacao();
    try {
      loader.Carrega(buffer);
      ADD_FAILURE() << "chave duplicada aceita";
    } catch (const Erro& e) {
      EXPECT_EQ(e.Tipo(), TipoErro::Servidor);
      EXPECT_NE(std::string(e.what()).find("Duplicate entry '2'"), std::string::npos) << e.what();
    }
    c.Desconecta();
    EXPECT_EQ(banco.Valor("select count(*) from clientes"), "1");
  }
}

}  // namespace
}  // namespace kv::sql
