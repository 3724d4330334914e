// The Firebird client library, loaded when the shop-floor database is first
// used instead of being linked: a station that never reaches the shop floor
// (every sales-rep station, a head office without [PNEUS]) runs without the
// library installed, and one that needs it gets a message saying what to
// install instead of a program that does not start.
//
// The library is libfbclient.so.2 (POSIX) or fbclient.dll (Windows), found
// where the system looks for shared libraries; the environment variable
// KV_FBCLIENT names another file (a full path, or a name to search for).
// The declarations stay those of ibase.h: each entry point below has the
// type of the function of the same name there, and is called through the
// table, e.g. ClienteFirebird().isc_attach_database(...).
//
// Thread-safe: the first call loads and resolves, later calls share the
// result. A load that fails is tried again at the next call (the client may
// be installed while the window is open). The library stays loaded until
// the process ends.
#pragma once

#include <ibase.h>

#include <string>

namespace kv::sql {

// Every entry point of the client library the program and its tests call.
#define KV_FUNCOES_FIREBIRD(X)   \
  X(fb_interpret)                \
  X(isc_attach_database)         \
  X(isc_close_blob)              \
  X(isc_commit_retaining)        \
  X(isc_commit_transaction)      \
  X(isc_decode_sql_date)         \
  X(isc_decode_sql_time)         \
  X(isc_decode_timestamp)        \
  X(isc_detach_database)         \
  X(isc_dsql_allocate_statement) \
  X(isc_dsql_describe)           \
  X(isc_dsql_describe_bind)      \
  X(isc_dsql_execute)            \
  X(isc_dsql_execute_immediate)  \
  X(isc_dsql_fetch)              \
  X(isc_dsql_free_statement)     \
  X(isc_dsql_prepare)            \
  X(isc_dsql_sql_info)           \
  X(isc_get_segment)             \
  X(isc_open_blob2)              \
  X(isc_rollback_retaining)      \
  X(isc_rollback_transaction)    \
  X(isc_sqlcode)                 \
  X(isc_start_transaction)       \
  X(isc_vax_integer)

struct FuncoesFirebird {
#define KV_DECLARA_FUNCAO_FIREBIRD(f) decltype(&::f) f = nullptr;
  KV_FUNCOES_FIREBIRD(KV_DECLARA_FUNCAO_FIREBIRD)
#undef KV_DECLARA_FUNCAO_FIREBIRD
};

// KV_FBCLIENT when set and not empty, otherwise the system's name of the
// Firebird 3 client library.
std::string BibliotecaClienteFirebird();

// Loads `biblioteca` and resolves every entry point. Throws
// kv::Erro(Configuracao) naming the library, the reason (or the entry point
// it lacks) and what to install.
FuncoesFirebird CarregaClienteFirebird(const std::string& biblioteca);

// The entry points of BibliotecaClienteFirebird(), loaded once. Throws as
// CarregaClienteFirebird while the library cannot be loaded.
const FuncoesFirebird& ClienteFirebird();

}  // namespace kv::sql
