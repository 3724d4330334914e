/*
 * Runs the small SELECT language of sql_local.h against one table of the data folder. Tokens
 * splits the text, Analisador builds a tree of No nodes by recursive descent, and Impl::Executa
 * parses the whole statement before opening the table, then resolves column names and converts
 * text literals against its structure (Prepara). A COUNT query is counted at once and becomes a
 * single row driven by the fimContagem flag. Any other query walks the table, skipping records
 * whose condition is not true. Conditions use three-valued logic, so a null operand makes a
 * comparison unknown, and an unknown condition rejects the record.
 */
#include "stores/xbase/sql_local.h"

#include <cctype>
#include <charconv>
#include <optional>

#include "core/codepage.h"
#include "core/erro.h"
#include "core/texto.h"
#include "stores/xbase/tabela.h"

namespace kv::xbase {
namespace {

// ------------------------------------------------------------- tokens --

struct Token {
  enum class Tipo { Nome, Texto, Numero, Simbolo, Fim } tipo = Tipo::Fim;
  std::string texto;    // names upper-cased; text literals without quotes
  std::string escrito;  // names as written
  // Byte offset of the token's first character; Falha shows it 1-based, and the closing Fim token
  // takes sql.size().
  std::size_t posicao = 0;
};

[[noreturn]] void ErroSintaxe(const std::string& sql, const std::string& detalhe) {
  throw Erro(TipoErro::Sintaxe, "Erro de sintaxe na consulta: " + detalhe + " em \"" + sql + "\"");
}

// Every list ends with a Fim token, so the parser can always look at Atual() without a bounds
// check.
std::vector<Token> Tokens(const std::string& sql) {
  std::vector<Token> r;
  std::size_t i = 0;
  while (i < sql.size()) {
    const unsigned char c = static_cast<unsigned char>(sql[i]);
    if (std::isspace(c)) {
      ++i;
      continue;
    }
    Token t;
    t.posicao = i;
    // Digits, underscores and dots may follow the first letter, so "t.campo" is one Nome token.
    // texto is upper-cased for keyword tests; escrito keeps the spelling used for the table name.
    if (std::isalpha(c) || c == '_') {
      t.tipo = Token::Tipo::Nome;
      while (i < sql.size() &&
             (std::isalnum(static_cast<unsigned char>(sql[i])) || sql[i] == '_' || sql[i] == '.')) {
        t.escrito += sql[i];
        t.texto += static_cast<char>(std::toupper(static_cast<unsigned char>(sql[i++])));
      }
    } else if (std::isdigit(c) || (c == '.' && i + 1 < sql.size() &&
                                   std::isdigit(static_cast<unsigned char>(sql[i + 1])))) {
      t.tipo = Token::Tipo::Numero;
      while (i < sql.size() && (std::isdigit(static_cast<unsigned char>(sql[i])) || sql[i] == '.'))
        t.texto += sql[i++];
    } else if (c == '\'') {
      t.tipo = Token::Tipo::Texto;
      ++i;
      for (;;) {
        if (i >= sql.size()) ErroSintaxe(sql, "texto sem aspa final");
        if (sql[i] == '\'') {
          if (i + 1 < sql.size() && sql[i + 1] == '\'') {
            t.texto += '\'';
            i += 2;
            continue;
          }
          ++i;
          break;
        }
        t.texto += sql[i++];
      }
    } else {
      t.tipo = Token::Tipo::Simbolo;
      // The two-character operators are tried first, so "<=" is not read as "<" followed by "=".
      static const char* const kDuplos[] = {"<>", "!=", "<=", ">="};
      for (const char* d : kDuplos) {
        if (sql.compare(i, 2, d) == 0) t.texto = d;
      }
      if (t.texto.empty()) {
        // Only these single characters are accepted; anything else, such as '+' or '"', stops the
        // parse here.
        if (std::string_view("=<>()*,;-").find(static_cast<char>(c)) == std::string_view::npos) {
          ErroSintaxe(sql, std::string("caractere inesperado '") + static_cast<char>(c) + "'");
        }
        t.texto = std::string(1, static_cast<char>(c));
      }
      i += t.texto.size();
    }
    r.push_back(std::move(t));
  }
  Token fim;
  fim.posicao = sql.size();
  r.push_back(fim);
  return r;
}

// --------------------------------------------------------------- tree --

enum class Categoria { Texto, Numero, Data };
enum class Operador { Igual, Diferente, Menor, Maior, MenorIgual, MaiorIgual };
enum class Tri { Falso, Verdadeiro, Desconhecido };

// campo is -1 for a literal, -2 for a column name not yet looked up (set by Termo), and the field
// index once Impl::Resolve has run.
struct Operando {
  int campo = -1;  // a column, or -1 for a literal
  Categoria categoria = Categoria::Texto;
  bool nulo = false;
  std::string texto;  // code-page bytes, trailing blanks removed
  double numero = 0;
  std::int64_t juliano = 0;
  // For a column, the upper-cased name; for a text literal, its text without quotes, kept until
  // Prepara knows what it is compared with.
  std::string original;  // the literal as written (for late conversion)
  bool literalTexto = false;
};

// Comparison nodes use esq, dir and op; Nao uses only a; E and Ou use a and b.
struct No {
  enum class Tipo { Comparacao, Nao, E, Ou } tipo = Tipo::Comparacao;
  std::unique_ptr<No> a, b;
  Operando esq, dir;
  Operador op = Operador::Igual;
};

// Precedence from lowest to highest is OR, AND, then NOT, parentheses or a single comparison. sql_
// is a reference, so the string must outlive the parser; Executa passes Impl::sql.
class Analisador {
 public:
  Analisador(const std::string& sql) : sql_(sql), tokens_(Tokens(sql)) {}

