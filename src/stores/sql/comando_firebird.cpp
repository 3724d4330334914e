/*
 * Runs one SQL statement through the Firebird client library, on a database handle and transaction
 * handle held by pointer. The constructor allocates and prepares the statement and records whether
 * it returns rows. It also binds each output column to buffers the object owns, so Busca can fetch
 * row after row into them and turn each row into Valores. Executa describes and binds the input
 * parameters again on every call, sending each one as canonical text. Any client failure goes
 * through FalhaFirebird, which throws a Servidor Erro carrying the client's messages. The
 * destructor drops the statement.
 */
#include <cstring>
#include <ctime>

#include "core/erro.h"
#include "core/texto.h"
#include "stores/sql/firebird_interno.h"

namespace kv::sql {
namespace {

// This dialect number is passed to every prepare, describe, execute and fetch call.
constexpr unsigned short kDialeto = 3;

// Zero-fills `memoria` with room for at least one variable. The returned pointer aims into the
// vector, so it stays valid only until `memoria` is assigned again.
XSQLDA* Descritor(std::vector<char>& memoria, short n) {
  memoria.assign(XSQLDA_LENGTH(n < 1 ? 1 : n), 0);
  auto* d = reinterpret_cast<XSQLDA*>(memoria.data());
  d->version = SQLDA_VERSION1;
  d->sqln = n < 1 ? 1 : n;
  return d;
}

TipoColuna TipoDe(const XSQLVAR& v) {
  // The low bit of sqltype only marks a nullable column, so it is masked off. Integers with a
  // negative scale are scaled exact numbers and read as Decimal. Blob subtype 1 is read as text
  // and any other blob subtype as binary.
  switch (v.sqltype & ~1) {
    case SQL_SHORT:
    case SQL_LONG:
    case SQL_INT64:
      return v.sqlscale < 0 ? TipoColuna::Decimal : TipoColuna::Inteiro;
    case SQL_FLOAT:
    case SQL_DOUBLE:
    case SQL_D_FLOAT:
      return TipoColuna::Decimal;
    case SQL_TIMESTAMP:
      return TipoColuna::DataHora;
    case SQL_TYPE_DATE:
      return TipoColuna::Data;
    case SQL_TYPE_TIME:
      return TipoColuna::Hora;
    case SQL_BOOLEAN:
      return TipoColuna::Logico;
    case SQL_BLOB:
      return v.sqlsubtype == 1 ? TipoColuna::Texto : TipoColuna::Binario;
    default:
      return TipoColuna::Texto;
  }
}

// Gives the divisor for a scaled integer: scale -2 gives 100. A scale of zero or above gives 1.
double Escala(int escala) {
  double f = 1;
  for (int i = 0; i < -escala; ++i) f *= 10;
  return f;
}

// Pads to two digits, so 7 becomes "07".
std::string Dois(int v) { return (v < 10 ? "0" : "") + std::to_string(v); }

}  // namespace

// Each fb_interpret call writes one message and moves p forward through the status vector.
// Messages are joined by newlines until the call returns 0. With no message, the SQL code is
// reported instead. This function always throws.
void FalhaFirebird(const ISC_STATUS* status) {
  std::string msg;
  char buf[1024];
  const ISC_STATUS* p = status;
  while (ClienteFirebird().fb_interpret(buf, sizeof buf, &p)) {
    if (!msg.empty()) msg += "\n";
    msg += buf;
  }
  if (msg.empty()) {
    msg = "erro do Firebird " + std::to_string(ClienteFirebird().isc_sqlcode(status));
  }
  throw Erro(TipoErro::Servidor, msg);
}

void IniciaTransacaoFirebird(isc_db_handle* banco, isc_tr_handle* transacao) {
  // The transaction parameter block asks for a write transaction that is read committed with
  // record versions and waits on conflicts.
  static const char tpb[] = {isc_tpb_version3,
                             isc_tpb_write,
                             isc_tpb_read_committed,
                             isc_tpb_rec_version,
                             isc_tpb_wait,
                             isc_tpb_lock_timeout,
                             4,
                             10,
                             0,
                             0,
                             0};
  ISC_STATUS_ARRAY st;
  if (ClienteFirebird().isc_start_transaction(st, transacao, 1, banco,
                                              static_cast<unsigned short>(sizeof tpb), tpb)) {
    FalhaFirebird(st);
  }
}

ComandoFirebird::ComandoFirebird(isc_db_handle* banco, isc_tr_handle* transacao,
                                 std::string_view sql)
    : banco_(banco), transacao_(transacao) {
  ISC_STATUS_ARRAY st;
  if (ClienteFirebird().isc_dsql_allocate_statement(st, banco_, &stmt_)) FalhaFirebird(st);
  // Starts with room for 20 output columns. A statement with more columns is described again below
  // with a larger descriptor.
  XSQLDA* out = Descritor(saida_, 20);
  // Length 0: the text is NUL-terminated (a length field of 16 bits would
  // cut long statements).
  const std::string texto(sql);
  // If the prepare fails, the handle is dropped here because the destructor does not run when a
  // constructor throws.
  if (ClienteFirebird().isc_dsql_prepare(st, transacao_, &stmt_, 0, texto.c_str(), kDialeto, out)) {
    ISC_STATUS_ARRAY st2;
    ClienteFirebird().isc_dsql_free_statement(st2, &stmt_, DSQL_drop);
    FalhaFirebird(st);
  }
  // After prepare, sqld holds the real column count. Descritor reallocates saida_, so `out` must
  // take the new pointer before the describe call fills it.
  if (out->sqld > out->sqln) {
    out = Descritor(saida_, out->sqld);
    if (ClienteFirebird().isc_dsql_describe(st, &stmt_, kDialeto, out)) FalhaFirebird(st);
  }
  // The reply holds the item, a 2-byte little-endian length and then the value. That is why the
  // length is read at offset 1 and the value at offset 3.
  char pedido[] = {isc_info_sql_stmt_type};
  char resposta[16];
  if (ClienteFirebird().isc_dsql_sql_info(st, &stmt_, sizeof pedido, pedido, sizeof resposta,
                                          resposta)) {
    FalhaFirebird(st);
  }
  const short tam = static_cast<short>(ClienteFirebird().isc_vax_integer(resposta + 1, 2));
  const long tipo = ClienteFirebird().isc_vax_integer(resposta + 3, tam);
  // Both SELECT and SELECT ... FOR UPDATE count as returning rows.
  select_ = tipo == isc_info_sql_stmt_select || tipo == isc_info_sql_stmt_select_for_upd;

  // Each column gets its own byte buffer and null indicator, and its XSQLVAR points into them, so
  // every fetch writes straight into these vectors. VARYING buffers get 2 extra bytes for the
  // length prefix. sqltype is forced nullable, so the client always sets sqlind. These vectors are
  // not resized later, which keeps the pointers valid.
  dadosSaida_.resize(out->sqld);
  nulosSaida_.assign(out->sqld, 0);
  for (short i = 0; i < out->sqld; ++i) {
    XSQLVAR& v = out->sqlvar[i];
    ColunaSql c;
    c.nome.assign(v.aliasname, v.aliasname_length);
    c.origem.assign(v.sqlname, v.sqlname_length);
    c.tabela.assign(v.relname, v.relname_length);
    c.tipo = TipoDe(v);
    colunas_.push_back(std::move(c));
    const short base = v.sqltype & ~1;
    size_t tamanho = v.sqllen + (base == SQL_VARYING ? 2 : 0);
    dadosSaida_[i].assign(tamanho + 8, 0);
    v.sqldata = dadosSaida_[i].data();
    v.sqlind = &nulosSaida_[i];
    v.sqltype = static_cast<short>(base | 1);
  }
}

ComandoFirebird::~ComandoFirebird() {
  ISC_STATUS_ARRAY st;
  ClienteFirebird().isc_dsql_free_statement(st, &stmt_, DSQL_drop);
}

void ComandoFirebird::Executa(const std::vector<Valor>& parametros, const Regiao& r) {
  ISC_STATUS_ARRAY st;
  // The descriptor is sized from the caller's count. describe_bind then puts the statement's real
  // parameter count in sqld, and any mismatch is refused.
  XSQLDA* in = Descritor(entrada_, static_cast<short>(parametros.size()));
  if (ClienteFirebird().isc_dsql_describe_bind(st, &stmt_, kDialeto, in)) FalhaFirebird(st);
  if (in->sqld != static_cast<short>(parametros.size())) {
    throw Erro(TipoErro::Uso, "o comando espera " + std::to_string(in->sqld) +
                                  " parâmetros e recebeu " + std::to_string(parametros.size()));
  }
  // Every parameter goes as text in its canonical form; the engine converts
  // it to the parameter's type. Texts keep the column's character set.
  std::vector<std::string> textos(parametros.size());
  std::vector<short> nulos(parametros.size(), 0);
  for (short i = 0; i < in->sqld; ++i) {
    XSQLVAR& v = in->sqlvar[i];
    // The column carries only a name and a type, with default limits. ParaColuna therefore checks
    // only that the value reads as the parameter's type. For example, "1,5" for a NUMERIC
    // parameter under a decimal-comma Regiao becomes 1.5 and is sent as "1.5".
    ColunaSql c;
    c.nome = "parâmetro " + std::to_string(i + 1);
    c.tipo = TipoDe(v);
    const Valor valor = ParaColuna(parametros[i], c, r);
    const short base = v.sqltype & ~1;
    const bool texto = base == SQL_TEXT || base == SQL_VARYING;
    nulos[i] = valor.Nulo() ? -1 : 0;
    textos[i] = valor.Nulo() ? std::string() : TextoCanonico(valor);
    // sqllen is a short, so a longer text could not be described. It is refused here instead of
    // being cut by the cast.
    if (textos[i].size() > 32767) {
      throw Erro(TipoErro::Uso, "valor longo demais para o " + c.nome + " (" +
                                    std::to_string(textos[i].size()) + " bytes)");
    }
    // Every parameter is retyped as nullable SQL_TEXT with scale 0. Text parameters keep their
    // sqlsubtype, and all others have it set to 0.
    v.sqltype = SQL_TEXT | 1;
    if (!texto) v.sqlsubtype = 0;
    v.sqlscale = 0;
    v.sqllen = static_cast<short>(textos[i].size());
    // textos and nulos stay alive until isc_dsql_execute returns, which is as long as these
    // pointers are used.
    v.sqldata = textos[i].data();
    v.sqlind = &nulos[i];
  }
  if (ClienteFirebird().isc_dsql_execute(st, transacao_, &stmt_, kDialeto,
                                         in->sqld ? in : nullptr)) {
    FalhaFirebird(st);
  }
}

bool ComandoFirebird::Busca(std::vector<Valor>& linha) {
  ISC_STATUS_ARRAY st;
  // Reuses the descriptor built in the constructor, whose variables already point at dadosSaida_
  // and nulosSaida_.
  auto* out = reinterpret_cast<XSQLDA*>(saida_.data());
  const ISC_STATUS r = ClienteFirebird().isc_dsql_fetch(st, &stmt_, kDialeto, out);
  // A result of 100 is taken as the end of the rows and leaves `linha` untouched. Any other
  // nonzero result throws.
  if (r == 100) return false;
  if (r) FalhaFirebird(st);
  // `linha` is reset to all NULL, so columns with a negative indicator stay NULL.
  linha.assign(colunas_.size(), Valor());
  for (short i = 0; i < out->sqld; ++i) {
    const XSQLVAR& v = out->sqlvar[i];
    if (*v.sqlind < 0) continue;
    const char* d = v.sqldata;
    switch (v.sqltype & ~1) {
      case SQL_TEXT:
        // CHAR values come padded with blanks to sqllen, and the trailing blanks are dropped.
        linha[i] = Valor::Texto(std::string(SemBrancosDireita(std::string_view(d, v.sqllen))));
        break;
      case SQL_VARYING: {
        short n;
        // A VARYING value starts with a 2-byte length, followed by that many bytes.
        std::memcpy(&n, d, 2);
        linha[i] = Valor::Texto(std::string(d + 2, n));
        break;
      }
      case SQL_SHORT:
      case SQL_LONG:
      case SQL_INT64: {
        long long n = 0;
        if ((v.sqltype & ~1) == SQL_SHORT) {
          short s;
          std::memcpy(&s, d, 2);
          n = s;
        } else if ((v.sqltype & ~1) == SQL_LONG) {
          ISC_LONG s;
          std::memcpy(&s, d, 4);
          n = s;
        } else {
          ISC_INT64 s;
          std::memcpy(&s, d, 8);
          n = s;
        }
        // Scaled integers are divided by Escala. With scale -2, a stored 12345 reads as 123.45.
        linha[i] = v.sqlscale < 0 ? Valor::Decimal(static_cast<double>(n) / Escala(v.sqlscale))
                                  : Valor::Inteiro(n);
        break;
      }
      case SQL_FLOAT: {
        float f;
        std::memcpy(&f, d, 4);
        linha[i] = Valor::Decimal(f);
        break;
      }
      case SQL_DOUBLE:
      case SQL_D_FLOAT: {
        double f;
        std::memcpy(&f, d, 8);
        linha[i] = Valor::Decimal(f);
        break;
      }
      case SQL_TIMESTAMP: {
        ISC_TIMESTAMP ts;
        std::memcpy(&ts, d, sizeof ts);
        std::tm t{};
        ClienteFirebird().isc_decode_timestamp(&ts, &t);
        // Decoding into tm stops at seconds. The time counts ten-thousandths of a second, so %
        // 10000 keeps the fraction and / 10 turns it into milliseconds: a remainder of 4567 gives
        // 456 ms.
        const std::int64_t ms = (t.tm_hour * 3600LL + t.tm_min * 60LL + t.tm_sec) * 1000LL +
                                (ts.timestamp_time % 10000) / 10;
        // tm counts years from 1900 and months from 0.
        linha[i] = Valor::DeDataHora(DataHora{Data{t.tm_year + 1900, t.tm_mon + 1, t.tm_mday}, ms});
        break;
      }
      case SQL_TYPE_DATE: {
        ISC_DATE dt;
        std::memcpy(&dt, d, sizeof dt);
        std::tm t{};
        ClienteFirebird().isc_decode_sql_date(&dt, &t);
        linha[i] = Valor::DeData(Data{t.tm_year + 1900, t.tm_mon + 1, t.tm_mday});
        break;
      }
      case SQL_TYPE_TIME: {
        ISC_TIME tm;
        std::memcpy(&tm, d, sizeof tm);
        std::tm t{};
        ClienteFirebird().isc_decode_sql_time(&tm, &t);
        // A TIME value becomes "HH:MM:SS" text, and any fraction of a second is dropped.
        linha[i] = Valor::Texto(Dois(t.tm_hour) + ":" + Dois(t.tm_min) + ":" + Dois(t.tm_sec));
        break;
      }
      case SQL_BOOLEAN:
        linha[i] = Valor::Logico(*d != 0);
        break;
      // The column holds a blob id, and the contents are read in 8192-byte segments. isc_segment
      // marks a partial segment and reading goes on. Any other nonzero status stops the loop. Text
      // and binary blobs both come back as Texto.
      case SQL_BLOB: {
        ISC_QUAD id;
        std::memcpy(&id, d, sizeof id);
        isc_blob_handle blob = 0;
        if (ClienteFirebird().isc_open_blob2(st, banco_, transacao_, &blob, &id, 0, nullptr)) {
          FalhaFirebird(st);
        }
        std::string conteudo;
        char buf[8192];
        unsigned short lidos = 0;
        for (;;) {
          const ISC_STATUS s =
              ClienteFirebird().isc_get_segment(st, &blob, &lidos, sizeof buf, buf);
          if (s != 0 && s != isc_segment) break;
          conteudo.append(buf, lidos);
        }
        // Only isc_segstr_eof counts as a normal end. The blob is closed before any throw so its
        // handle is released either way.
        const bool fim = st[1] == isc_segstr_eof;
        ISC_STATUS_ARRAY st2;
        ClienteFirebird().isc_close_blob(st2, &blob);
        if (!fim) FalhaFirebird(st);
        linha[i] = Valor::Texto(std::move(conteudo));
        break;
      }
      default:
        throw Erro(TipoErro::Uso, "tipo de coluna do Firebird não tratado: " + colunas_[i].nome);
    }
  }
  return true;
}

// Returns the total of the insert, update and delete counts from the statement's record info.
// Select counts are not added, and a reply that does not start with the records item gives 0.
std::uint64_t ComandoFirebird::Afetadas() {
  ISC_STATUS_ARRAY st;
  char pedido[] = {isc_info_sql_records};
  char resposta[64];
  if (ClienteFirebird().isc_dsql_sql_info(st, &stmt_, sizeof pedido, pedido, sizeof resposta,
                                          resposta)) {
    FalhaFirebird(st);
  }
  if (resposta[0] != isc_info_sql_records) return 0;
  std::uint64_t total = 0;
  // Skips the item byte and its 2-byte length. Sub-items follow, each with an item byte, a 2-byte
  // length and a value, until isc_info_end.
  const char* p = resposta + 3;
  while (*p != isc_info_end) {
    const char item = *p++;
    const short tam = static_cast<short>(ClienteFirebird().isc_vax_integer(p, 2));
    p += 2;
    const long n = ClienteFirebird().isc_vax_integer(p, tam);
    p += tam;
    if (item == isc_info_req_update_count || item == isc_info_req_delete_count ||
        item == isc_info_req_insert_count) {
      total += static_cast<std::uint64_t>(n);
    }
  }
  return total;
}

}  // namespace kv::sql
