/*
 * Runs one statement as a MariaDB/MySQL prepared statement through the C client API. The
 * constructor prepares it and turns the result metadata into ColunaSql entries, whose limits come
 * from the server's field description. Executa binds each parameter by its own Valor type and
 * executes. If the statement has columns, PreparaResultado then binds result buffers that Busca
 * fills row by row, re-reading any value that overflowed its buffer. Executa must come before
 * Busca, and Linhas and Posiciona work on a result read with Leitura::Armazenada, which the client
 * holds whole.
 */
#include "stores/sql/comando_web.h"

#include <algorithm>
#include <charconv>
#include <cstring>
#include <limits>

#include "core/erro.h"
#include "stores/sql/conexao_web.h"

namespace kv::sql {
namespace {

// DECIMAL without decimals and YEAR read as Inteiro. A field whose character set number is 63 is
// read as Binario.
TipoColuna TipoDe(const MYSQL_FIELD& f) {
  switch (f.type) {
    case MYSQL_TYPE_TINY:
    case MYSQL_TYPE_SHORT:
    case MYSQL_TYPE_LONG:
    case MYSQL_TYPE_INT24:
    case MYSQL_TYPE_LONGLONG:
    case MYSQL_TYPE_YEAR:
      return TipoColuna::Inteiro;
    case MYSQL_TYPE_DECIMAL:
    case MYSQL_TYPE_NEWDECIMAL:
      return f.decimals == 0 ? TipoColuna::Inteiro : TipoColuna::Decimal;
    case MYSQL_TYPE_FLOAT:
    case MYSQL_TYPE_DOUBLE:
      return TipoColuna::Decimal;
    case MYSQL_TYPE_DATE:
    case MYSQL_TYPE_NEWDATE:
      return TipoColuna::Data;
    case MYSQL_TYPE_DATETIME:
    case MYSQL_TYPE_TIMESTAMP:
      return TipoColuna::DataHora;
    case MYSQL_TYPE_TIME:
      return TipoColuna::Hora;
    case MYSQL_TYPE_BIT:
      return TipoColuna::Binario;
    default:
      return f.charsetnr == 63 ? TipoColuna::Binario : TipoColuna::Texto;
  }
}

// The range of an integer type of `bytes` bytes.
void FaixaInteira(LimitesColuna& l, int bytes, bool semSinal) {
  // Three signed bytes give -8388608..8388607, and three unsigned bytes give 0..16777215. Eight
  // unsigned bytes are capped at the int64 maximum because the range is held in int64.
  const int bits = bytes * 8;
  if (semSinal) {
    l.minimo = 0;
    l.maximo =
        bits >= 64 ? std::numeric_limits<std::int64_t>::max() : (std::int64_t{1} << bits) - 1;
  } else {
    l.maximo =
        bits >= 64 ? std::numeric_limits<std::int64_t>::max() : (std::int64_t{1} << (bits - 1)) - 1;
    l.minimo = -l.maximo - 1;
  }
}

// What the column can hold, from the server's description of it.
LimitesColuna LimitesDe(const MYSQL_FIELD& f) {
  LimitesColuna l;
  l.semSinal = (f.flags & UNSIGNED_FLAG) != 0;
  switch (f.type) {
    case MYSQL_TYPE_TINY:
      FaixaInteira(l, 1, l.semSinal);
      break;
    case MYSQL_TYPE_SHORT:
      FaixaInteira(l, 2, l.semSinal);
      break;
    case MYSQL_TYPE_INT24:
      FaixaInteira(l, 3, l.semSinal);
      break;
    case MYSQL_TYPE_LONG:
      FaixaInteira(l, 4, l.semSinal);
      break;
    case MYSQL_TYPE_LONGLONG:
      FaixaInteira(l, 8, l.semSinal);
      break;
    case MYSQL_TYPE_YEAR:
      l.minimo = 0;
      l.maximo = 2155;
      break;
    case MYSQL_TYPE_DECIMAL:
    case MYSQL_TYPE_NEWDECIMAL: {
      // The display length counts the point and the sign besides the digits.
      const unsigned long marcas = (f.decimals > 0 ? 1 : 0) + (l.semSinal ? 0 : 1);
      l.digitos = f.length > marcas ? static_cast<std::uint32_t>(f.length - marcas) : 0;
      l.decimais = f.decimals;
      // Without decimals, the range becomes ±(10^digits - 1), so InteiroQueCabe checks it;
      // DECIMAL(5,0) gives -99999..99999. The 18-digit cap keeps 10^digits inside int64, and wider
      // columns keep the full int64 range.
      if (f.decimals == 0 && l.digitos > 0 && l.digitos <= 18) {
        l.maximo = 1;
        for (std::uint32_t i = 0; i < l.digitos; ++i) l.maximo *= 10;
        --l.maximo;
        l.minimo = l.semSinal ? 0 : -l.maximo;
      } else if (l.semSinal) {
        l.minimo = 0;
      }
      break;
    }
    case MYSQL_TYPE_FLOAT:
      // FLOAT is limited to the float maximum, while DOUBLE keeps the default double maximum.
      l.maiorMagnitude = std::numeric_limits<float>::max();
      break;
    case MYSQL_TYPE_STRING:
    case MYSQL_TYPE_VAR_STRING:
    case MYSQL_TYPE_VARCHAR:
      // The length is in bytes of the result's character set.
      if (f.charsetnr != 63 && (f.flags & (ENUM_FLAG | SET_FLAG)) == 0) {
        const MARIADB_CHARSET_INFO* cs = mariadb_get_charset_by_nr(f.charsetnr);
        const unsigned porCaractere = cs && cs->char_maxlen > 0 ? cs->char_maxlen : 1;
        l.caracteres = static_cast<std::uint32_t>(f.length / porCaractere);
      }
      break;
    default:
      break;
  }
  return l;
}

// DECIMAL results are bound as strings in PreparaResultado and parsed in Busca.
bool EhDecimalTexto(enum_field_types t) {
  return t == MYSQL_TYPE_DECIMAL || t == MYSQL_TYPE_NEWDECIMAL;
}

std::string Dois(unsigned v) { return (v < 10 ? "0" : "") + std::to_string(v); }

}  // namespace

// Both helpers always throw an ErroWeb built from the client's error number and text.
void FalhaMysql(MYSQL* m) { throw ErroWeb(mysql_errno(m), mysql_error(m)); }
void FalhaComando(MYSQL_STMT* s) { throw ErroWeb(mysql_stmt_errno(s), mysql_stmt_error(s)); }

// Wraps an identifier in backticks and doubles any backtick inside it: a`b becomes `a``b`.
std::string Crase(std::string_view id) {
  std::string r = "`";
  for (char c : id) {
    if (c == '`') r += '`';
    r += c;
  }
  return r + "`";
}

// Points `b` at storage inside `p`, so `p` must outlive the execute that reads it. Logical values
// go as 64-bit integers. Milliseconds are split into hours, minutes and seconds, so 45296789 ms
// gives 12:34:56 and the 789 ms are not sent.
void LigaParametro(const Valor& v, ParametroWeb& p, MYSQL_BIND& b) {
  std::memset(&b, 0, sizeof b);
  b.is_null = &p.nulo;
  b.length = &p.tamanho;
  const Regiao r;
  switch (v.TipoValor()) {
    case Valor::Tipo::Nulo:
      p.nulo = 1;
      b.buffer_type = MYSQL_TYPE_NULL;
      return;
    case Valor::Tipo::Inteiro:
    case Valor::Tipo::Logico:
      p.inteiro = v.ComoInteiro(r);
      b.buffer_type = MYSQL_TYPE_LONGLONG;
      b.buffer = &p.inteiro;
      return;
    case Valor::Tipo::Decimal:
      p.real = v.ComoReal(r);
      b.buffer_type = MYSQL_TYPE_DOUBLE;
      b.buffer = &p.real;
      return;
    case Valor::Tipo::Data:
    case Valor::Tipo::DataHora: {
      const DataHora dh = v.ComoDataHora(r);
      p.tempo = {};
      p.tempo.year = static_cast<unsigned>(dh.data.ano);
      p.tempo.month = static_cast<unsigned>(dh.data.mes);
      p.tempo.day = static_cast<unsigned>(dh.data.dia);
      const bool soData = v.TipoValor() == Valor::Tipo::Data;
      if (!soData) {
        p.tempo.hour = static_cast<unsigned>(dh.ms / 3600000);
        p.tempo.minute = static_cast<unsigned>(dh.ms / 60000 % 60);
        p.tempo.second = static_cast<unsigned>(dh.ms / 1000 % 60);
      }
      p.tempo.time_type = soData ? MYSQL_TIMESTAMP_DATE : MYSQL_TIMESTAMP_DATETIME;
      b.buffer_type = soData ? MYSQL_TYPE_DATE : MYSQL_TYPE_DATETIME;
      b.buffer = &p.tempo;
      return;
    }
    case Valor::Tipo::Texto:
      p.texto = v.ComoTexto(r);
      p.tamanho = static_cast<unsigned long>(p.texto.size());
      b.buffer_type = MYSQL_TYPE_STRING;
      b.buffer = p.texto.data();
      b.buffer_length = p.tamanho;
      return;
  }
}

ComandoWeb::ComandoWeb(MYSQL* m, std::string_view sql) {
  stmt_ = mysql_stmt_init(m);
  if (!stmt_) FalhaMysql(m);
  if (mysql_stmt_prepare(stmt_, sql.data(), static_cast<unsigned long>(sql.size())) != 0) {
    // The error is copied out before the close, because its number and text are read from stmt_.
    ErroWeb e(mysql_stmt_errno(stmt_), mysql_stmt_error(stmt_));
    mysql_stmt_close(stmt_);
    throw e;
  }
  MYSQL_RES* meta = mysql_stmt_result_metadata(stmt_);
  // No metadata means the statement returns no rows. colunas_ then stays empty and Executa skips
  // the result binding.
  if (meta) {
    const unsigned n = mysql_num_fields(meta);
    MYSQL_FIELD* campos = mysql_fetch_fields(meta);
    for (unsigned i = 0; i < n; ++i) {
      ColunaSql c;
      c.nome.assign(campos[i].name, campos[i].name_length);
      c.origem.assign(campos[i].org_name, campos[i].org_name_length);
      c.tabela.assign(campos[i].org_table, campos[i].org_table_length);
      c.tipo = TipoDe(campos[i]);
      c.chavePrimaria = (campos[i].flags & PRI_KEY_FLAG) != 0;
      c.limites = LimitesDe(campos[i]);
      colunas_.push_back(std::move(c));
    }
    mysql_free_result(meta);
  }
}

ComandoWeb::~ComandoWeb() { mysql_stmt_close(stmt_); }

void ComandoWeb::Executa(const std::vector<Valor>& parametros, Leitura leitura) {
  const unsigned esperados = mysql_stmt_param_count(stmt_);
  if (parametros.size() != esperados) {
    throw Erro(TipoErro::Uso, "o comando espera " + std::to_string(esperados) +
                                  " parâmetros e recebeu " + std::to_string(parametros.size()));
  }
  // valores and binds hold the parameter data and stay in scope until mysql_stmt_execute returns.
  std::vector<ParametroWeb> valores(parametros.size());
  std::vector<MYSQL_BIND> binds(parametros.size());
  for (size_t i = 0; i < parametros.size(); ++i) LigaParametro(parametros[i], valores[i], binds[i]);
  if (!binds.empty() && mysql_stmt_bind_param(stmt_, binds.data())) FalhaComando(stmt_);
  if (mysql_stmt_execute(stmt_) != 0) FalhaComando(stmt_);
  if (!colunas_.empty()) PreparaResultado(leitura);
}

void ComandoWeb::PreparaResultado(Leitura leitura) {
  const bool armazenada = leitura == Leitura::Armazenada;
  // The attribute makes store_result fill in max_length, and the metadata is read after the store
  // so text buffers can be sized to the longest value.
  if (armazenada) {
    my_bool atualiza = 1;
    mysql_stmt_attr_set(stmt_, STMT_ATTR_UPDATE_MAX_LENGTH, &atualiza);
    if (mysql_stmt_store_result(stmt_) != 0) FalhaComando(stmt_);
  }
  MYSQL_RES* meta = mysql_stmt_result_metadata(stmt_);
  if (!meta) FalhaComando(stmt_);
  MYSQL_FIELD* campos = mysql_fetch_fields(meta);
  const size_t n = colunas_.size();
  celulas_.assign(n, Celula{});
  saida_.assign(n, MYSQL_BIND{});
  for (size_t i = 0; i < n; ++i) {
    MYSQL_BIND& b = saida_[i];
    Celula& c = celulas_[i];
    b.is_null = &c.nulo;
    b.length = &c.tamanho;
    b.error = &c.erro;
    const auto tipo = colunas_[i].tipo;
    // Integer columns other than DECIMAL get a 64-bit buffer, and the unsigned flag tells the
    // client how to fill it. DECIMAL columns fall through to the string branch.
    if (tipo == TipoColuna::Inteiro && !EhDecimalTexto(campos[i].type)) {
      b.buffer_type = MYSQL_TYPE_LONGLONG;
      b.buffer = &c.inteiro;
      b.is_unsigned = (campos[i].flags & UNSIGNED_FLAG) != 0;
    } else if (tipo == TipoColuna::Decimal && !EhDecimalTexto(campos[i].type)) {
      b.buffer_type = MYSQL_TYPE_DOUBLE;
      b.buffer = &c.real;
    } else if (tipo == TipoColuna::Data || tipo == TipoColuna::DataHora ||
               tipo == TipoColuna::Hora) {
      // Dates and date-times both land in a MYSQL_TIME through the DATETIME type.
      b.buffer_type = tipo == TipoColuna::Hora ? MYSQL_TYPE_TIME : MYSQL_TYPE_DATETIME;
      b.buffer = &c.tempo;
    } else {
      // A stored result knows its longest value; a streamed one starts from
      // the declared width, and a longer value (a TEXT column) is read whole
      // by LeTruncadas.
      c.texto.resize(
          (armazenada ? campos[i].max_length : std::min<unsigned long>(campos[i].length, 4096)) +
          1);
      b.buffer_type = MYSQL_TYPE_STRING;
      b.buffer = c.texto.data();
      b.buffer_length = static_cast<unsigned long>(c.texto.size());
    }
  }
  mysql_free_result(meta);
  // The bound pointers lead into celulas_ and c.texto, so neither may move until the next
  // PreparaResultado.
  if (mysql_stmt_bind_result(stmt_, saida_.data())) FalhaComando(stmt_);
}

std::uint64_t ComandoWeb::Afetadas() const {
  const auto n = mysql_stmt_affected_rows(stmt_);
  // The client's all-ones value is reported as 0 rows.
  return n == static_cast<my_ulonglong>(-1) ? 0 : n;
}

std::uint64_t ComandoWeb::Linhas() const { return mysql_stmt_num_rows(stmt_); }

void ComandoWeb::Posiciona(std::uint64_t indice) { mysql_stmt_data_seek(stmt_, indice); }

// Values longer than their buffer: the buffer grows to the value and the
// value is read again; later rows use the larger buffer.
void ComandoWeb::LeTruncadas() {
  // The client sets c.erro when a string value did not fit, and c.tamanho holds its full length.
  // Fetching the column at offset 0 reads it whole into the grown buffer. The result is bound
  // again because the buffer pointers changed.
  for (size_t i = 0; i < celulas_.size(); ++i) {
    Celula& c = celulas_[i];
    if (!c.erro || saida_[i].buffer_type != MYSQL_TYPE_STRING) continue;
    c.texto.resize(c.tamanho + 1);
    saida_[i].buffer = c.texto.data();
    saida_[i].buffer_length = static_cast<unsigned long>(c.texto.size());
    if (mysql_stmt_fetch_column(stmt_, &saida_[i], static_cast<unsigned>(i), 0) != 0)
      FalhaComando(stmt_);
    c.erro = 0;
  }
  if (mysql_stmt_bind_result(stmt_, saida_.data())) FalhaComando(stmt_);
}

bool ComandoWeb::Busca(std::vector<Valor>& linha) {
  const int r = mysql_stmt_fetch(stmt_);
  if (r == MYSQL_NO_DATA) return false;
  // 1 is the client's error result. MYSQL_DATA_TRUNCATED means the row was read but some values
  // overflowed their buffers.
  if (r == 1) FalhaComando(stmt_);
  if (r == MYSQL_DATA_TRUNCATED) LeTruncadas();
  linha.assign(colunas_.size(), Valor());
  for (size_t i = 0; i < colunas_.size(); ++i) {
    const Celula& c = celulas_[i];
    if (c.nulo) continue;
    const MYSQL_BIND& b = saida_[i];
    switch (colunas_[i].tipo) {
      case TipoColuna::Inteiro:
        if (b.buffer_type == MYSQL_TYPE_LONGLONG) {
          linha[i] = Valor::Inteiro(c.inteiro);
        } else {
          // DECIMAL columns without decimals are parsed from the first tamanho bytes of the text
          // buffer, starting from 0.
          long long v = 0;
          std::string_view s(c.texto.data(), c.tamanho);
          std::from_chars(s.data(), s.data() + s.size(), v);
          linha[i] = Valor::Inteiro(v);
        }
        break;
      case TipoColuna::Decimal:
        if (b.buffer_type == MYSQL_TYPE_DOUBLE) {
          linha[i] = Valor::Decimal(c.real);
        } else {
          double v = 0;
          std::from_chars(c.texto.data(), c.texto.data() + c.tamanho, v);
          linha[i] = Valor::Decimal(v);
        }
        break;
      case TipoColuna::Data:
        linha[i] =
            Valor::DeData(Data{static_cast<int>(c.tempo.year), static_cast<int>(c.tempo.month),
                               static_cast<int>(c.tempo.day)});
        break;
      case TipoColuna::DataHora:
        linha[i] = Valor::DeDataHora(
            DataHora{Data{static_cast<int>(c.tempo.year), static_cast<int>(c.tempo.month),
                          static_cast<int>(c.tempo.day)},
                     (c.tempo.hour * 3600LL + c.tempo.minute * 60LL + c.tempo.second) * 1000LL});
        break;
      case TipoColuna::Hora:
        linha[i] = Valor::Texto(Dois(c.tempo.hour) + ":" + Dois(c.tempo.minute) + ":" +
                                Dois(c.tempo.second));
        break;
      default:
        // Text and binary values both become Texto holding exactly tamanho bytes.
        linha[i] = Valor::Texto(std::string(c.texto.data(), c.tamanho));
        break;
    }
  }
  return true;
}

}  // namespace kv::sql