  const Token& Atual() const { return tokens_[pos_]; }
  bool EhNome(const char* palavra) const {
    return Atual().tipo == Token::Tipo::Nome && Atual().texto == palavra;
  }
  bool EhSimbolo(const char* s) const {
    return Atual().tipo == Token::Tipo::Simbolo && Atual().texto == s;
  }
  // Staying on Fim lets the parser call Avanca freely at the end without reading past the token
  // list.
  void Avanca() {
    if (Atual().tipo != Token::Tipo::Fim) ++pos_;
  }
  [[noreturn]] void Falha(const std::string& esperado) const {
    const Token& t = Atual();
    ErroSintaxe(sql_, esperado + (t.tipo == Token::Tipo::Fim
                                      ? " no fim"
                                      : " na posição " + std::to_string(t.posicao + 1)));
  }
  void Exige(const char* palavra) {
    if (!EhNome(palavra)) Falha(std::string("esperava ") + palavra);
    Avanca();
  }
  void ExigeSimbolo(const char* s) {
    if (!EhSimbolo(s)) Falha(std::string("esperava '") + s + "'");
    Avanca();
  }
  // Returns the name as written, not upper-cased, and refuses keywords, so "FROM WHERE" is
  // rejected.
  std::string Nome(const char* oque) {
    if (Atual().tipo != Token::Tipo::Nome || Reservada(Atual().texto))
      Falha(std::string("esperava ") + oque);
    std::string n = Atual().escrito;
    Avanca();
    return n;
  }
  static bool Reservada(const std::string& n) {
    for (const char* r : {"SELECT", "FROM", "WHERE", "AND", "OR", "NOT", "AS", "COUNT"}) {
      if (n == r) return true;
    }
    return false;
  }

