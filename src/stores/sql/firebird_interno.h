// Firebird client library details shared by the shop-floor connection, its
// queries and tables (internal to kvsql).
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "core/valor.h"
#include "stores/sql/cliente_firebird.h"
#include "stores/sql/coluna.h"
#include "stores/sql/conexao_chaofabrica.h"

namespace kv::sql {

struct ConexaoChaoFabrica::Estado {
  isc_db_handle banco = 0;
  isc_tr_handle transacao = 0;
};

struct TransacaoFirebird {
  isc_tr_handle h = 0;
};

// Throws kv::Erro(Servidor) with the engine's message held in `status`.
[[noreturn]] void FalhaFirebird(const ISC_STATUS* status);

// Starts a transaction: read committed, waits at most 10 s for a lock, so
// a row held by another program gives an error rather than a frozen window.
void IniciaTransacaoFirebird(isc_db_handle* banco, isc_tr_handle* transacao);

// A prepared statement with its input and output descriptions.
class ComandoFirebird {
 public:
  ComandoFirebird(isc_db_handle* banco, isc_tr_handle* transacao, std::string_view sql);
  ~ComandoFirebird();
  ComandoFirebird(const ComandoFirebird&) = delete;
  ComandoFirebird& operator=(const ComandoFirebird&) = delete;

  const std::vector<ColunaSql>& Colunas() const { return colunas_; }
  bool EhSelect() const { return select_; }

  // Binds `parametros` (read with `r` for the parameters' types), executes;
  // a SELECT leaves its cursor open for Busca.
  void Executa(const std::vector<Valor>& parametros, const Regiao& r);
  bool Busca(std::vector<Valor>& linha);  // false past the last row
  std::uint64_t Afetadas();

 private:
  struct Saida;
  isc_db_handle* banco_;
  isc_tr_handle* transacao_;
  isc_stmt_handle stmt_ = 0;
  bool select_ = false;
  std::vector<char> entrada_, saida_;  // XSQLDA memory
  std::vector<std::vector<char>> dadosSaida_;
  std::vector<short> nulosSaida_;
  std::vector<ColunaSql> colunas_;
};

}  // namespace kv::sql
