/*
 * Checks how LeArgumentos turns a command line into an action. It covers the accepted forms and
 * what each fills in, the inputs it must refuse with Erro, and that each routine's name maps to a
 * Rotina and back to the same text.
 */
#include "app/argumentos.h"

#include <gtest/gtest.h>

#include "core/erro.h"

namespace kv {
namespace {

using A = Argumentos::Acao;

TEST(LeArgumentos, FormasAceitas) {
  EXPECT_EQ(LeArgumentos({}).acao, A::Ajuda);
  EXPECT_EQ(LeArgumentos({"--help"}).acao, A::Ajuda);
  EXPECT_EQ(LeArgumentos({"--gera-senha"}).acao, A::GeraSenha);

  const Argumentos janela = LeArgumentos({"/dados", "JOAO", "s3nha"});
  EXPECT_EQ(janela.acao, A::Janela);
  EXPECT_EQ(janela.parametros.diretorio, "/dados");
  EXPECT_EQ(janela.parametros.usuario, "JOAO");
  EXPECT_EQ(janela.parametros.senha, "s3nha");
  EXPECT_FALSE(janela.ini);

  // The window reads three parameters and no others: a fourth changes nothing.
  const Argumentos quatro = LeArgumentos({"/dados", "JOAO", "s3nha", "quarto"});
  EXPECT_EQ(quatro.acao, A::Janela);
  EXPECT_EQ(quatro.parametros.diretorio, "/dados");
  EXPECT_EQ(quatro.parametros.senha, "s3nha");

  // The ERP may pass an empty or missing directory: the start-up says so.
  const Argumentos vazio = LeArgumentos({"", "JOAO", "x"});
  EXPECT_EQ(vazio.acao, A::Janela);
  EXPECT_EQ(vazio.parametros.diretorio, "");

  // Options come before the directory. --mapa may repeat, and its leading zeros are dropped
  // (000007 gives 7). --marca takes comma lists, and repeats append in order.
  const Argumentos e = LeArgumentos({"--executa", "importa-lote", "--ini", "/etc/k.ini", "--mapa",
                                     "12", "--mapa", "000007", "--marca", "cClientes,cVendedores",
                                     "--marca", "cEstados", "/d", "U", "--x"});
  EXPECT_EQ(e.acao, A::Executa);
  EXPECT_EQ(e.rotina, Rotina::ImportaLote);
  EXPECT_EQ(e.ini, std::filesystem::path("/etc/k.ini"));
  EXPECT_EQ(e.mapas, (std::vector<std::int32_t>{12, 7}));
  EXPECT_EQ(e.marcas, (std::vector<Caixa>{Caixa::cClientes, Caixa::cVendedores, Caixa::cEstados}));
  EXPECT_EQ(e.parametros.senha, "--x");  // after the directory everything is a parameter
}

TEST(LeArgumentos, Recusas) {
  // Refused, in order: an unknown routine; only two parameters; a seven-digit map; a negative map;
  // four --mapa; an empty name after a comma; a box name without its c; --mapa without --executa;
  // --ini with no value; an unknown option; a fourth parameter in a run, unlike the window form.
  const std::vector<std::vector<std::string>> casos = {
      {"--executa", "nada", "/d", "u", "s"},
      {"--executa", "consulta-lotes", "/d", "u"},
      {"--executa", "consulta-lotes", "--mapa", "1234567", "/d", "u", "s"},
      {"--executa", "consulta-lotes", "--mapa", "-1", "/d", "u", "s"},
      {"--executa", "consulta-lotes", "--mapa", "1", "--mapa", "2", "--mapa", "3", "--mapa", "4",
       "/d", "u", "s"},
      {"--executa", "exporta-cadastros", "--marca", "cClientes,", "/d", "u", "s"},
      {"--executa", "exporta-cadastros", "--marca", "Clientes", "/d", "u", "s"},
      {"--mapa", "1", "/d", "u", "s"},
      {"--ini"},
      {"--outra", "/d", "u", "s"},
      {"--executa", "consulta-lotes", "/d", "u", "s", "quarto"},
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(::testing::PrintToString(c));
    EXPECT_THROW(LeArgumentos(c), Erro);
  }
}

TEST(Rotinas, NomesIdaEVolta) {
  for (const char* nome :
       {"exporta-pedidos", "importa-clientes", "importa-tabelas", "consulta-lotes", "importa-lote",
        "importa-coletas", "exporta-cadastros"}) {
    // The name must come back from NomeRotina exactly as given.
    const auto r = RotinaDeNome(nome);
    ASSERT_TRUE(r) << nome;
    EXPECT_STREQ(NomeRotina(*r), nome);
  }
}

}  // namespace
}  // namespace kv