  // Left-associative: a OR b OR c becomes ((a OR b) OR c).
  std::unique_ptr<No> Ou() {
    auto a = E();
    while (EhNome("OR")) {
      Avanca();
      auto n = std::make_unique<No>();
      n->tipo = No::Tipo::Ou;
      n->a = std::move(a);
      n->b = E();
      a = std::move(n);
    }
    return a;
  }
  std::unique_ptr<No> E() {
    auto a = Nao();
    while (EhNome("AND")) {
      Avanca();
      auto n = std::make_unique<No>();
      n->tipo = No::Tipo::E;
      n->a = std::move(a);
      n->b = Nao();
      a = std::move(n);
    }
    return a;
  }
  // NOT binds tighter than AND: NOT a = 1 AND b = 2 is (NOT a = 1) AND b = 2. The recursion also
  // allows NOT NOT.
  std::unique_ptr<No> Nao() {
    if (EhNome("NOT")) {
      Avanca();
      auto n = std::make_unique<No>();
      n->tipo = No::Tipo::Nao;
      n->a = Nao();
      return n;
    }
    if (EhSimbolo("(")) {
      Avanca();
      auto n = Ou();
      ExigeSimbolo(")");
      return n;
    }
    // Anything else must be a full comparison, operand operator operand; a bare column is not a
    // condition.
    auto n = std::make_unique<No>();
    n->esq = Termo();
    const Token& t = Atual();
    if (t.tipo != Token::Tipo::Simbolo) Falha("esperava um operador de comparação");
    if (t.texto == "=")
      n->op = Operador::Igual;
    else if (t.texto == "<>" || t.texto == "!=")
      n->op = Operador::Diferente;
    else if (t.texto == "<")
      n->op = Operador::Menor;
    else if (t.texto == ">")
      n->op = Operador::Maior;
    else if (t.texto == "<=")
      n->op = Operador::MenorIgual;
    else if (t.texto == ">=")
      n->op = Operador::MaiorIgual;
    else
      Falha("esperava um operador de comparação");
    Avanca();
    n->dir = Termo();
    return n;
  }
  // A column name (kept in `original`, resolved later) or a literal.
  Operando Termo() {
    Operando o;
    bool negativo = false;
    // A minus sign is allowed only directly before a number literal: "-5" gives -5.0, while "-x"
    // or "-'5'" fails.
    if (EhSimbolo("-")) {
      negativo = true;
      Avanca();
      if (Atual().tipo != Token::Tipo::Numero) Falha("esperava um número");
    }
    const Token& t = Atual();
    switch (t.tipo) {
      case Token::Tipo::Nome:
        if (Reservada(t.texto)) Falha("esperava uma coluna ou um valor");
        o.campo = -2;  // to resolve against the table
        o.original = t.texto;
        break;
      case Token::Tipo::Texto:
        o.literalTexto = true;
        o.original = t.texto;
        break;
      case Token::Tipo::Numero: {
        o.categoria = Categoria::Numero;
        // The whole token must convert, so "1.2.3" stops at the second dot and fails.
        auto r = std::from_chars(t.texto.data(), t.texto.data() + t.texto.size(), o.numero);
        if (r.ec != std::errc() || r.ptr != t.texto.data() + t.texto.size())
          Falha("número inválido");
        if (negativo) o.numero = -o.numero;
        break;
      }
      default:
        Falha("esperava uma coluna ou um valor");
    }
    Avanca();
    return o;
  }

  const std::string& sql_;
  std::vector<Token> tokens_;
  std::size_t pos_ = 0;
};

// Only spaces are trimmed; leading blanks and other whitespace still count.
std::string_view SemBrancosFinais(std::string_view s) {
  while (!s.empty() && s.back() == ' ') s.remove_suffix(1);
  return s;
}

}  // namespace

// ----------------------------------------------------------- connection --

ConexaoLocal::ConexaoLocal(const Ambiente& base) : ambiente_(base) {}

void ConexaoLocal::DefineCaminho(std::filesystem::path pasta) {
  ambiente_.diretorio = std::move(pasta);
  // A new folder counts as not connected, so the next Abre checks again that it exists.
  conectada_ = false;
}

void ConexaoLocal::Conecta() {
  std::error_code ec;
  // Connecting only checks that the folder exists; no file is opened until a query runs.
  if (!std::filesystem::is_directory(ambiente_.diretorio, ec)) {
    throw Erro(TipoErro::NaoEncontrado,
               "Pasta de dados " + ambiente_.diretorio.string() + " não encontrada");
  }
  conectada_ = true;
}

void ConexaoLocal::Desconecta() { conectada_ = false; }

// ---------------------------------------------------------------- query --

struct ConsultaLocal::Impl {
  // amb is declared before tabela, so it is built first and the table refers to this copy. Hiding
  // deleted records here makes the table's own walk skip them.
  explicit Impl(const Ambiente& base) : amb(base), tabela(amb) { amb.ocultaApagados = true; }

