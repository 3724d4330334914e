// xBase key and FOR expressions: a small recursive-descent parser that
// compiles the text into a tree typed at compile time, and an evaluator over
// a raw DBF record.
//
// Supported: field names (C N F D L I Y B), string / number / .T. .F.
// literals, `+` (text concatenation, numeric or date addition), `-` on
// numbers, DTOS() STR() UPPER() LOWER() SUBSTR() LEFT() RIGHT() VAL()
// DELETED(), the comparisons = == <> # != < <= > >= (text `=` compares up to
// the right operand's length, as with SET EXACT OFF), .AND. .OR. .NOT. / !,
// and parentheses. Anything else is a Sintaxe error, which makes the tag
// read-only instead of letting the engine write keys it cannot compute.
#include <algorithm>
#include <cctype>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <memory>

#include "core/erro.h"
#include "core/texto.h"
#include "stores/xbase/cdx.h"

namespace kv::xbase {
namespace {

using Tipo = ExpressaoChave::Tipo;

// The result of evaluating a node, where `tipo` says which member holds it. Dates travel as
// numbers, so +, - and the comparisons treat them like any other number.
struct Valor {
  Tipo tipo = Tipo::Texto;
  std::string texto;
  double numero = 0;  // numbers; Julian day for dates (0: blank date)
  bool logico = false;
};

// The node kinds. LEFT and RIGHT compile to Substr, and Igual and Exato differ only in how two
// texts are compared.
enum class Op {
  Campo,
  Constante,
  Concatena,
  Soma,
  Subtrai,
  Negativo,
  Dtos,
  Str,
  Upper,
  Lower,
  Substr,
  Val,
  Deleted,
  Nao,
  E,
  Ou,
  Igual,
  Exato,
  Diferente,
  Menor,
  MenorIgual,
  Maior,
  MaiorIgual
};

// Julian day number of a proleptic Gregorian date.
double DiaJuliano(int ano, int mes, int dia) {
  // Months are counted from March, and `a` is 1 for January and February, so the leap day falls
  // last. For example, 2000-01-01 gives a=1, y=6799, m=10, and the sum
  // 1+306+2481635+1699-67+16-32045 = 2451545.
  const int a = (14 - mes) / 12;
  const long y = ano + 4800 - a;
  const long m = mes + 12 * a - 3;
  return static_cast<double>(dia + (153 * m + 2) / 5 + 365 * y + y / 4 - y / 100 + y / 400 - 32045);
}

std::string DataTexto(double juliano) {
  // Zero or less, as LeData gives for a blank or unreadable date, becomes eight blanks: the width
  // of every DTOS result.
  if (juliano <= 0) return std::string(8, ' ');
  const long j = static_cast<long>(juliano);
  // This is the inverse of DiaJuliano; 2451545 comes back as year 2000, month 1, day 1, printed
  // "20000101".
  const long a = j + 32044;
  const long b = (4 * a + 3) / 146097;
  const long c = a - 146097 * b / 4;
  const long d = (4 * c + 3) / 1461;
  const long e = c - 1461 * d / 4;
  const long m = (5 * e + 2) / 153;
  const long dia = e - (153 * m + 2) / 5 + 1;
  const long mes = m + 3 - 12 * (m / 10);
  const long ano = 100 * b + d - 4800 + m / 10;
  char buf[64];
  std::snprintf(buf, sizeof buf, "%04ld%02ld%02ld", ano, mes, dia);
  return buf;
}

// Reads YYYYMMDD, and each part must be all digits over its exact width; anything else, such as
// blanks, gives 0. Month and day are checked only against 1..12 and 1..31, so 20230231 is accepted
// and counts as the matching day in early March.
double LeData(std::string_view s) {
  int partes[3] = {0, 0, 0};
  const int larguras[3] = {4, 2, 2};
  std::size_t pos = 0;
  for (int i = 0; i < 3; ++i) {
    const auto r = std::from_chars(s.data() + pos, s.data() + pos + larguras[i], partes[i]);
    if (r.ec != std::errc() || r.ptr != s.data() + pos + larguras[i]) return 0;
    pos += static_cast<std::size_t>(larguras[i]);
  }
  if (partes[1] < 1 || partes[1] > 12 || partes[2] < 1 || partes[2] > 31) return 0;
  return DiaJuliano(partes[0], partes[1], partes[2]);
}

// The text is passed through SemBrancos and a leading '+' is dropped, since from_chars rejects it.
// Text that does not start with a number gives 0, and characters after the number are ignored, so
// "12AB" reads as 12.
double LeNumero(std::string_view s) {
  s = SemBrancos(s);
  if (!s.empty() && s.front() == '+') s.remove_prefix(1);
  double v = 0;
  const auto r = std::from_chars(s.data(), s.data() + s.size(), v);
  return r.ec == std::errc() ? v : 0;
}

template <typename T>
T LeLE(const std::uint8_t* p) {
  T v;
  std::memcpy(&v, p, sizeof v);  // the formats are little-endian, as are our targets
  return v;
}

// The message carries the whole expression text, not only the token that failed.
[[noreturn]] void ErroSintaxe(std::string_view texto, const std::string& oque) {
  throw Erro(TipoErro::Sintaxe, "Expressão de índice \"" + std::string(texto) + "\": " + oque);
}

}  // namespace

// A compiled node with `tipo` and `tamanho` fixed at compile time. `tamanho` is the key width it
// yields: the text length, 8 for numbers and dates, 1 for logicals. `campo` serves Campo nodes,
// `constante` serves Constante nodes, and arg1/arg2 hold width/decimals for Str and 1-based
// start/count for Substr. Children are shared and const, so copies of an expression share one
// tree.
struct ExpressaoChave::No {
  Op op = Op::Constante;
  Tipo tipo = Tipo::Texto;
  int tamanho = 0;
  Campo campo;
  Valor constante;
  int arg1 = 0, arg2 = 0;
  std::vector<std::shared_ptr<const No>> filhos;
};

namespace {

using No = ExpressaoChave::No;
using PNo = std::shared_ptr<const No>;

// In exact mode the shorter text is padded with blanks, so "AB" == "AB  ". Otherwise the left text
// is cut or padded to the right one's length, so "ABC" = "AB" holds, "AB" = "ABC" does not, and an
// empty right text matches anything. The result is -1, 0 or 1.
int ComparaTexto(const std::string& a, const std::string& b, bool exato) {
  std::string x = a, y = b;
  if (exato) {
    const std::size_t n = std::max(x.size(), y.size());
    x.resize(n, ' ');
    y.resize(n, ' ');
  } else {
    if (y.empty()) return 0;
    x.resize(y.size(), ' ');
  }
  const int c = std::memcmp(x.data(), y.data(), x.size());
  return (c > 0) - (c < 0);
}

Valor Avalia(const No& n, const std::uint8_t* r);

// The parser has already made both operands the same type. Dates fall into the numeric case and
// compare by Julian day, so a blank date (0) sorts before every real one.
int Compara(const No& n, const std::uint8_t* r) {
  const Valor a = Avalia(*n.filhos[0], r);
  const Valor b = Avalia(*n.filhos[1], r);
  switch (a.tipo) {
    case Tipo::Texto:
      return ComparaTexto(a.texto, b.texto, n.op == Op::Exato);
    case Tipo::Logico:
      return static_cast<int>(a.logico) - static_cast<int>(b.logico);
    default:
      return (a.numero > b.numero) - (a.numero < b.numero);
  }
}

Valor Logico(bool v) {
  Valor x;
  x.tipo = Tipo::Logico;
  x.logico = v;
  return x;
}
Valor Numero(double v, Tipo t = Tipo::Numero) {
  Valor x;
  x.tipo = t;
  x.numero = v;
  return x;
}
Valor Texto(std::string v) {
  Valor x;
  x.texto = std::move(v);
  return x;
}

// The parser has checked that the field lies inside the record, so `p` and `tamanho` stay within
// it.
Valor LeCampo(const Campo& c, const std::uint8_t* r) {
  const std::uint8_t* p = r + c.deslocamento;
  const std::string_view s(reinterpret_cast<const char*>(p), c.tamanho);
  switch (c.tipo) {
    case 'C':
      return Texto(std::string(s));
    case 'N':
    case 'F':
      return Numero(LeNumero(s));
    case 'D':
      return Numero(LeData(s), Tipo::Data);
    case 'L':
      // strchr also finds the string's terminating zero, hence the separate check that rejects a
      // zero byte. Only T, t, Y and y read as true.
      return Logico(!s.empty() && std::strchr("TtYy", s[0]) != nullptr && s[0] != '\0');
    case 'I':
      return Numero(LeLE<std::int32_t>(p));
    case 'Y':
      // The 'Y' integer is scaled by 10000, giving four decimal places.
      return Numero(static_cast<double>(LeLE<std::int64_t>(p)) / 10000.0);
    default:
      // The parser admits only C N F D L I Y B, so any other type reaching here is 'B', an
      // eight-byte double.
      return Numero(LeLE<double>(p));  // 'B'
  }
}

// Recursively evaluates node `n` against record `r`, re-reading fields on every call. .AND. and
// .OR. skip their right child once the left one decides the result.
Valor Avalia(const No& n, const std::uint8_t* r) {
  auto filho = [&](std::size_t i) { return Avalia(*n.filhos[i], r); };
  switch (n.op) {
    case Op::Campo:
      return LeCampo(n.campo, r);
    case Op::Constante:
      return n.constante;
    case Op::Concatena:
      return Texto(filho(0).texto + filho(1).texto);
    case Op::Soma:
      // Keeping the node's type makes a date plus a number stay a date.
      return Numero(filho(0).numero + filho(1).numero, n.tipo);
    case Op::Subtrai:
      return Numero(filho(0).numero - filho(1).numero, n.tipo);
    case Op::Negativo:
      return Numero(-filho(0).numero);
    case Op::Dtos:
      return Texto(DataTexto(filho(0).numero));
    case Op::Str: {
      std::string s = StrBrancos(filho(0).numero, n.arg1, n.arg2);
      // A result wider than the requested width becomes that many asterisks, so the width never
      // exceeds arg1.
      if (static_cast<int>(s.size()) > n.arg1) s.assign(static_cast<std::size_t>(n.arg1), '*');
      return Texto(std::move(s));
    }
    case Op::Upper:
    case Op::Lower: {
      std::string s = filho(0).texto;
      for (auto& ch : s) {
        // Only ASCII letters change; other bytes, such as accented letters, are left as they are.
        if (n.op == Op::Upper && ch >= 'a' && ch <= 'z') ch = static_cast<char>(ch - 'a' + 'A');
        if (n.op == Op::Lower && ch >= 'A' && ch <= 'Z') ch = static_cast<char>(ch - 'A' + 'a');
      }
      return Texto(std::move(s));
    }
    case Op::Substr: {
      const std::string s = filho(0).texto;
      // arg1 is 1-based. A start past the end gives empty text, and substr cuts the count to what
      // is left.
      const auto inicio = static_cast<std::size_t>(n.arg1 - 1);
      return Texto(inicio < s.size() ? s.substr(inicio, static_cast<std::size_t>(n.arg2))
                                     : std::string());
    }
    case Op::Val:
      return Numero(LeNumero(filho(0).texto));
    case Op::Deleted:
      // The record's first byte is its deletion flag, so this reads deleted records too.
      return Logico(r[0] == '*');
    case Op::Nao:
      return Logico(!filho(0).logico);
    case Op::E:
      return Logico(filho(0).logico && filho(1).logico);
    case Op::Ou:
      return Logico(filho(0).logico || filho(1).logico);
    case Op::Igual:
    case Op::Exato:
      return Logico(Compara(n, r) == 0);
    case Op::Diferente:
      return Logico(Compara(n, r) != 0);
    case Op::Menor:
      return Logico(Compara(n, r) < 0);
    case Op::MenorIgual:
      return Logico(Compara(n, r) <= 0);
    case Op::Maior:
      return Logico(Compara(n, r) > 0);
    case Op::MaiorIgual:
      return Logico(Compara(n, r) >= 0);
  }
  // Reached only by an Op value outside the switch; it yields empty text.
  return Valor{};
}

// ------------------------------------------------------------- parser ---

struct Token {
  enum class Tipo { Nome, Texto, Numero, Simbolo, Fim } tipo = Tipo::Fim;
  std::string texto;
};

// Recursive descent with one token of lookahead held in `atual_`. Precedence runs from .OR.
// (lowest) through .AND., .NOT., comparison, + and -, and unary minus down to primaries. Every
// builder checks its operand types, so a type error fails at compile time instead of during
// evaluation.
class Analisador {
 public:
  Analisador(std::string_view texto, const Estrutura& estrutura)
      : texto_(texto), estrutura_(estrutura) {
    Avanca();
  }

