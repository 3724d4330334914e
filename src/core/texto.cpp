#include "core/texto.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdlib>

namespace kv {
namespace {

constexpr int kDigitosSignificativos = 18;

// By decimals asked (0 to 15): values below 10^(15 - decimais) keep at most
// fifteen digits up to the last decimal asked.
constexpr double kLimiteTextoCurto[] = {1e15, 1e14, 1e13, 1e12, 1e11, 1e10, 1e9, 1e8,
                                        1e7,  1e6,  1e5,  1e4,  1e3,  1e2,  1e1, 1e0};

std::string Preenche(std::string texto, int largura, char fill) {
  if (static_cast<int>(texto.size()) < largura) {
    texto.insert(0, static_cast<size_t>(largura) - texto.size(), fill);
  }
  return texto;
}

}  // namespace

int PosicaoTexto(std::string_view texto, std::string_view procurado) {
  if (procurado.empty()) return 0;
  const auto p = texto.find(procurado);
  return p == std::string_view::npos ? 0 : static_cast<int>(p) + 1;
}

std::string TextoFixo(double valor, int decimais) {
  decimais = std::clamp(decimais, 0, 30);
  if (!std::isfinite(valor)) return std::isnan(valor) ? "NAN" : (valor < 0 ? "-INF" : "INF");
  // Whole numbers without decimals (codes, the common case): exact as they
  // are, without the walk over 18 digits below that a million-line refill
  // would pay for every code.
  if (decimais == 0 && std::fabs(valor) < 1e15 && valor == std::trunc(valor)) {
    char buf[24];
    const auto r = std::to_chars(buf, buf + sizeof buf, static_cast<long long>(valor));
    return std::string(buf, r.ptr);
  }
  const bool negativo = std::signbit(valor);
  const double mag = std::fabs(valor);

  // A value whose shortest text has no more decimals than asked, and few
  // enough digits in all (prices, quantities: the common case): that text,
  // zero-filled. The walk below gives the same digits, since the double
  // then lies far closer to that text than half a unit of the last decimal
  // kept; it costs a million-line refill dearly.
  if (mag != 0.0 && decimais <= 15 && mag < kLimiteTextoCurto[static_cast<std::size_t>(decimais)]) {
    char buf[48];
    const auto r = std::to_chars(buf, buf + sizeof buf, mag, std::chars_format::fixed);
    const std::string_view curto(buf, static_cast<size_t>(r.ptr - buf));
    const auto ponto = curto.find('.');
    const int casas =
        ponto == std::string_view::npos ? 0 : static_cast<int>(curto.size() - ponto - 1);
    if (r.ec == std::errc() && casas <= decimais) {
      std::string out;
      if (negativo) out += '-';
      out += curto;
      if (decimais > 0 && casas == 0) out += '.';
      out.append(static_cast<size_t>(decimais - casas), '0');
      return out;
    }
  }

  // digits = d1 d2 ... d18, value = 0.d1d2...d18 x 10^(exp10 + 1)
  std::string digitos(kDigitosSignificativos, '0');
  int exp10 = 0;
  if (mag != 0.0) {
    char buf[64];
    auto r = std::to_chars(buf, buf + sizeof buf, mag, std::chars_format::scientific,
                           kDigitosSignificativos - 1);
    std::string_view sci(buf, static_cast<size_t>(r.ptr - buf));  // d.ddddde+XX
    const auto e = sci.find('e');
    std::string_view mant = sci.substr(0, e);
    digitos.clear();
    for (char c : mant) {
      if (c != '.') digitos += c;
    }
    exp10 = std::atoi(std::string(sci.substr(e + 1)).c_str());
  }

  // Number of digits to keep: those before the point plus `decimais`.
  const int manter = exp10 + 1 + decimais;
  std::string kept;  // integer value of round(mag * 10^decimais), as digits
  if (manter <= 0) {
    kept = (manter == 0 && digitos[0] >= '5') ? "1" : "0";
  } else if (manter >= kDigitosSignificativos) {
    kept = digitos + std::string(static_cast<size_t>(manter - kDigitosSignificativos), '0');
  } else {
    kept = digitos.substr(0, static_cast<size_t>(manter));
    if (digitos[static_cast<size_t>(manter)] >= '5') {
      int i = static_cast<int>(kept.size()) - 1;
      while (i >= 0 && kept[static_cast<size_t>(i)] == '9') kept[static_cast<size_t>(i--)] = '0';
      if (i < 0) {
        kept.insert(0, "1");
      } else {
        ++kept[static_cast<size_t>(i)];
      }
    }
  }
  // Strip leading zeros but keep at least decimais + 1 digits.
  const size_t primeiro = kept.find_first_not_of('0');
  const bool zero = primeiro == std::string::npos;
  kept = zero ? std::string() : kept.substr(primeiro);
  if (static_cast<int>(kept.size()) < decimais + 1) {
    kept.insert(0, static_cast<size_t>(decimais + 1) - kept.size(), '0');
  }
  std::string out;
  if (negativo && !zero) out += '-';
  out += kept.substr(0, kept.size() - static_cast<size_t>(decimais));
  if (decimais > 0) {
    out += '.';
    out += kept.substr(kept.size() - static_cast<size_t>(decimais));
  }
  return out;
}

std::string StrZero(double valor, int largura, int decimais) {
  return Preenche(TextoFixo(valor, decimais), largura, '0');
}

std::string StrBrancos(double valor, int largura, int decimais) {
  return Preenche(TextoFixo(valor, decimais), largura, ' ');
}

double TruncarDescimal(double valor, int decimal) {
  decimal = std::clamp(decimal, 2, 5);
  const bool negativo = valor < 0;
  const double produto = std::round(std::fabs(valor) * 100000.0);  // 5 decimals, whole number
  static constexpr double kPotencias[] = {1, 10, 100, 1000, 10000, 100000};
  const int descartar = 5 - decimal;
  double mantido;
  if (produto < 9.0e18) {
    const auto inteiro = static_cast<std::uint64_t>(produto);
    const auto divisor = static_cast<std::uint64_t>(kPotencias[descartar]);
    mantido = static_cast<double>(inteiro / divisor);
  } else {
    mantido = std::floor(produto / kPotencias[descartar]);
  }
  const double resultado = mantido / kPotencias[decimal];
  return (negativo && resultado != 0.0) ? -resultado : resultado;
}

std::string_view SemBrancosDireita(std::string_view s) {
  while (!s.empty() && (s.back() == ' ' || s.back() == '\0')) s.remove_suffix(1);
  return s;
}

std::string_view SemBrancos(std::string_view s) {
  s = SemBrancosDireita(s);
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  return s;
}

bool MesmoNomeAscii(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  auto maiuscula = [](char c) {
    return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
  };
  for (size_t i = 0; i < a.size(); ++i) {
    if (a[i] != b[i] && maiuscula(a[i]) != maiuscula(b[i])) return false;
  }
  return true;
}

std::optional<std::int64_t> NumeroInteiro(std::string_view texto) {
  texto = SemBrancos(texto);
  std::int64_t v = 0;
  const auto [fim, erro] = std::from_chars(texto.data(), texto.data() + texto.size(), v);
  if (texto.empty() || erro != std::errc() || fim != texto.data() + texto.size())
    return std::nullopt;
  return v;
}

}  // namespace kv