  Ambiente amb;
  Tabela tabela;
  std::string sql;
  std::unique_ptr<No> filtro;
  bool contagem = false;
  std::vector<std::string> colunas;
  std::int64_t total = 0;  // the count, for COUNT
  bool fimContagem = false;
  // Cache of ContaRegistros, computed on first use and kept until the query closes.
  std::optional<std::uint32_t> linhas;

  // Only operands that Termo marked -2 are looked up. Field types C, N/F/I/Y/B and D map to text,
  // number and date; any other type letter is a syntax error.
  void Resolve(Operando& o) {
    if (o.campo != -2) return;
    const int i = tabela.Estrutura().Indice(o.original);
    if (i < 0) ErroSintaxe(sql, "a coluna " + o.original + " não existe em " + tabela.Nome());
    const char tipo = tabela.Estrutura().campos[static_cast<std::size_t>(i)].tipo;
    o.campo = i;
    switch (tipo) {
      case 'C':
        o.categoria = Categoria::Texto;
        break;
      case 'N':
      case 'F':
      case 'I':
      case 'Y':
      case 'B':
        o.categoria = Categoria::Numero;
        break;
      case 'D':
        o.categoria = Categoria::Data;
        break;
      default:
        ErroSintaxe(sql, "a coluna " + o.original + " (tipo " + std::string(1, tipo) +
                             ") não pode ser comparada");
    }
  }

  // A text literal takes the kind of what it is compared with.
  void ConverteLiteral(Operando& literal, Categoria categoria) {
    // Numeric literals keep their kind; a mismatch with the column is caught afterwards in
    // Prepara.
    if (!literal.literalTexto) return;
    literal.categoria = categoria;
    if (categoria == Categoria::Texto) {
      // Converted to the code page and trimmed, so it matches field bytes read and trimmed the
      // same way in Valor.
      literal.texto = std::string(SemBrancosFinais(DeUtf8(literal.original, amb.codePage)));
    } else if (categoria == Categoria::Data) {
      // A blank date literal is null, so every comparison with it is unknown.
      if (SemBrancos(literal.original).empty()) {
        literal.nulo = true;
        return;
      }
      Regiao r = amb.regiao;
      // The literal is always read as dd/mm/yyyy, whatever the regional date format.
      r.formatoData = "dd/mm/yyyy";
      try {
        literal.juliano = r.TextoParaData(literal.original).Juliano();
      } catch (const Erro&) {
        ErroSintaxe(sql, "data inválida '" + literal.original + "' (use dd/mm/aaaa)");
      }
    } else {
      // A text literal compared with a numeric column, as in valor > '10', is refused instead of
      // guessed.
      ErroSintaxe(sql, "texto '" + literal.original + "' comparado com um número");
    }
  }

