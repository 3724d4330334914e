/*
 * Compiles key and FOR expressions against one fixed six-field structure and evaluates them on
 * records built from it. Text keys are compared byte for byte, and their declared width must equal
 * the length of the result. Numbers and dates must come out as eight-byte keys whose byte order
 * matches numeric order. Conditions are evaluated on a live copy and a deleted copy of the same
 * record. Expressions the compiler cannot handle must fail with a syntax error.
 */
#include <gtest/gtest.h>

#include <algorithm>

#include "core/erro.h"
#include "registro_teste.h"
#include "stores/xbase/cdx.h"

namespace kv::xbase {
namespace {

using teste::MontaEstrutura;
using teste::MontaRegistro;

// Built once on first call and shared by every test. The function's name hides the type, hence the
// qualified name.
const Estrutura& Estrutura() {
  static const kv::xbase::Estrutura e = MontaEstrutura({
      {"CODIGO", 'C', 0, 6, 0, 0},
      {"NOME", 'C', 0, 12, 0, 0},
      {"VALOR", 'N', 0, 10, 2, 0},
      {"DATA", 'D', 0, 8, 0, 0},
      {"ATIVO", 'L', 0, 1, 0, 0},
      {"QTD", 'N', 0, 5, 0, 0},
  });
  return e;
}

// NOME holds one byte outside ASCII, which UPPER must leave as it is.
const std::vector<std::pair<std::string, std::string>> kRegistro = {
    {"CODIGO", "000042"}, {"NOME", "Jos\x82 silva"}, {"VALOR", "   -12.50"}, {"DATA", "20240229"},
    {"ATIVO", "T"},       {"QTD", "  123"}};

TEST(ExpressaoChave, AvaliaChavesDeTexto) {
  struct Caso {
    const char* expressao;
    std::string chave;
  };
  // Field names match in any case, and NOME keeps its 12-byte padding. SUBSTR counts from 1. STR
  // defaults to width 10 and fills with asterisks when the number does not fit. Blanks,
  // parentheses and an alias prefix are ignored.
  const Caso casos[] = {
      {"CODIGO", "000042"},
      {"codigo+NOME", "000042Jos\x82 silva  "},
      {"DTOS(DATA)+CODIGO", "20240229000042"},
      {"UPPER(NOME)", "JOS\x82 SILVA  "},  // only ASCII letters change case
      {"SUBSTR(NOME,3,4)", "s\x82 s"},
      {"SUBSTR(CODIGO,5)", "42"},
      {"LEFT(CODIGO,4)", "0000"},
      {"RIGHT(CODIGO,2)", "42"},
      {"STR(QTD)", "       123"},
      {"STR(QTD,4)", " 123"},
      {"STR(VALOR,8,2)", "  -12.50"},
      {"STR(QTD,2)", "**"},
      {"STR(QTD+1,6)+CODIGO", "   124000042"},
      {"  ( CODIGO ) ", "000042"},
      {"TABELA->CODIGO", "000042"},
  };
  const auto r = MontaRegistro(Estrutura(), kRegistro);
  for (const auto& c : casos) {
    const auto e = ExpressaoChave::Compila(c.expressao, Estrutura());
    EXPECT_EQ(e.TipoResultado(), ExpressaoChave::Tipo::Texto) << c.expressao;
    EXPECT_EQ(e.Tamanho(), static_cast<int>(c.chave.size())) << c.expressao;
    EXPECT_EQ(e.Avalia(r.data()), c.chave) << c.expressao;
  }
}

TEST(ExpressaoChave, NumerosEDatasOrdenamComoBytes) {
  const double valores[] = {-1e300, -12.5, -1, -0.01, 0, 0.01, 1, 2, 12.5, 1e300};
  std::vector<std::string> chaves;
  for (double v : valores) {
    // Each key must decode back to exactly the double it came from.
    chaves.push_back(CodificaNumero(v));
    EXPECT_EQ(DecodificaNumero(chaves.back()), v);
  }
  EXPECT_TRUE(std::is_sorted(chaves.begin(), chaves.end()));
  EXPECT_EQ(CodificaNumero(-0.0), CodificaNumero(0.0));
  // The IEEE bits of 1.0 are 3FF0 followed by zeros; setting the top bit gives BF F0.
  EXPECT_EQ(CodificaNumero(1.0), std::string("\xBF\xF0\0\0\0\0\0\0", 8));

  const auto r = MontaRegistro(Estrutura(), kRegistro);
  EXPECT_EQ(ExpressaoChave::Compila("VALOR", Estrutura()).Avalia(r.data()), CodificaNumero(-12.5));
  // QTD is 123, so 123 − 23 gives the key for 100.
  EXPECT_EQ(ExpressaoChave::Compila("QTD - 23", Estrutura()).Avalia(r.data()), CodificaNumero(100));
  // Dates as their Julian day number; a blank date as 0.
  const auto data = ExpressaoChave::Compila("DATA", Estrutura());
  EXPECT_EQ(data.TipoResultado(), ExpressaoChave::Tipo::Data);
  // 2024-02-29 is day 2460370.
  EXPECT_EQ(data.Avalia(r.data()), CodificaNumero(2460370));
  // An empty value list leaves every field blank.
  EXPECT_EQ(data.Avalia(MontaRegistro(Estrutura(), {}).data()), CodificaNumero(0));
  EXPECT_EQ(ExpressaoChave::Compila("DTOS(DATA)", Estrutura())
                .Avalia(MontaRegistro(Estrutura(), {}).data()),
            "        ");
  EXPECT_EQ(ExpressaoChave::Compila("ATIVO", Estrutura()).Avalia(r.data()), "T");
}

TEST(ExpressaoChave, CondicoesFor) {
  struct Caso {
    const char* expressao;
    bool vivo, apagado;
  };
  // QTD is 123, so ">= 124" fails. "=" compares only up to the right side's length, so "0000" and
  // "" match, while "==" needs the whole value.
  const Caso casos[] = {
      {"!DELETED()", true, false},
      {".NOT. DELETED()", true, false},
      {"DELETED()", false, true},
      {"ATIVO", true, true},
      {"QTD > 100 .AND. ATIVO", true, true},
      {"QTD >= 124 .OR. !ATIVO", false, false},
      {"CODIGO = \"0000\"", true, true},  // compares up to the right side's length
      {"CODIGO == \"0000\"", false, false},
      {"CODIGO == '000042'", true, true},
      {"CODIGO <> [000042] .OR. DELETED()", false, true},
      {"DATA < DATA + 1 .AND. VALOR # 0", true, true},
      {"NOME = \"\"", true, true},
      {"VAL(CODIGO) = 42", true, true},
  };
  const auto vivo = MontaRegistro(Estrutura(), kRegistro);
  // The third argument sets the record's delete flag.
  const auto apagado = MontaRegistro(Estrutura(), kRegistro, true);
  for (const auto& c : casos) {
    const auto e = ExpressaoChave::Compila(c.expressao, Estrutura());
    ASSERT_EQ(e.TipoResultado(), ExpressaoChave::Tipo::Logico) << c.expressao;
    EXPECT_EQ(e.Verdadeiro(vivo.data()), c.vivo) << c.expressao;
    EXPECT_EQ(e.Verdadeiro(apagado.data()), c.apagado) << c.expressao;
  }
}

TEST(ExpressaoChave, ExpressoesQueNaoSabemosAvaliar) {
  // Rejected here: unknown fields, unsupported functions, mixed types, wrong argument counts, and
  // unclosed parentheses or quotes.
  const char* casos[] = {
      "",
      "NAOEXISTE",
      "ALLTRIM(NOME)",
      "CODIGO+",
      "CODIGO+VALOR",
      "DTOS(CODIGO)",
      "STR(QTD,LEN(NOME))",
      "SUBSTR(NOME)",
      "(CODIGO",
      "CODIGO = 1",
      "\"aberto",
      "QTD .AND. ATIVO",
      "CODIGO NOME",
      "UPPER(NOME, 1)",
      "IIF(ATIVO, CODIGO, NOME)",
  };
  for (const char* c : casos) {
    try {
      ExpressaoChave::Compila(c, Estrutura());
      ADD_FAILURE() << c;
    } catch (const Erro& e) {
      EXPECT_EQ(e.Tipo(), TipoErro::Sintaxe) << c;
    }
  }
}

}  // namespace
}  // namespace kv::xbase
