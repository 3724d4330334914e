/*
 * Converts a Valor into the form an SQL column takes, refuses values that the column's limits
 * cannot hold, and turns values into canonical text. ParaColuna first maps NULL to NULL, and maps
 * a blank text to NULL for columns other than text and binary. It then dispatches on the column
 * type to helpers that check the integer range, decimal precision or character count. Each helper
 * throws a Conversao Erro, and ParaColuna rethrows any Erro with the column's name added.
 * TextoCanonico reads with a fixed Regiao, so its text does not depend on the station's settings.
 */
#include "stores/sql/coluna.h"

#include <cmath>
#include <cstdio>

#include "core/erro.h"
#include "core/texto.h"

namespace kv::sql {
namespace {

// Only a text made entirely of blanks counts as empty. A non-empty text that fails to read is left
// to the conversions to refuse.
bool TextoVazio(const Valor& v) {
  return v.TipoValor() == Valor::Tipo::Texto && SemBrancos(v.ComoTexto(Regiao{})).empty();
}

// The local static is built once, on the first call, and is shared by every later call.
const Regiao& RegiaoCanonica() {
  static const Regiao r{'.', "yyyy-mm-dd", "hh:mm:ss"};
  return r;
}

// A number as a message shows it: short, whatever its size.
std::string Curto(double d) {
  char texto[32];
  std::snprintf(texto, sizeof texto, "%.15g", d);
  return texto;
}

[[noreturn]] void NaoCabe(const std::string& valor, const std::string& porque) {
  throw Erro(TipoErro::Conversao, "O valor " + valor + " " + porque);
}

void ExigeFinito(double d) {
  if (!std::isfinite(d)) NaoCabe(Curto(d), "não é um número finito");
}

// Decimals are rounded half away from zero before the range check. For a signed TINYINT range of
// -128..127, the value 127.6 rounds to 128 and is refused, while 127.4 becomes 127.
std::int64_t InteiroQueCabe(const Valor& v, const LimitesColuna& l, const Regiao& r) {
  auto foraDaFaixa = [&](const std::string& valor) {
    NaoCabe(valor,
            "está fora da faixa de " + std::to_string(l.minimo) + " a " + std::to_string(l.maximo));
  };
  std::int64_t n = 0;
  if (v.TipoValor() == Valor::Tipo::Decimal) {
    const double d = std::round(v.ComoReal(r));
    ExigeFinito(d);
    // 2^63: the first whole number past the 64-bit range.
    constexpr double kForaDe64Bits = 9223372036854775808.0;
    // This guard runs before the cast because a double outside the int64 range cannot be
    // converted. -2^63 itself passes because it is the int64 minimum.
    if (d >= kForaDe64Bits || d < -kForaDe64Bits) foraDaFaixa(Curto(d));
    n = static_cast<std::int64_t>(d);
  } else {
    n = v.ComoInteiro(r);
  }
  if (n < l.minimo || n > l.maximo) foraDaFaixa(std::to_string(n));
  return n;
}

double RealQueCabe(const Valor& v, const LimitesColuna& l, const Regiao& r) {
  const double d = v.ComoReal(r);
  ExigeFinito(d);
  if (std::fabs(d) > l.maiorMagnitude)
    NaoCabe(Curto(d), "passa do maior número que a coluna guarda");
  // As the server stores it: rounded to the column's decimals.
  const double escalado = std::round(std::fabs(d) * std::pow(10.0, l.decimais));
  // A negative value that rounds to zero at the column's scale still passes. For example, -0.001
  // with 2 decimals scales to 0.
  if (l.semSinal && d < 0 && escalado > 0) NaoCabe(Curto(d), "é negativo numa coluna sem sinal");
  if (l.digitos > 0 && escalado >= std::pow(10.0, l.digitos)) {
    NaoCabe(Curto(d), "não cabe em " + std::to_string(l.digitos) + " dígitos com " +
                          std::to_string(l.decimais) + " decimais");
  }
  return d;
}

// Counts code points by skipping UTF-8 continuation bytes (10xxxxxx). For example, "ação" is 6
// bytes and 4 characters.
std::size_t Caracteres(std::string_view utf8) {
  std::size_t n = 0;
  for (const char c : utf8) n += (static_cast<unsigned char>(c) & 0xC0) != 0x80;
  return n;
}

std::string TextoQueCabe(const Valor& v, const LimitesColuna& l, const Regiao& r) {
  // The text is returned in full, trailing blanks included. Only the character count leaves those
  // blanks out.
  std::string texto = v.ComoTexto(r);
  // Blanks past the width are dropped by the server without a warning.
  const std::size_t n = Caracteres(SemBrancosDireita(texto));
  if (l.caracteres > 0 && n > l.caracteres) {
    throw Erro(TipoErro::Conversao, "O texto de " + std::to_string(n) + " caracteres passa dos " +
                                        std::to_string(l.caracteres) + " que a coluna guarda");
  }
  return texto;
}

}  // namespace

Valor ParaColuna(const Valor& v, const ColunaSql& coluna, const Regiao& r) {
  if (v.Nulo()) return {};
  if (coluna.tipo != TipoColuna::Texto && coluna.tipo != TipoColuna::Binario && TextoVazio(v)) {
    return {};
  }
  try {
    switch (coluna.tipo) {
      case TipoColuna::Inteiro:
        return Valor::Inteiro(InteiroQueCabe(v, coluna.limites, r));
      case TipoColuna::Decimal:
        return Valor::Decimal(RealQueCabe(v, coluna.limites, r));
      // An empty date (a blank DBF date) is NULL, never 0000-00-00.
      case TipoColuna::Data: {
        const Data d = v.ComoData(r);
        return d.Vazia() ? Valor() : Valor::DeData(d);
      }
      case TipoColuna::DataHora: {
        const DataHora dh = v.ComoDataHora(r);
        return dh.data.Vazia() ? Valor() : Valor::DeDataHora(dh);
      }
      case TipoColuna::Logico:
        return Valor::Logico(v.ComoLogico());
      case TipoColuna::Texto:
        return Valor::Texto(TextoQueCabe(v, coluna.limites, r));
      case TipoColuna::Hora:
      case TipoColuna::Binario:
        return Valor::Texto(v.ComoTexto(r));
    }
  } catch (const Erro& e) {
    // The message keeps the inner text and appends the column, as in "... (coluna preco)". A
    // caller can therefore tell which value failed.
    throw Erro(TipoErro::Conversao, std::string(e.what()) + " (coluna " + coluna.nome + ")");
  }
  // Reached only when coluna.tipo matches none of the cases.
  return {};
}

bool MesmoNome(std::string_view a, std::string_view b) { return MesmoNomeAscii(a, b); }

// A date-time is written as separate date and time texts joined by a space. A logical value
// becomes "1" or "0" instead of whatever ComoTexto gives.
std::string TextoCanonico(const Valor& v) {
  if (v.TipoValor() == Valor::Tipo::DataHora) {
    const auto& r = RegiaoCanonica();
    const DataHora dh = v.ComoDataHora(r);
    return r.DataParaTexto(dh.data) + " " + r.HoraParaTexto(dh.ms);
  }
  if (v.TipoValor() == Valor::Tipo::Logico) return v.ComoLogico() ? "1" : "0";
  return v.ComoTexto(RegiaoCanonica());
}

}  // namespace kv::sql