  // Runs after the table is open, because resolving names needs its structure.
  void Prepara(No& n) {
    if (n.tipo != No::Tipo::Comparacao) {
      Prepara(*n.a);
      if (n.b) Prepara(*n.b);
      return;
    }
    Resolve(n.esq);
    Resolve(n.dir);
    // A literal takes the kind of the column on the other side. Two columns keep their own kinds,
    // and two text literals compare as text.
    if (n.esq.campo >= 0) ConverteLiteral(n.dir, n.esq.categoria);
    if (n.dir.campo >= 0) ConverteLiteral(n.esq, n.dir.categoria);
    if (n.esq.literalTexto && n.dir.literalTexto) {
      ConverteLiteral(n.esq, Categoria::Texto);
      ConverteLiteral(n.dir, Categoria::Texto);
    }
    // Two columns of different kinds, or a number literal against a text or date column, end here.
    if (n.esq.categoria != n.dir.categoria) {
      ErroSintaxe(sql, "comparação entre tipos diferentes (" +
                           (n.esq.original.empty() ? "valor" : n.esq.original) + ", " +
                           (n.dir.original.empty() ? "valor" : n.dir.original) + ")");
    }
  }

  // The operand's value on the current record (columns) or as written.
  Operando Valor(const Operando& o) const {
    // Literals were fixed in Prepara and are returned as they are.
    if (o.campo < 0) return o;
    Operando v;
    v.categoria = o.categoria;
    const auto& c = tabela.Estrutura().campos[static_cast<std::size_t>(o.campo)];
    // Text fields are read as raw bytes of the current record and are never null, so a blank field
    // equals ''.
    if (o.categoria == Categoria::Texto) {
      const auto reg = tabela.RegistroBruto();
      v.texto = std::string(SemBrancosFinais(
          std::string_view(reinterpret_cast<const char*>(reg.data() + c.deslocamento), c.tamanho)));
      return v;
    }
    // Number and date fields go through Variante, which reports a blank field as null.
    const kv::Valor x = tabela.Variante(c.nome);
    v.nulo = x.Nulo();
    if (v.nulo) return v;
    if (o.categoria == Categoria::Numero) {
      v.numero = x.ComoReal(amb.regiao);
    } else {
      v.juliano = x.ComoData(amb.regiao).Juliano();
    }
    return v;
  }

  static Tri Compara(const Operando& a, const Operando& b, Operador op) {
    // Null on either side gives unknown for every operator, so with a null x even x <> 1 is not
    // true.
    if (a.nulo || b.nulo) return Tri::Desconhecido;
    int c = 0;
    switch (a.categoria) {
      case Categoria::Texto:
        // Byte-wise comparison in the code page, with no case folding: 'abc' < 'abd', and 'B' <
        // 'a'.
        c = std::string_view(a.texto).compare(b.texto);
        break;
      case Categoria::Numero:
        c = a.numero < b.numero ? -1 : (a.numero > b.numero ? 1 : 0);
        break;
      case Categoria::Data:
        c = a.juliano < b.juliano ? -1 : (a.juliano > b.juliano ? 1 : 0);
        break;
    }
    bool r = false;
    switch (op) {
      case Operador::Igual:
        r = c == 0;
        break;
      case Operador::Diferente:
        r = c != 0;
        break;
      case Operador::Menor:
        r = c < 0;
        break;
      case Operador::Maior:
        r = c > 0;
        break;
      case Operador::MenorIgual:
        r = c <= 0;
        break;
      case Operador::MaiorIgual:
        r = c >= 0;
        break;
    }
    return r ? Tri::Verdadeiro : Tri::Falso;
  }

  // AND stops at a false left side and OR at a true one without evaluating the right side. NOT
  // leaves unknown as unknown.
  Tri Avalia(const No& n) const {
    switch (n.tipo) {
      case No::Tipo::Comparacao:
        return Compara(Valor(n.esq), Valor(n.dir), n.op);
      case No::Tipo::Nao: {
        const Tri a = Avalia(*n.a);
        return a == Tri::Desconhecido ? a : (a == Tri::Verdadeiro ? Tri::Falso : Tri::Verdadeiro);
      }
      case No::Tipo::E: {
        const Tri a = Avalia(*n.a);
        if (a == Tri::Falso) return a;
        const Tri b = Avalia(*n.b);
        if (b == Tri::Falso) return b;
        return a == Tri::Verdadeiro && b == Tri::Verdadeiro ? Tri::Verdadeiro : Tri::Desconhecido;
      }
      case No::Tipo::Ou: {
        const Tri a = Avalia(*n.a);
        if (a == Tri::Verdadeiro) return a;
        const Tri b = Avalia(*n.b);
        if (b == Tri::Verdadeiro) return b;
        return a == Tri::Falso && b == Tri::Falso ? Tri::Falso : Tri::Desconhecido;
      }
    }
    // Reached only for a node type outside the four cases.
    return Tri::Desconhecido;
  }

