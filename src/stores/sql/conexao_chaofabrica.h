// The shop-floor connection (UC_CF): a Firebird 3 database of another
// system, reached through the Firebird client library. The database text is
// set before each connect: a plain local path opens the file through the
// embedded engine; "host:path" goes through a Firebird server.
// The client library is loaded at the first connect (cliente_firebird.h):
// without it, Conecta throws the loader's message saying what to install.
//
// Transactions: IniciaTransacao starts the one transaction the runs use;
// ConfirmaRetendo / DesfazRetendo commit or roll back and keep it open
// (Firebird's commit and rollback retaining); Confirma and Desfaz end it.
// Statements run while no transaction is open get one of their own,
// committed when the statement (or the query's cursor) is done.
// Disconnecting with the transaction open rolls it back.
//
// Values are bound parameters. Those written into date and number columns
// are read with the station's Regiao, like the web connection's (see
// coluna.h). Errors come back as kv::Erro(Servidor) with the engine's
// message (e.g. "Table unknown OP_X", "I/O error during open ...").
//
// REQUIRES: used from one thread; queries and tables on the connection do
// not outlive it.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "core/valor.h"
#include "stores/sql/coluna.h"

namespace kv::sql {

class ConsultaChaoFabrica;

struct ConfiguracaoChaoFabrica {
  std::string banco;  // [PNEUS] DB_CHAOFABRICA
  std::string usuario = "SYSDBA";
  std::string senha;                 // [PNEUS] SENHA_CF
  unsigned tempoLimiteConexao = 10;  // seconds, for a server that does not answer
};

class ConexaoChaoFabrica {
 public:
  explicit ConexaoChaoFabrica(ConfiguracaoChaoFabrica configuracao = {}, Regiao regiao = {});
  ~ConexaoChaoFabrica();
  ConexaoChaoFabrica(const ConexaoChaoFabrica&) = delete;
  ConexaoChaoFabrica& operator=(const ConexaoChaoFabrica&) = delete;

  void Configura(ConfiguracaoChaoFabrica configuracao) { configuracao_ = std::move(configuracao); }
  void Banco(std::string banco) {
    configuracao_.banco = std::move(banco);
  }  // takes effect at the next connect
  const ConfiguracaoChaoFabrica& Configuracao() const { return configuracao_; }
  const Regiao& RegiaoEstacao() const { return regiao_; }

  std::function<void(ConexaoChaoFabrica&)> antesDeConectar;

  void Conecta();     // nothing when already connected
  void Desconecta();  // closes open queries, rolls back the transaction
  bool Conectada() const;

  void IniciaTransacao();
  void ConfirmaRetendo();
  void DesfazRetendo();
  void Confirma();
  void Desfaz();
  bool EmTransacao() const;

  // Runs one statement; returns the rows it inserted, changed or deleted.
  std::uint64_t Executa(std::string_view sql, const std::vector<Valor>& parametros = {});

  // For the queries of this library (handles of the client library).
  struct Estado;
  Estado& Interno() { return *estado_; }
  void Registra(ConsultaChaoFabrica* c) { consultas_.insert(c); }
  void Esquece(ConsultaChaoFabrica* c) { consultas_.erase(c); }

 private:
  ConfiguracaoChaoFabrica configuracao_;
  Regiao regiao_;
  std::unique_ptr<Estado> estado_;
  std::set<ConsultaChaoFabrica*> consultas_;
};

}  // namespace kv::sql