  PNo Compila() {
    PNo raiz = Ou();
    if (atual_.tipo != Token::Tipo::Fim) Falha("texto inesperado \"" + atual_.texto + "\"");
    return raiz;
  }

 private:
  [[noreturn]] void Falha(const std::string& oque) const { ErroSintaxe(texto_, oque); }

  static std::string Maiusculas(std::string s) {
    for (auto& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return s;
  }

  // Names are uppercased. A number is any run of digits and dots, so ".5" is one, and "1.2.3" is a
  // single token that LeNumero reads as 1.2. Quoted text has no escapes, so a delimiter cannot
  // appear inside its own kind of quotes. A dotted operator spans to the next dot and is
  // uppercased, so ".and." matches ".AND.".
  void Avanca() {
    while (pos_ < texto_.size() && std::isspace(static_cast<unsigned char>(texto_[pos_]))) ++pos_;
    atual_ = Token{};
    if (pos_ >= texto_.size()) return;
    const char c = texto_[pos_];
    auto resto = texto_.substr(pos_);
    if (std::isalpha(static_cast<unsigned char>(c)) || c == '_') {
      std::size_t f = pos_;
      while (f < texto_.size() &&
             (std::isalnum(static_cast<unsigned char>(texto_[f])) || texto_[f] == '_'))
        ++f;
      atual_ = {Token::Tipo::Nome, Maiusculas(std::string(texto_.substr(pos_, f - pos_)))};
      pos_ = f;
    } else if (std::isdigit(static_cast<unsigned char>(c)) ||
               (c == '.' && pos_ + 1 < texto_.size() &&
                std::isdigit(static_cast<unsigned char>(texto_[pos_ + 1])))) {
      std::size_t f = pos_;
      while (f < texto_.size() &&
             (std::isdigit(static_cast<unsigned char>(texto_[f])) || texto_[f] == '.'))
        ++f;
      atual_ = {Token::Tipo::Numero, std::string(texto_.substr(pos_, f - pos_))};
      pos_ = f;
    } else if (c == '"' || c == '\'' || c == '[') {
      const char fecha = c == '[' ? ']' : c;
      const std::size_t f = texto_.find(fecha, pos_ + 1);
      if (f == std::string_view::npos) Falha("texto sem fim");
      atual_ = {Token::Tipo::Texto, std::string(texto_.substr(pos_ + 1, f - pos_ - 1))};
      pos_ = f + 1;
    } else if (c == '.') {
      const std::size_t f = texto_.find('.', pos_ + 1);
      if (f == std::string_view::npos) Falha("operador sem fim");
      atual_ = {Token::Tipo::Simbolo, Maiusculas(std::string(texto_.substr(pos_, f - pos_ + 1)))};
      pos_ = f + 1;
    } else {
      // Two-character symbols are tried before single ones, so "!=" never splits into "!" and "=".
      for (const char* duplo : {"==", "<>", "!=", "<=", ">=", "->"}) {
        if (resto.substr(0, 2) == duplo) {
          atual_ = {Token::Tipo::Simbolo, duplo};
          pos_ += 2;
          return;
        }
      }
      atual_ = {Token::Tipo::Simbolo, std::string(1, c)};
      ++pos_;
    }
  }

  // Consumes the token only when it matches exactly.
  bool Aceita(const char* simbolo) {
    if (atual_.tipo == Token::Tipo::Simbolo && atual_.texto == simbolo) {
      Avanca();
      return true;
    }
    return false;
  }
  void Exige(const char* simbolo) {
    if (!Aceita(simbolo)) Falha(std::string("esperava \"") + simbolo + "\"");
  }

  static PNo Novo(Op op, Tipo tipo, int tamanho, std::vector<PNo> filhos = {}) {
    auto n = std::make_shared<No>();
    n->op = op;
    n->tipo = tipo;
    n->tamanho = tamanho;
    n->filhos = std::move(filhos);
    return n;
  }

  void ExigeTipo(const PNo& n, Tipo tipo, const char* onde) const {
    if (n->tipo != tipo) Falha(std::string("tipo de operando inválido em ") + onde);
  }

  PNo Ou() {
    PNo a = E();
    while (Aceita(".OR.")) {
      PNo b = E();
      ExigeTipo(a, Tipo::Logico, ".OR.");
      ExigeTipo(b, Tipo::Logico, ".OR.");
      a = Novo(Op::Ou, Tipo::Logico, 1, {a, b});
    }
    return a;
  }

  PNo E() {
    PNo a = Nao();
    while (Aceita(".AND.")) {
      PNo b = Nao();
      ExigeTipo(a, Tipo::Logico, ".AND.");
      ExigeTipo(b, Tipo::Logico, ".AND.");
      a = Novo(Op::E, Tipo::Logico, 1, {a, b});
    }
    return a;
  }

  PNo Nao() {
    // Recursive, so prefixes can repeat, as in ".NOT. !X".
    if (Aceita(".NOT.") || Aceita("!")) {
      PNo a = Nao();
      ExigeTipo(a, Tipo::Logico, ".NOT.");
      return Novo(Op::Nao, Tipo::Logico, 1, {a});
    }
    return Comparacao();
  }

  // Takes at most one comparison: in "A = B = C" the second "=" is left over, and Compila fails on
  // it. Both sides must have exactly the same type.
  PNo Comparacao() {
    PNo a = Soma();
    static const std::pair<const char*, Op> kOperadores[] = {
        {"==", Op::Exato},    {"=", Op::Igual},       {"<>", Op::Diferente},
        {"#", Op::Diferente}, {"!=", Op::Diferente},  {"<=", Op::MenorIgual},
        {"<", Op::Menor},     {">=", Op::MaiorIgual}, {">", Op::Maior}};
    for (const auto& [simbolo, op] : kOperadores) {
      if (Aceita(simbolo)) {
        PNo b = Soma();
        if (a->tipo != b->tipo) Falha(std::string("tipos diferentes em \"") + simbolo + "\"");
        return Novo(op, Tipo::Logico, 1, {a, b});
      }
    }
    return a;
  }

  // Left-associative. Text + text adds the widths, while a number or date plus a number keeps the
  // left type, so DATA + 1 is a date and 1 + DATA is rejected.
  PNo Soma() {
    PNo a = Unario();
    for (;;) {
      if (Aceita("+")) {
        PNo b = Unario();
        if (a->tipo == Tipo::Texto && b->tipo == Tipo::Texto) {
          a = Novo(Op::Concatena, Tipo::Texto, a->tamanho + b->tamanho, {a, b});
        } else if ((a->tipo == Tipo::Numero || a->tipo == Tipo::Data) && b->tipo == Tipo::Numero) {
          a = Novo(Op::Soma, a->tipo, 8, {a, b});
        } else {
          Falha("tipos incompatíveis em \"+\"");
        }
      } else if (Aceita("-")) {
        PNo b = Unario();
        if ((a->tipo != Tipo::Numero && a->tipo != Tipo::Data) || b->tipo != Tipo::Numero) {
          Falha("tipos incompatíveis em \"-\"");
        }
        a = Novo(Op::Subtrai, a->tipo, 8, {a, b});
      } else {
        return a;
      }
    }
  }

  PNo Unario() {
    if (Aceita("-")) {
      PNo a = Unario();
      ExigeTipo(a, Tipo::Numero, "\"-\"");
      return Novo(Op::Negativo, Tipo::Numero, 8, {a});
    }
    return Primario();
  }

  PNo Constante(Valor v, int tamanho) {
    auto n = std::make_shared<No>();
    n->op = Op::Constante;
    n->tipo = v.tipo;
    n->tamanho = tamanho;
    n->constante = std::move(v);
    return n;
  }

  // A name followed by "(" is a function call and any other name is a field; in alias->field the
  // alias is skipped. .Y. and .N. are accepted as synonyms of .T. and .F.
  PNo Primario() {
    const Token t = atual_;
    if (t.tipo == Token::Tipo::Fim) Falha("fim inesperado");
    if (t.tipo == Token::Tipo::Texto) {
      Avanca();
      return Constante(Texto(t.texto), static_cast<int>(t.texto.size()));
    }
    if (t.tipo == Token::Tipo::Numero) {
      Avanca();
      return Constante(Numero(LeNumero(t.texto)), 8);
    }
    if (t.tipo == Token::Tipo::Simbolo) {
      if (Aceita("(")) {
        PNo a = Ou();
        Exige(")");
        return a;
      }
      if (t.texto == ".T." || t.texto == ".F." || t.texto == ".Y." || t.texto == ".N.") {
        Avanca();
        return Constante(Logico(t.texto == ".T." || t.texto == ".Y."), 1);
      }
      Falha("símbolo inesperado \"" + t.texto + "\"");
    }
    Avanca();
    if (Aceita("(")) return Funcao(t.texto);
    if (Aceita("->")) {  // alias->field: the alias is this table
      const Token campo = atual_;
      if (campo.tipo != Token::Tipo::Nome) Falha("campo esperado depois de \"->\"");
      Avanca();
      return CampoNomeado(campo.texto);
    }
    return CampoNomeado(t.texto);
  }

  PNo CampoNomeado(const std::string& nome) {
    const int i = estrutura_.Indice(nome);
    if (i < 0) Falha("campo " + nome + " não existe na tabela");
    const Campo& c = estrutura_.campos[static_cast<std::size_t>(i)];
    if (c.deslocamento + c.tamanho > estrutura_.tamanhoRegistro)
      Falha("campo " + nome + " fora do registro");
    auto n = std::make_shared<No>();
    n->op = Op::Campo;
    n->campo = c;
    switch (c.tipo) {
      case 'C':
        n->tipo = Tipo::Texto;
        n->tamanho = c.tamanho;
        break;
      case 'N':
      case 'F':
        n->tipo = Tipo::Numero;
        n->tamanho = 8;
        break;
      case 'D':
        n->tipo = Tipo::Data;
        n->tamanho = 8;
        break;
      case 'L':
        n->tipo = Tipo::Logico;
        n->tamanho = 1;
        break;
      case 'I':
      case 'Y':
      case 'B': {
        const std::uint8_t minimo = c.tipo == 'I' ? 4 : 8;
        if (c.tamanho < minimo) Falha("campo " + nome + " com tamanho inválido");
        n->tipo = Tipo::Numero;
        n->tamanho = 8;
        break;
      }
      default:
        Falha("campo " + nome + " de tipo " + std::string(1, c.tipo) + " não é suportado");
    }
    return n;
  }

  // An empty list "()" is allowed, and each argument is a full expression.
  std::vector<PNo> Argumentos() {
    std::vector<PNo> args;
    if (Aceita(")")) return args;
    do {
      args.push_back(Ou());
    } while (Aceita(","));
    Exige(")");
    return args;
  }

  // Only a numeric literal counts. "-5" compiles to a Negativo node and is refused like a field
  // would be, and fractions or values above 255 are out of range.
  int Inteiro(const PNo& n, const std::string& funcao) const {
    if (n->op != Op::Constante || n->tipo != Tipo::Numero)
      Falha(funcao + "() exige número constante");
    const double v = n->constante.numero;
    if (v < 0 || v > 255 || v != std::floor(v)) Falha(funcao + "() com argumento fora da faixa");
    return static_cast<int>(v);
  }

  PNo Funcao(const std::string& nome) {
    std::vector<PNo> a = Argumentos();
    auto aridade = [&](std::size_t minimo, std::size_t maximo) {
      if (a.size() < minimo || a.size() > maximo)
        Falha(nome + "() com número de argumentos inválido");
    };
    if (nome == "DELETED") {
      aridade(0, 0);
      return Novo(Op::Deleted, Tipo::Logico, 1);
    }
    if (nome == "DTOS") {
      aridade(1, 1);
      ExigeTipo(a[0], Tipo::Data, "DTOS()");
      return Novo(Op::Dtos, Tipo::Texto, 8, a);
    }
    if (nome == "STR") {
      aridade(1, 3);
      ExigeTipo(a[0], Tipo::Numero, "STR()");
      const int largura = a.size() > 1 ? Inteiro(a[1], nome) : 10;
      const int decimais = a.size() > 2 ? Inteiro(a[2], nome) : 0;
      if (largura < 1) Falha("STR() com largura inválida");
      // Novo returns a const node, so it is copied to set the width and decimals.
      auto n = std::make_shared<No>(*Novo(Op::Str, Tipo::Texto, largura, {a[0]}));
      n->arg1 = largura;
      n->arg2 = decimais;
      return n;
    }
    if (nome == "UPPER" || nome == "LOWER") {
      aridade(1, 1);
      ExigeTipo(a[0], Tipo::Texto, nome.c_str());
      return Novo(nome == "UPPER" ? Op::Upper : Op::Lower, Tipo::Texto, a[0]->tamanho, {a[0]});
    }
    if (nome == "VAL") {
      aridade(1, 1);
      ExigeTipo(a[0], Tipo::Texto, "VAL()");
      return Novo(Op::Val, Tipo::Numero, 8, {a[0]});
    }
    if (nome == "SUBSTR" || nome == "LEFT" || nome == "RIGHT") {
      aridade(2, nome == "SUBSTR" ? 3 : 2);
      ExigeTipo(a[0], Tipo::Texto, nome.c_str());
      const int total = a[0]->tamanho;
      int inicio = 1, quantos = 0;
      if (nome == "SUBSTR") {
        inicio = Inteiro(a[1], nome);
        if (inicio < 1) Falha("SUBSTR() com início inválido");
        // Without a count SUBSTR takes the rest of the text: SUBSTR(X,3) on a 10-byte field takes
        // 8.
        quantos = a.size() > 2 ? Inteiro(a[2], nome) : std::max(0, total - inicio + 1);
      } else if (nome == "LEFT") {
        quantos = Inteiro(a[1], nome);
      } else {
        quantos = std::min(Inteiro(a[1], nome), total);
        // RIGHT(X,4) on a 10-byte field starts at 7.
        inicio = total - quantos + 1;
      }
      // Clamps the count to the text: LEFT(X,15) on 10 bytes takes 10, and SUBSTR(X,12,2) gives 0
      // bytes, an empty key.
      quantos = std::max(0, std::min(quantos, total - inicio + 1));
      auto n = std::make_shared<No>(*Novo(Op::Substr, Tipo::Texto, quantos, {a[0]}));
      n->arg1 = inicio;
      n->arg2 = quantos;
      return n;
    }
    Falha("função " + nome + "() não é suportada");
  }

  std::string_view texto_;
  const Estrutura& estrutura_;
  std::size_t pos_ = 0;
  Token atual_;
};

}  // namespace

// Maps a double to 8 big-endian bytes that sort bytewise in numeric order. For negatives every bit
// is flipped, so a larger magnitude sorts lower; for the rest only the sign bit is set, so they
// sort above every negative. For example, 1.0 (0x3FF0…) becomes 0xBFF0…, -1.0 becomes 0x400F…, and
// 0 becomes 0x8000….
std::string CodificaNumero(double valor) {
  if (valor == 0) valor = 0;  // -0.0 sorts as 0
  std::uint64_t bits;
  std::memcpy(&bits, &valor, sizeof bits);
  bits = (bits >> 63) != 0 ? ~bits : (bits | (1ull << 63));
  std::string s(8, '\0');
  for (int i = 0; i < 8; ++i)
    s[static_cast<std::size_t>(i)] = static_cast<char>(bits >> (56 - 8 * i));
  return s;
}

double DecodificaNumero(std::string_view chave) {
  if (chave.size() != 8) throw Erro(TipoErro::Uso, "Chave numérica com tamanho diferente de 8");
  std::uint64_t bits = 0;
  for (unsigned char c : chave) bits = (bits << 8) | c;
  // A set top bit means the value was not negative, so only that bit is cleared; otherwise every
  // bit was flipped and is flipped back.
  bits = (bits >> 63) != 0 ? (bits & ~(1ull << 63)) : ~bits;
  double v;
  std::memcpy(&v, &bits, sizeof v);
  return v;
}

ExpressaoChave ExpressaoChave::Compila(std::string_view texto, const Estrutura& estrutura) {
  // A blank text is refused before parsing; the key's type and width come from the root node.
  if (SemBrancos(texto).empty()) ErroSintaxe(texto, "expressão vazia");
  ExpressaoChave e;
  e.raiz_ = Analisador(texto, estrutura).Compila();
  e.tipo_ = e.raiz_->tipo;
  e.tamanho_ = e.raiz_->tamanho;
  return e;
}

ExpressaoChave::Tipo ExpressaoChave::TipoResultado() const { return tipo_; }
int ExpressaoChave::Tamanho() const { return tamanho_; }

// Text keys are padded or cut to the compiled width, so every key of the expression has the same
// length. Logicals become "T" or "F", and numbers and dates go through CodificaNumero.
std::string ExpressaoChave::Avalia(const std::uint8_t* registro) const {
  Valor v = kv::xbase::Avalia(*raiz_, registro);
  switch (tipo_) {
    case Tipo::Texto:
      v.texto.resize(static_cast<std::size_t>(tamanho_), ' ');
      return v.texto;
    case Tipo::Logico:
      return v.logico ? "T" : "F";
    default:
      return CodificaNumero(v.numero);
  }
}

bool ExpressaoChave::Verdadeiro(const std::uint8_t* registro) const {
  // Used for FOR clauses. A non-logical result reads as false, because its `logico` keeps the
  // default.
  return kv::xbase::Avalia(*raiz_, registro).logico;
}

ExpressaoChave::ExpressaoChave(const ExpressaoChave&) = default;
ExpressaoChave& ExpressaoChave::operator=(const ExpressaoChave&) = default;
ExpressaoChave::ExpressaoChave(ExpressaoChave&&) noexcept = default;
ExpressaoChave& ExpressaoChave::operator=(ExpressaoChave&&) noexcept = default;
ExpressaoChave::~ExpressaoChave() = default;

}  // namespace kv::xbase