  // A query with no WHERE accepts every visible record; otherwise only Verdadeiro accepts.
  bool Aceita() const { return !filtro || Avalia(*filtro) == Tri::Verdadeiro; }

  // Leaves the table on the next accepted record, or at its end.
  void PulaRecusados() {
    while (!tabela.Fim() && !Aceita()) tabela.Proximo();
  }

  // The whole statement is parsed before the table is opened, so a syntax error touches no file.
  void Executa(const std::string& texto) {
    sql = texto;
    Analisador a(sql);
    a.Exige("SELECT");
    std::string contada;
    if (a.EhSimbolo("*")) {
      a.Avanca();
    } else if (a.EhNome("COUNT")) {
      contagem = true;
      a.Avanca();
      a.ExigeSimbolo("(");
      if (a.EhSimbolo("*")) {
        a.Avanca();
        contada = "*";
      } else {
        contada = a.Nome("uma coluna");
      }
      a.ExigeSimbolo(")");
      // The alias defaults to "count". AS is optional: any name other than FROM after the
      // parenthesis becomes the alias, as in COUNT(*) total FROM t.
      std::string alias = "count";
      if (a.EhNome("AS")) {
        a.Avanca();
        alias = a.Nome("um nome de coluna");
      } else if (a.Atual().tipo == Token::Tipo::Nome && !a.EhNome("FROM")) {
        alias = a.Nome("um nome de coluna");
      }
      colunas = {alias};
    } else {
      a.Falha("esperava * ou COUNT(coluna)");
    }
    a.Exige("FROM");
    const std::string nomeTabela = a.Nome("o nome de uma tabela");
    if (a.EhNome("WHERE")) {
      a.Avanca();
      filtro = a.Ou();
    }
    // One trailing semicolon is allowed; anything after it is "texto a mais".
    if (a.EhSimbolo(";")) a.Avanca();
    if (a.Atual().tipo != Token::Tipo::Fim) a.Falha("texto a mais");

    tabela.DefineNome(nomeTabela);
    tabela.DefineIndices({});  // reading needs no index
    tabela.Abre();
    // Column references in the filter are resolved and checked even when the table has no records.
    if (filtro) Prepara(*filtro);
    if (contagem) {
      // The counted column only has to exist; its values play no part in the count.
      if (contada != "*" && tabela.Estrutura().Indice(contada) < 0) {
        ErroSintaxe(sql, "a coluna " + contada + " não existe em " + tabela.Nome());
      }
      total = 0;
      for (tabela.Primeiro(); !tabela.Fim(); tabela.Proximo()) total += Aceita() ? 1 : 0;
      // The count is final here and the table is closed, so a COUNT query keeps no file open while
      // it is read.
      tabela.Fecha();
      fimContagem = false;
      return;
    }
    // After COUNT's alias branch colunas is still empty here, so it lists the table's fields in
    // file order.
    for (const auto& c : tabela.Estrutura().campos) colunas.push_back(c.nome);
    tabela.Primeiro();
    PulaRecusados();
  }
};

ConsultaLocal::ConsultaLocal(ConexaoLocal& conexao) : conexao_(conexao) {}
ConsultaLocal::~ConsultaLocal() = default;

void ConsultaLocal::DefineTexto(std::string sql) {
  // The text cannot change under an open query; close it first.
  if (impl_) throw Erro(TipoErro::Uso, "A consulta está aberta");
  sql_ = std::move(sql);
}

void ConsultaLocal::Abre() {
  // Opening an open query does nothing; it does not run the text again.
  if (impl_) return;
  if (!conexao_.Conectada()) conexao_.Conecta();
  auto impl = std::make_unique<Impl>(conexao_.Configuracao());
  impl->Executa(sql_);
  // impl_ is set only after Executa succeeds, so on failure the query stays closed and the local
  // Impl is destroyed with its table.
  impl_ = std::move(impl);
}

void ConsultaLocal::Fecha() { impl_.reset(); }
bool ConsultaLocal::Aberta() const { return impl_ != nullptr; }

namespace {
[[noreturn]] void Fechada() { throw Erro(TipoErro::Uso, "A consulta não está aberta"); }
}  // namespace

void ConsultaLocal::Primeiro() {
  if (!impl_) Fechada();
  if (impl_->contagem) {
    // The single count row is available again.
    impl_->fimContagem = false;
    return;
  }
  impl_->tabela.Primeiro();
  impl_->PulaRecusados();
}

void ConsultaLocal::Proximo() {
  if (!impl_) Fechada();
  if (impl_->contagem) {
    // One step past the count row reaches the end; the value then reads as null.
    impl_->fimContagem = true;
    return;
  }
  // At the end, Proximo does nothing, matching the table's own Proximo.
  if (impl_->tabela.Fim()) return;
  impl_->tabela.Proximo();
  impl_->PulaRecusados();
}

bool ConsultaLocal::Fim() const {
  if (!impl_) return true;
  return impl_->contagem ? impl_->fimContagem : impl_->tabela.Fim();
}

std::uint32_t ConsultaLocal::ContaRegistros() {
  if (!impl_) Fechada();
  // A COUNT query always has exactly one row.
  if (impl_->contagem) return 1;
  if (!impl_->linhas) {
    auto& t = impl_->tabela;
    // The walk below moves the table, so the current record number is kept; 0 means the query was
    // at its end.
    const std::uint32_t onde = t.Fim() ? 0 : t.Recno();
    std::uint32_t n = 0;
    for (t.Primeiro(); !t.Fim(); t.Proximo()) n += impl_->Aceita() ? 1 : 0;
    impl_->linhas = n;
    // When the query was at its end, the finished walk has already left it there.
    if (onde != 0) t.VaiPara(onde);
  }
  return *impl_->linhas;
}

const std::vector<std::string>& ConsultaLocal::Colunas() const {
  if (!impl_) Fechada();
  return impl_->colunas;
}

Valor ConsultaLocal::Variante(std::string_view coluna) const {
  if (!impl_) Fechada();
  if (impl_->contagem) {
    const std::string& nome = impl_->colunas[0];
    // The alias is matched without regard to ASCII case, so "COUNT" finds the default alias
    // "count".
    bool igual = nome.size() == coluna.size();
    for (std::size_t i = 0; igual && i < nome.size(); ++i) {
      igual = std::toupper(static_cast<unsigned char>(nome[i])) ==
              std::toupper(static_cast<unsigned char>(coluna[i]));
    }
    if (!igual)
      throw Erro(TipoErro::NaoEncontrado, "A consulta não tem a coluna " + std::string(coluna));
    return impl_->fimContagem ? Valor() : Valor::Inteiro(impl_->total);
  }
  if (!impl_->tabela.TemCampo(coluna)) {
    throw Erro(TipoErro::NaoEncontrado, "A consulta não tem a coluna " + std::string(coluna));
  }
  return impl_->tabela.Variante(coluna);
}

std::string ConsultaLocal::Texto(std::string_view coluna) const {
  // In C++17 Variante is evaluated before the argument, so a closed query throws before impl_ is
  // dereferenced.
  return Variante(coluna).ComoTexto(impl_->amb.regiao);
}

std::int64_t ConsultaLocal::Inteiro(std::string_view coluna) const {
  return Variante(coluna).ComoInteiro(impl_->amb.regiao);
}

}  // namespace kv::xbase
