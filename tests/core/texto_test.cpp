/*
 * Tests the text helpers with case tables: PosicaoTexto's one-based search, fixed-width numbers
 * with zero or blank fill, TextoFixo against random decimal text, independence from the C numeric
 * locale, cutting to a number of decimals, and name comparison that folds case for ASCII letters
 * only.
 */
#include "core/texto.h"

#include <gtest/gtest.h>

#include <clocale>
#include <cmath>
#include <cstdlib>
#include <random>
#include <string>

namespace kv {
namespace {

TEST(PosicaoTexto, CasosDoUso) {
  // Positions are one-based, and 0 means not found, also for an empty needle or an empty text.
  EXPECT_EQ(PosicaoTexto("12/34/56", "/"), 3);
  EXPECT_EQ(PosicaoTexto("1234", "/"), 0);
  EXPECT_EQ(PosicaoTexto("1234", ""), 0);
  EXPECT_EQ(PosicaoTexto("", "/"), 0);
  EXPECT_EQ(PosicaoTexto("abcABC", "A"), 4);  // case-sensitive
}

struct CasoFixo {
  double valor;
  int largura, decimais;
  const char* zero;
  const char* brancos;
};

TEST(StrZeroStrBrancos, TabelaDeCasos) {
  // Width is only a minimum and decimals are fixed. Large values print every integer digit of the
  // stored double, so 123456789012345678 prints as 123456789012345680, the nearest double.
  const CasoFixo casos[] = {
      {123, 6, 0, "000123", "   123"},
      {1234567, 6, 0, "1234567", "1234567"},  // never cut
      {12.5, 8, 2, "00012.50", "   12.50"},
      {-5, 4, 0, "00-5", "  -5"},  // fill in front of the sign
      {2.5, 3, 0, "003", "  3"},   // dropped 5 away from zero
      {-2.5, 3, 0, "0-3", " -3"},
      {42, 5, 0, "00042", "   42"},
      {0.5, 1, 0, "1", "1"},
      {0.4, 1, 0, "0", "0"},
      {-0.004, 5, 2, "00.00", " 0.00"},  // a zero result has no sign
      {2.675, 1, 2, "2.67", "2.67"},     // 18 digits: 2.67499999999999982
      {0.125, 1, 2, "0.13", "0.13"},     // an exact half goes away from zero
      {-0.125, 6, 2, "0-0.13", " -0.13"},
      {999999.999, 1, 2, "1000000.00", "1000000.00"},  // the carry runs through
      {123456789012345678.0, 1, 0, "123456789012345680", "123456789012345680"},
      {1e20, 1, 0, "100000000000000000000", "100000000000000000000"},
      {0, 3, 0, "000", "  0"},
      {7, 3, 0, "007", "  7"},
      {-0.0, 2, 0, "00", " 0"},
      {-120, 5, 0, "0-120", " -120"},
      {999999999999999, 1, 0, "999999999999999", "999999999999999"},
      {1e15, 1, 0, "1000000000000000", "1000000000000000"},
      {-1e15 - 2, 1, 0, "-1000000000000002", "-1000000000000002"},
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(c.valor);
    EXPECT_EQ(StrZero(c.valor, c.largura, c.decimais), c.zero);
    EXPECT_EQ(StrBrancos(c.valor, c.largura, c.decimais), c.brancos);
  }
}

// A price read from the web ("1234.5678") comes back as the same digits
// at its field's decimals, up to fifteen digits in all; the halves and
// the long values around it keep the rounding of the table above.
TEST(TextoFixo, TextoDecimalCurtoVoltaIgual) {
  // A fixed seed makes the 200000 cases the same on each run.
  std::mt19937_64 rng(5);
  for (int i = 0; i < 200000; ++i) {
    const int decimais = static_cast<int>(rng() % 8);
    const int casas = static_cast<int>(rng() % (decimais + 1));
    // Integer digits are limited to 15 minus the decimals, so the number never has more than
    // fifteen significant digits, which a double keeps exactly in decimal.
    const int inteiros = 1 + static_cast<int>(rng() % static_cast<unsigned>(15 - decimais));
    std::string texto = rng() % 2 ? "-" : "";
    texto += std::to_string(1 + rng() % 9);
    for (int k = 1; k < inteiros; ++k) texto += static_cast<char>('0' + rng() % 10);
    if (casas > 0) texto += '.';
    for (int k = 0; k < casas; ++k) texto += static_cast<char>('0' + rng() % 10);
    std::string esperado = texto;
    // The expected text pads the typed digits with zeros to the field's decimals, adding the point
    // when none was typed: "12" at 3 decimals becomes "12.000".
    if (decimais > 0 && casas == 0) esperado += '.';
    esperado.append(static_cast<std::size_t>(decimais - casas), '0');
    ASSERT_EQ(TextoFixo(std::strtod(texto.c_str(), nullptr), decimais), esperado) << texto;
  }
  EXPECT_EQ(TextoFixo(0.0005, 3), "0.001");
  EXPECT_EQ(TextoFixo(2.675, 2), "2.67");  // 18 digits: 2.67499999999999982
  // Rounding the last decimal carries into a new integer digit: eleven nines become 100000000000.
  EXPECT_EQ(TextoFixo(99999999999.99995, 4), "100000000000.0000");
  EXPECT_EQ(TextoFixo(-0.25, 1), "-0.3");
  // At fifteen decimals, 0.1 + 0.2 still shows as 0.3 padded with zeros, not the double's trailing
  // binary error.
  EXPECT_EQ(TextoFixo(0.1 + 0.2, 15), "0.300000000000000");
}

TEST(StrZero, NaoDependeDoLocale) {
  // Saves the numeric locale, switches to one whose decimal separator is a comma and restores the
  // saved one afterwards; if neither locale exists, the check runs under the current one.
  const char* antigo = std::setlocale(LC_NUMERIC, nullptr);
  const std::string guardado = antigo ? antigo : "C";
  if (std::setlocale(LC_NUMERIC, "pt_BR.UTF-8") == nullptr)
    std::setlocale(LC_NUMERIC, "de_DE.UTF-8");
  EXPECT_EQ(StrZero(12.5, 8, 2), "00012.50");
  std::setlocale(LC_NUMERIC, guardado.c_str());
}

TEST(TruncarDescimal, TabelaDeCasos) {
  struct Caso {
    double valor;
    int decimal;
    double esperado;
  };
  // Negative values cut toward zero, so -1.239 becomes -1.23. Binary error in inputs such as 5.99
  // - 0.50 must not lose a digit: the table expects exactly 5.49.
  const Caso casos[] = {
      {2.679, 2, 2.67},
      {2.675, 2, 2.67},
      {1.999996, 2, 2.0},
      {-1.239, 2, -1.23},
      {-0.004, 2, 0.0},
      {10, 3, 10.0},
      {5.997, 2, 5.99},
      {5.99 - 0.50, 2, 5.49},
      {0.1 + 0.2, 2, 0.3},
      {123456789.129, 2, 123456789.12},
      {1.23456789, 5, 1.23457},
      {1.23456789, 4, 1.2345},
      {-999999999999.999, 2, -999999999999.99},
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(c.valor);
    EXPECT_DOUBLE_EQ(TruncarDescimal(c.valor, c.decimal), c.esperado);
  }
  // -0.004 cut to two decimals is zero, and the result must be +0, not -0.
  EXPECT_FALSE(std::signbit(TruncarDescimal(-0.004, 2)));
}

TEST(MesmoNomeAscii, SoLetrasAsciiIgnoramCaixa) {
  struct Caso {
    const char* a;
    const char* b;
    bool igual;
  };
  // Flipping the ASCII case bit turns '@' into '`', so only the letters A-Z may be folded; the
  // bytes of accented letters must match exactly.
  const Caso casos[] = {
      {"codigo_pve", "CODIGO_PVE", true},
      {"Vr_Total", "vr_tOTAL", true},
      {"", "", true},
      {"CODIGO_PV", "CODIGO_PVE", false},
      {"MAPA_PVE", "MAPA PVE", false},
      // '@' and '`' sit next to the letters; non-ASCII bytes are compared as they are.
      {"A@", "a`", false},
      {"a`", "A@", false},
      {"AÇÃO", "aÇÃo", true},
      {"AÇÃO", "Ação", false},
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(std::string(c.a) + " / " + c.b);
    EXPECT_EQ(MesmoNomeAscii(c.a, c.b), c.igual);
  }
}

}  // namespace
}  // namespace kv
