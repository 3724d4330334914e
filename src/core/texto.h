// Text and number helpers for the ERP's fixed-width codes and two-decimal
// amounts. None of them depends on the C library's locale: "." is always the
// decimal separator here; station formats are the business of kv::Regiao.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace kv {

// 1-based position of the first occurrence of `procurado` in `texto`, 0 when
// absent or when `procurado` is empty. Case-sensitive.
int PosicaoTexto(std::string_view texto, std::string_view procurado);

// `valor` in fixed-point with `decimais` decimals, left-filled with "0" up to
// `largura`. The fill goes in front of a minus sign ("00-5"); a longer text is
// never cut. Rounding: the value is taken to 18 significant digits, then a
// dropped 5 rounds away from zero.
std::string StrZero(double valor, int largura, int decimais);

// The same, left-filled with blanks.
std::string StrBrancos(double valor, int largura, int decimais);

// Rounds at the fifth decimal, then truncates toward zero at `decimal`
// decimals (2 to 5; values outside are clamped to that range).
double TruncarDescimal(double valor, int decimal);

// Fixed-point text of `valor` with "." (the first step of StrZero).
std::string TextoFixo(double valor, int decimais);

// Trailing / surrounding blanks removed.
std::string_view SemBrancosDireita(std::string_view s);
std::string_view SemBrancos(std::string_view s);

// Equal texts, ASCII letters compared without case (names of fields and
// columns; no locale lookups, as every field of every row is found by name).
bool MesmoNomeAscii(std::string_view a, std::string_view b);

// The whole number a text holds, if it holds nothing else (blanks aside).
std::optional<std::int64_t> NumeroInteiro(std::string_view texto);

}  // namespace kv
