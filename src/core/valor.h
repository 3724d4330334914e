// Values between stores, and the station's regional formats.
//
// A Valor is a small tagged value (null, text, integer, decimal, date,
// date-time, logical). Converting to and from text follows the station's
// regional settings held in one kv::Regiao object, never the C library's
// global locale, so that a round trip DBF -> web -> DBF gives back the same
// value: 1,5 stays 1,5 and a date keeps its day and month.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

namespace kv {

struct Data {
  int ano = 0, mes = 0, dia = 0;  // all 0: an empty date
  bool Vazia() const { return ano == 0 && mes == 0 && dia == 0; }
  // Julian day number (as xBase date keys and VFP date-times use it).
  std::int64_t Juliano() const;
  static Data DeJuliano(std::int64_t jd);
  Data MaisDias(int dias) const;
  friend bool operator==(const Data&, const Data&) = default;
};

struct DataHora {
  Data data;
  std::int64_t ms = 0;  // milliseconds since midnight
  friend bool operator==(const DataHora&, const DataHora&) = default;
};

// The station's regional formats. Date and time formats use dd, mm, yyyy
// (or yy) and hh, mm / nn, ss with any separators, as the Windows short date
// and long time formats do.
struct Regiao {
  char separadorDecimal = ',';
  std::string formatoData = "dd/mm/yyyy";
  std::string formatoHora = "hh:mm:ss";

  std::string DataParaTexto(const Data& d) const;  // empty date -> ""
  std::string HoraParaTexto(std::int64_t ms) const;
  std::string DataHoraParaTexto(const DataHora& dh) const;  // time left out at midnight
  // Accepts the station's date format; also YYYY-MM-DD (SQL) and YYYYMMDD
  // (DBF). Two-digit years fall in 2000-2099. Empty text -> empty date.
  // Throws kv::Erro (Conversao) for anything else.
  Data TextoParaData(std::string_view texto) const;
  DataHora TextoParaDataHora(std::string_view texto) const;

  // General number format: up to 15 significant digits, no trailing zeros,
  // the station's decimal separator.
  std::string NumeroParaTexto(double v) const;
  // Accepts the station's separator and also "." (what SQL and DBF use).
  // Surrounding blanks are ignored. Throws kv::Erro (Conversao).
  double TextoParaNumero(std::string_view texto) const;
  std::int64_t TextoParaInteiro(std::string_view texto) const;
};

class Valor {
 public:
  enum class Tipo { Nulo, Texto, Inteiro, Decimal, Data, DataHora, Logico };

  Valor() = default;  // null
  static Valor Texto(std::string s) { return Valor(std::move(s)); }
  static Valor Inteiro(std::int64_t i) { return Valor(i); }
  static Valor Decimal(double d) { return Valor(d); }
  static Valor DeData(kv::Data d) { return Valor(d); }
  static Valor DeDataHora(kv::DataHora d) { return Valor(d); }
  static Valor Logico(bool b) { return Valor(b); }

  Tipo TipoValor() const { return static_cast<Tipo>(v_.index()); }
  bool Nulo() const { return TipoValor() == Tipo::Nulo; }

  // Conversions. Null reads as "", 0, 0.0, an empty date, false.
  // A text that does not convert throws kv::Erro (Conversao).
  std::string ComoTexto(const Regiao& r) const;
  std::int64_t ComoInteiro(const Regiao& r) const;
  double ComoReal(const Regiao& r) const;
  kv::Data ComoData(const Regiao& r) const;
  kv::DataHora ComoDataHora(const Regiao& r) const;
  bool ComoLogico() const;

  friend bool operator==(const Valor&, const Valor&) = default;

 private:
  using Variante =
      std::variant<std::monostate, std::string, std::int64_t, double, kv::Data, kv::DataHora, bool>;
  template <class T>
  explicit Valor(T v) : v_(std::move(v)) {}
  Variante v_;
};

}  // namespace kv
