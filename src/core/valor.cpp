/*
 * Converts values between text and typed form under a station's regional settings, and does date
 * arithmetic through Julian day numbers. Regiao's formatters walk the date or time pattern one run
 * of repeated letters at a time. Its parsers try the fixed SQL and DBF layouts before the
 * station's own pattern. Valor's Como* methods switch on the variant's alternative and hand text
 * to those parsers, so a failed conversion surfaces as the Conversao error raised by Falha.
 */
#include "core/valor.h"

#include <charconv>
#include <cmath>
#include <cstdio>

#include "core/erro.h"
#include "core/texto.h"

namespace kv {
namespace {

// Pads to at least two digits: 7 gives "07", 123 stays "123".
std::string Dois(int v) {
  std::string s = std::to_string(v);
  return s.size() < 2 ? "0" + s : s;
}

// Reads exactly `n` decimal digits from `pos`. Returns false when the text is too short or any of
// them is not a digit, and then leaves `out` untouched, which is how optional seconds keep 0.
bool Digitos(std::string_view s, size_t pos, size_t n, int& out) {
  if (pos + n > s.size()) return false;
  int v = 0;
  for (size_t i = pos; i < pos + n; ++i) {
    if (s[i] < '0' || s[i] > '9') return false;
    v = v * 10 + (s[i] - '0');
  }
  out = v;
  return true;
}

// Checks the month range and the day against each month's maximum, with February allowed 29, then
// drops 29 February outside leap years: 2100-02-29 fails because 2100 divides by 100 but not 400,
// while 2000-02-29 passes.
bool DataValida(const Data& d) {
  static constexpr int kDias[] = {31, 29, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  if (d.mes < 1 || d.mes > 12 || d.dia < 1 || d.ano < 1) return false;
  if (d.dia > kDias[d.mes - 1]) return false;
  const bool bissexto = (d.ano % 4 == 0 && d.ano % 100 != 0) || d.ano % 400 == 0;
  return !(d.mes == 2 && d.dia == 29 && !bissexto);
}

[[noreturn]] void Falha(std::string_view oque, std::string_view texto) {
  throw Erro(TipoErro::Conversao,
             "'" + std::string(texto) + "' não é " + std::string(oque) + " válido");
}

// Reads a date by walking the format: dd, mm, yyyy / yy; other characters
// must match separators loosely (any non-digit).
std::optional<Data> LeFormato(std::string_view fmt, std::string_view s) {
  // Runs of the same format letter are grouped without regard to case, and a d, m or y run takes
  // every consecutive digit whatever its own length, so fields must be split by non-digits. With
  // "dd/mm/yyyy", "5/3/26" gives day 5, month 3, year 2026.
  Data d;
  size_t i = 0, j = 0;
  while (i < fmt.size()) {
    const char c = static_cast<char>(std::tolower(static_cast<unsigned char>(fmt[i])));
    size_t n = 1;
    while (i + n < fmt.size() && std::tolower(static_cast<unsigned char>(fmt[i + n])) == c) ++n;
    if (c == 'd' || c == 'm' || c == 'y') {
      // Accept one or two digits for day and month, 2 or 4 for the year.
      size_t k = j;
      while (k < s.size() && s[k] >= '0' && s[k] <= '9') ++k;
      const size_t len = k - j;
      int v = 0;
      if (len == 0 || !Digitos(s, j, len, v)) return std::nullopt;
      if (c == 'd') d.dia = v;
      if (c == 'm') d.mes = v;
      // One or two digits are years 2000–2099 ("26" is 2026); longer runs are taken as written.
      if (c == 'y') d.ano = len <= 2 ? 2000 + v : v;
      j = k;
    } else {
      // Each other format character matches exactly one non-digit of the input; resetting n makes
      // a run like "--" need two separators.
      if (j >= s.size() || (s[j] >= '0' && s[j] <= '9')) return std::nullopt;
      j += 1;
      n = 1;
    }
    i += n;
  }
  // Any input left over after the pattern makes the whole read fail.
  if (j != s.size()) return std::nullopt;
  return d;
}

}  // namespace

// Integer form of the Gregorian-to-Julian-day formula, with months counted from March so February
// falls at the year's end. For 2000-01-01: a = 1, y = 6799, m = 10, giving 1 + 306 + 2481635 +
// 1699 − 67 + 16 − 32045 = 2451545.
std::int64_t Data::Juliano() const {
  const int a = (14 - mes) / 12;
  const std::int64_t y = ano + 4800 - a;
  const int m = mes + 12 * a - 3;
  return dia + (153 * m + 2) / 5 + 365 * y + y / 4 - y / 100 + y / 400 - 32045;
}

// Inverse of Juliano with the same March-based months: DeJuliano(2451545) is 2000-01-01, so
// MaisDias crosses month ends, year ends and leap days without tables.
Data Data::DeJuliano(std::int64_t jd) {
  const std::int64_t a = jd + 32044;
  const std::int64_t b = (4 * a + 3) / 146097;
  const std::int64_t c = a - 146097 * b / 4;
  const std::int64_t d = (4 * c + 3) / 1461;
  const std::int64_t e = c - 1461 * d / 4;
  const std::int64_t m = (5 * e + 2) / 153;
  Data r;
  r.dia = static_cast<int>(e - (153 * m + 2) / 5 + 1);
  r.mes = static_cast<int>(m + 3 - 12 * (m / 10));
  r.ano = static_cast<int>(100 * b + d - 4800 + m / 10);
  return r;
}

Data Data::MaisDias(int dias) const { return DeJuliano(Juliano() + dias); }

// Single d or m letters print unpadded, runs of two or more pad to two digits. A y run of three or
// more gives four zero-filled digits, shorter runs the last two (2026 gives "26"). Other
// characters are copied as written.
std::string Regiao::DataParaTexto(const Data& d) const {
  if (d.Vazia()) return {};
  std::string out;
  for (size_t i = 0; i < formatoData.size();) {
    const char c = static_cast<char>(std::tolower(static_cast<unsigned char>(formatoData[i])));
    size_t n = 1;
    while (i + n < formatoData.size() &&
           std::tolower(static_cast<unsigned char>(formatoData[i + n])) == c)
      ++n;
    if (c == 'd') {
      out += n >= 2 ? Dois(d.dia) : std::to_string(d.dia);
    } else if (c == 'm') {
      out += n >= 2 ? Dois(d.mes) : std::to_string(d.mes);
    } else if (c == 'y') {
      out += n >= 3 ? StrZero(d.ano, 4, 0) : Dois(d.ano % 100);
    } else {
      out.append(formatoData, i, n);
    }
    i += n;
  }
  return out;
}

// Milliseconds are cut to whole seconds and hours are not wrapped at 24. An m counts as minutes
// only after an h run, while n always does. With "hh:mm:ss", 37815000 ms gives "10:30:15".
std::string Regiao::HoraParaTexto(std::int64_t ms) const {
  const int s = static_cast<int>(ms / 1000);
  const int h = s / 3600, mi = (s / 60) % 60, se = s % 60;
  std::string out;
  bool depoisHora = false;
  for (size_t i = 0; i < formatoHora.size();) {
    const char c = static_cast<char>(std::tolower(static_cast<unsigned char>(formatoHora[i])));
    size_t n = 1;
    while (i + n < formatoHora.size() &&
           std::tolower(static_cast<unsigned char>(formatoHora[i + n])) == c)
      ++n;
    if (c == 'h') {
      out += n >= 2 ? Dois(h) : std::to_string(h);
      depoisHora = true;
    } else if (c == 'n' || (c == 'm' && depoisHora)) {
      out += n >= 2 ? Dois(mi) : std::to_string(mi);
    } else if (c == 's') {
      out += n >= 2 ? Dois(se) : std::to_string(se);
    } else {
      out.append(formatoHora, i, n);
    }
    i += n;
  }
  return out;
}

// At midnight (ms 0) only the date prints. The blank is skipped when the date is empty.
std::string Regiao::DataHoraParaTexto(const DataHora& dh) const {
  std::string out = DataParaTexto(dh.data);
  if (dh.ms != 0) {
    if (!out.empty()) out += ' ';
    out += HoraParaTexto(dh.ms);
  }
  return out;
}

// Blank text gives the empty date. Eight digits are read as YYYYMMDD ("20260302" is 2026-03-02)
// and ten characters with dashes as YYYY-MM-DD before the station format is tried. A parse or
// calendar failure throws.
Data Regiao::TextoParaData(std::string_view texto) const {
  const std::string_view s = SemBrancos(texto);
  if (s.empty()) return {};
  std::optional<Data> d;
  Data iso;
  if (s.size() == 8 && Digitos(s, 0, 4, iso.ano) && Digitos(s, 4, 2, iso.mes) &&
      Digitos(s, 6, 2, iso.dia)) {
    d = iso;
  } else if (s.size() == 10 && s[4] == '-' && s[7] == '-' && Digitos(s, 0, 4, iso.ano) &&
             Digitos(s, 5, 2, iso.mes) && Digitos(s, 8, 2, iso.dia)) {
    d = iso;
  } else {
    d = LeFormato(formatoData, s);
  }
  if (!d || !DataValida(*d)) Falha("uma data", texto);
  return *d;
}

DataHora Regiao::TextoParaDataHora(std::string_view texto) const {
  const std::string_view s = SemBrancos(texto);
  // The date ends at the first blank or "T", so "02/03/2026 10:30" and "2026-03-02T10:30:15" both
  // split. Without either, the result is the date at midnight.
  const auto espaco = s.find_first_of(" T");
  DataHora dh;
  dh.data = TextoParaData(s.substr(0, espaco));
  if (espaco == std::string_view::npos) return dh;
  std::string_view h = SemBrancos(s.substr(espaco + 1));
  int hh = 0, mm = 0, ss = 0;
  // The time must begin with "hh:mm"; seconds are read only after a second colon.
  if (!(Digitos(h, 0, 2, hh) && h.size() >= 5 && h[2] == ':' && Digitos(h, 3, 2, mm))) {
    Falha("uma data e hora", texto);
  }
  if (h.size() >= 8 && h[5] == ':') Digitos(h, 6, 2, ss);
  dh.ms = (hh * 3600 + mm * 60 + ss) * 1000LL;
  return dh;
}

// Zero is handled apart. Otherwise from_chars gives up to 15 significant digits, and an exponent
// result is redone as fixed text with 15 decimals, stripped of trailing zeros and a bare point. So
// 1e-7 gives "0,0000001" once "." becomes the station separator.
std::string Regiao::NumeroParaTexto(double v) const {
  if (v == 0) return "0";
  char buf[64];
  auto r = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::general, 15);
  std::string s(buf, r.ptr);
  if (s.find('e') != std::string::npos) {
    // Keep plain digits the way the ERP's screens show them.
    s = TextoFixo(v, 15);
    const auto ponto = s.find('.');
    if (ponto != std::string::npos) {
      while (s.back() == '0') s.pop_back();
      if (s.back() == '.') s.pop_back();
    }
  }
  for (char& c : s) {
    if (c == '.') c = separadorDecimal;
  }
  return s;
}

// Blank text throws rather than giving 0. A leading "+" is dropped because from_chars rejects it,
// then the station separator becomes ".". With ",", both "1,5" and "1.5" give 1.5, while "1.234,5"
// becomes "1.234.5" and fails on the leftover text.
double Regiao::TextoParaNumero(std::string_view texto) const {
  const std::string_view s = SemBrancos(texto);
  if (s.empty()) Falha("um número", texto);
  std::string t(s);
  if (!t.empty() && t[0] == '+') t.erase(0, 1);
  for (char& c : t) {
    if (c == separadorDecimal) c = '.';
  }
  double v = 0;
  auto r = std::from_chars(t.data(), t.data() + t.size(), v);
  // "nan", "inf" and "1e999" parse, but no column or field holds them.
  if (r.ec != std::errc() || r.ptr != t.data() + t.size() || !std::isfinite(v)) {
    Falha("um número", texto);
  }
  return v;
}

// Only a whole number filling the text passes: "+7" gives 7, while "1.0" and "" throw, and so does
// a value out of 64-bit range.
std::int64_t Regiao::TextoParaInteiro(std::string_view texto) const {
  const std::string_view s = SemBrancos(texto);
  std::int64_t v = 0;
  std::string_view t = s;
  if (!t.empty() && t[0] == '+') t.remove_prefix(1);
  auto r = std::from_chars(t.data(), t.data() + t.size(), v);
  if (t.empty() || r.ec != std::errc() || r.ptr != t.data() + t.size()) {
    Falha("um número inteiro", texto);
  }
  return v;
}

std::string Valor::ComoTexto(const Regiao& r) const {
  switch (TipoValor()) {
    case Tipo::Nulo:
      return {};
    case Tipo::Texto:
      return std::get<std::string>(v_);
    case Tipo::Inteiro:
      return std::to_string(std::get<std::int64_t>(v_));
    case Tipo::Decimal:
      return r.NumeroParaTexto(std::get<double>(v_));
    case Tipo::Data:
      return r.DataParaTexto(std::get<kv::Data>(v_));
    case Tipo::DataHora:
      return r.DataHoraParaTexto(std::get<kv::DataHora>(v_));
    case Tipo::Logico:
      return std::get<bool>(v_) ? "True" : "False";
  }
  return {};
}

// Blank text is 0, not an error. A date gives its Julian day number, so the difference of two
// dates counts days.
std::int64_t Valor::ComoInteiro(const Regiao& r) const {
  switch (TipoValor()) {
    case Tipo::Nulo:
      return 0;
    case Tipo::Texto: {
      const auto& s = std::get<std::string>(v_);
      if (SemBrancos(s).empty()) return 0;
      return r.TextoParaInteiro(s);
    }
    case Tipo::Inteiro:
      return std::get<std::int64_t>(v_);
    case Tipo::Decimal: {
      // 2^63: the first whole number past the 64-bit range. NaN, the
      // infinities and larger numbers have no integer to round to.
      constexpr double kForaDe64Bits = 9223372036854775808.0;
      // std::round takes halves away from zero: 2.5 gives 3 and −2.5 gives −3. The negated range
      // test also rejects NaN, for which both comparisons are false.
      const double d = std::round(std::get<double>(v_));
      if (!(d > -kForaDe64Bits && d < kForaDe64Bits)) Falha("um número inteiro", ComoTexto(r));
      return static_cast<std::int64_t>(d);
    }
    case Tipo::Data:
      return std::get<kv::Data>(v_).Juliano();
    case Tipo::DataHora:
      return std::get<kv::DataHora>(v_).data.Juliano();
    case Tipo::Logico:
      return std::get<bool>(v_) ? 1 : 0;
  }
  return 0;
}

double Valor::ComoReal(const Regiao& r) const {
  switch (TipoValor()) {
    case Tipo::Nulo:
      return 0;
    case Tipo::Texto: {
      const auto& s = std::get<std::string>(v_);
      if (SemBrancos(s).empty()) return 0;
      return r.TextoParaNumero(s);
    }
    case Tipo::Inteiro:
      return static_cast<double>(std::get<std::int64_t>(v_));
    case Tipo::Decimal:
      return std::get<double>(v_);
    default:
      return static_cast<double>(ComoInteiro(r));
  }
}

// Integers, decimals and logicals have no date reading and throw, quoting their text. Falha never
// returns, so the switch needs no trailing return.
kv::Data Valor::ComoData(const Regiao& r) const {
  switch (TipoValor()) {
    case Tipo::Nulo:
      return {};
    case Tipo::Texto:
      return r.TextoParaData(std::get<std::string>(v_));
    case Tipo::Data:
      return std::get<kv::Data>(v_);
    case Tipo::DataHora:
      return std::get<kv::DataHora>(v_).data;
    default:
      Falha("uma data", ComoTexto(r));
  }
}

kv::DataHora Valor::ComoDataHora(const Regiao& r) const {
  switch (TipoValor()) {
    case Tipo::Nulo:
      return {};
    case Tipo::Texto:
      return r.TextoParaDataHora(std::get<std::string>(v_));
    case Tipo::Data:
      return {std::get<kv::Data>(v_), 0};
    case Tipo::DataHora:
      return std::get<kv::DataHora>(v_);
    default:
      Falha("uma data e hora", ComoTexto(r));
  }
}

// Null, decimals and dates read as false. Text is true when its first non-blank letter is T, Y or
// S in either case, so "True" (what ComoTexto writes), "yes" and "Sim" are true.
bool Valor::ComoLogico() const {
  switch (TipoValor()) {
    case Tipo::Logico:
      return std::get<bool>(v_);
    case Tipo::Inteiro:
      return std::get<std::int64_t>(v_) != 0;
    case Tipo::Texto: {
      const auto s = SemBrancos(std::get<std::string>(v_));
      return !s.empty() && (s[0] == 'T' || s[0] == 't' || s[0] == 'Y' || s[0] == 'y' ||
                            s[0] == 'S' || s[0] == 's');
    }
    default:
      return false;
  }
}

}  // namespace kv
