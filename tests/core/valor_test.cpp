/*
 * Tests Regiao's conversions of dates, numbers and times in the station's formats, Data's
 * day-number arithmetic, and Valor's typed conversions, including the refusal of non-finite or
 * oversized numbers with a conversion Erro.
 */
#include "core/valor.h"

#include <gtest/gtest.h>

#include <limits>

#include "core/erro.h"

namespace kv {
namespace {

TEST(Regiao, DatasNoFormatoDaEstacao) {
  Regiao r;
  // The default Regiao writes dd/mm/yyyy. Reading also accepts compact, ISO and short forms, with
  // the two-digit year 13 read as 2013.
  EXPECT_EQ(r.DataParaTexto({2013, 7, 3}), "03/07/2013");
  EXPECT_EQ(r.TextoParaData("03/07/2013"), (Data{2013, 7, 3}));
  EXPECT_EQ(r.TextoParaData("20130703"), (Data{2013, 7, 3}));
  EXPECT_EQ(r.TextoParaData("2013-07-03"), (Data{2013, 7, 3}));
  EXPECT_EQ(r.TextoParaData("3/7/13"), (Data{2013, 7, 3}));
  // Blank text reads as an empty date, and an empty date formats as empty text, rather than either
  // being an error.
  EXPECT_TRUE(r.TextoParaData("  ").Vazia());
  EXPECT_EQ(r.DataParaTexto({}), "");
  // Impossible days and months, letters and incomplete dates all throw Erro.
  for (const char* ruim : {"31/02/2013", "13/13/2013", "abc", "01-02"}) {
    SCOPED_TRACE(ruim);
    EXPECT_THROW(r.TextoParaData(ruim), Erro);
  }
}

TEST(Regiao, NumerosComVirgula) {
  Regiao r;
  // The default decimal separator is a comma, with no trailing zeros; 0.1 + 0.2 prints as 0,3, not
  // as the double's full digits.
  EXPECT_EQ(r.NumeroParaTexto(1.5), "1,5");
  EXPECT_EQ(r.NumeroParaTexto(-0.05), "-0,05");
  EXPECT_EQ(r.NumeroParaTexto(10), "10");
  EXPECT_EQ(r.NumeroParaTexto(0.1 + 0.2), "0,3");
  EXPECT_DOUBLE_EQ(r.TextoParaNumero("1,5"), 1.5);
  // Reading accepts a point too and trims spaces, but refuses trailing characters and empty text.
  EXPECT_DOUBLE_EQ(r.TextoParaNumero(" 1.5 "), 1.5);
  EXPECT_THROW(r.TextoParaNumero("1,5x"), Erro);
  EXPECT_THROW(r.TextoParaNumero(""), Erro);
  Regiao ponto;
  ponto.separadorDecimal = '.';
  EXPECT_EQ(ponto.NumeroParaTexto(1.5), "1.5");
}

TEST(Regiao, HoraEDataHora) {
  Regiao r;
  // Times are milliseconds since midnight: 09:05:07 is 32707 s, which is 32707000 ms.
  EXPECT_EQ(r.HoraParaTexto((9 * 3600 + 5 * 60 + 7) * 1000LL), "09:05:07");
  EXPECT_EQ(r.DataHoraParaTexto({{2013, 12, 31}, (9 * 3600 + 5 * 60) * 1000LL}),
            "31/12/2013 09:05:00");
  EXPECT_EQ(r.TextoParaDataHora("31/12/2013 09:05:00"),
            (DataHora{{2013, 12, 31}, (9 * 3600 + 5 * 60) * 1000LL}));
}

TEST(Data, JulianoIdaEVolta) {
  const Data d{2013, 3, 1};
  EXPECT_EQ(Data::DeJuliano(d.Juliano()), d);
  EXPECT_EQ(d.MaisDias(10), (Data{2013, 3, 11}));
  // 2451545 is the Julian day number of 1 January 2000, which fixes the numbering used for the
  // round trip and for adding days.
  EXPECT_EQ((Data{2000, 1, 1}).Juliano(), 2451545);
}

TEST(Valor, Conversoes) {
  Regiao r;
  // A default Valor is null and reads as empty text.
  EXPECT_TRUE(Valor().Nulo());
  EXPECT_EQ(Valor().ComoTexto(r), "");
  // Leading zeros and spaces are accepted in integer text, but a stray letter is a conversion
  // error.
  EXPECT_EQ(Valor::Texto("000123").ComoInteiro(r), 123);
  EXPECT_EQ(Valor::Texto("   42").ComoInteiro(r), 42);
  EXPECT_DOUBLE_EQ(Valor::Texto("1,5").ComoReal(r), 1.5);
  EXPECT_EQ(Valor::Decimal(1.5).ComoTexto(r), "1,5");
  EXPECT_EQ(Valor::DeData({2013, 7, 3}).ComoTexto(r), "03/07/2013");
  EXPECT_THROW(Valor::Texto("12a").ComoInteiro(r), Erro);
}

// Numbers no column or field holds are refused by the conversions, never
// carried on as nan or turned into some integer (llround of nan).
TEST(Valor, NumerosQueNaoSaoFinitosNemCabemSaoRecusados) {
  Regiao r;
  for (const char* texto : {"nan", "-nan", "inf", "-inf", "infinity", "1e999", "-1e400"}) {
    SCOPED_TRACE(texto);
    EXPECT_THROW(r.TextoParaNumero(texto), Erro);
    EXPECT_THROW(Valor::Texto(texto).ComoReal(r), Erro);
  }
  EXPECT_DOUBLE_EQ(r.TextoParaNumero("1e+300"), 1e300);  // finite: the column judges its size
  // Each value is non-finite or outside the signed 64-bit range: 9223372036854775808 is 2^63, one
  // past the largest int64, and -9.3e18 is below -2^63, about -9.22e18.
  for (const double d :
       {std::numeric_limits<double>::quiet_NaN(), std::numeric_limits<double>::infinity(),
        -std::numeric_limits<double>::infinity(), 1e300, -9.3e18, 9223372036854775808.0}) {
    SCOPED_TRACE(d);
    try {
      const auto n = Valor::Decimal(d).ComoInteiro(r);
      ADD_FAILURE() << "lido como " << n;
    } catch (const Erro& e) {
      // Only a conversion error passes; any other exception escapes the catch and fails the test.
      EXPECT_EQ(e.Tipo(), TipoErro::Conversao);
    }
  }
  // Conversion to integer rounds half away from zero, so -2.5 becomes -3, and 9.2e18, just inside
  // the range, gives the same integer.
  EXPECT_EQ(Valor::Decimal(-2.5).ComoInteiro(r), -3);
  EXPECT_EQ(Valor::Decimal(9.2e18).ComoInteiro(r), 9200000000000000000);
}

}  // namespace
}  // namespace kv
