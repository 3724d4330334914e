// The web connection (UC): one MariaDB Connector/C session with the web
// database shared by the head office and the sales-rep stations. Speaks to
// MySQL 5.7/8 and MariaDB alike.
//
// Database name and user name are both the web database name; the password,
// host, port, optional Unix socket, timeouts and compression are settings
// (compressed by default). Text is UTF-8. Every statement that carries
// values takes them as bound parameters. Errors come back as ErroWeb (a
// kv::Erro(Servidor)) whose text is the server's (or client library's) own
// message, e.g. "Access denied for user ..." or "Table 'x.y' doesn't exist",
// and whose number is the server's error number.
//
// A statement waits for another session's lock at most two thirds of the
// read timeout: a wait that long ends with the server's lock-wait error,
// which the caller may answer by trying again (conflito_web.h), before the
// client would give the connection up as dead.
//
// Opening a query or running a statement while disconnected connects first.
// Disconnecting with a transaction open rolls it back: a run that fails
// after IniciaTransacao leaves nothing behind once the connection closes.
//
// REQUIRES: used from one thread. Queries (ConsultaWeb) and loaders
// (CarregadorWeb) that use this connection must not outlive it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <source_location>
#include <string>
#include <string_view>
#include <vector>

#include "core/erro.h"
#include "core/valor.h"
#include "stores/sql/coluna.h"

struct st_mysql;

namespace kv::sql {

// A failure the web server or the client library reported, with its error
// number (mysql_errno: 1213 a deadlock, 2013 a connection lost, ...).
// Callers that must tell one failure from another go by the number, never
// by the text.
class ErroWeb : public Erro {
 public:
  ErroWeb(unsigned codigo, const std::string& mensagem,
          std::source_location onde = std::source_location::current())
      : Erro(TipoErro::Servidor, mensagem, onde), codigo_(codigo) {}
  unsigned Codigo() const { return codigo_; }

 private:
  unsigned codigo_;
};

struct ConfiguracaoWeb {
  std::string servidor = "localhost";  // reached over TCP (also "localhost") unless a socket is set
  unsigned porta = 3306;
  std::string soquete;               // Unix socket; when set, servidor and porta are not used
  std::string banco;                 // web database name (DADOSSIS.BDWEB_PED), also the user
  std::string senha = "qm7065xd";    // [WEB] SENHA; this default is what installations use
  unsigned tempoLimiteConexao = 10;  // seconds before a silent server counts as down
  // Seconds a read or a write may wait on the server ([WEB] TEMPO_LIMITE):
  // a link that dies mid-run fails the statement instead of hanging it.
  // Long enough for the slowest statement the runs send (a bulk load).
  unsigned tempoLimiteLeitura = 30;
  // Compressed protocol ([WEB] COMPRESSAO): what a rep on a mobile link
  // needs; on a LAN or the same machine it only costs time.
  bool compressao = true;
};

class ConexaoWeb {
 public:
  // `regiao`: the station's regional formats, used to read texts written
  // into date and number columns.
  explicit ConexaoWeb(ConfiguracaoWeb configuracao = {}, Regiao regiao = {});
  ~ConexaoWeb();  // disconnects (rolling back an open transaction)
  ConexaoWeb(const ConexaoWeb&) = delete;
  ConexaoWeb& operator=(const ConexaoWeb&) = delete;

  // New settings take effect at the next connect.
  void Configura(ConfiguracaoWeb configuracao) { configuracao_ = std::move(configuracao); }
  const ConfiguracaoWeb& Configuracao() const { return configuracao_; }
  const Regiao& RegiaoEstacao() const { return regiao_; }

  // Run by Conecta: before (may change the settings through Configura) and
  // after a successful connect. An exception from antesDeConectar cancels
  // the connect; one from depoisDeConectar propagates with the connection
  // left open.
  std::function<void(ConexaoWeb&)> antesDeConectar;
  std::function<void(ConexaoWeb&)> depoisDeConectar;

  void Conecta();     // nothing when already connected
  void Desconecta();  // nothing when not connected
  bool Conectada() const;

  void IniciaTransacao();
  void Confirma();  // commit
  // Rolls back the open transaction (nothing when none). Never throws: when
  // the server cannot be told, the session is closed, which rolls it back.
  void Desfaz();
  bool EmTransacao() const { return emTransacao_; }

  // Names of the database's tables, as the server spells them.
  std::vector<std::string> NomesTabelas();

  // Runs one statement; `parametros` fill its ? marks in order. Returns the
  // number of rows it matched (changed or not).
  std::uint64_t Executa(std::string_view sql, const std::vector<Valor>& parametros = {});

  // Runs a script of fixed text (no values): the lines joined by line
  // breaks, then each statement in it (separated by ';' outside quotes) in
  // turn.
  void ExecutaScript(const std::vector<std::string>& linhas);

  // The columns a SELECT would return, from the server's description of the
  // prepared statement: no row is read, so the cost does not depend on the
  // table's size.
  std::vector<ColunaSql> Colunas(std::string_view sql);

  // For ConsultaWeb and CarregadorWeb. REQUIRES: Conectada().
  st_mysql* Nativa() { return mysql_; }

  // For CarregadorWeb: while set, a LOAD DATA LOCAL INFILE statement reads
  // its rows from `fonte` (which fills up to `maximo` bytes and returns how
  // many, 0 at the end). While not set the connection refuses every file a
  // server asks for, so no server can read the station's files.
  using FonteArquivoLocal = std::function<std::size_t(char* destino, std::size_t maximo)>;
  void DefineFonteArquivoLocal(FonteArquivoLocal fonte) { fonteLocal_ = std::move(fonte); }

 private:
  ConfiguracaoWeb configuracao_;
  Regiao regiao_;
  st_mysql* mysql_ = nullptr;
  bool emTransacao_ = false;
  FonteArquivoLocal fonteLocal_;

  static int ArquivoLocalInicia(void** estado, const char* nome, void* conexao);
  static int ArquivoLocalLe(void* estado, char* destino, unsigned int maximo);
  static void ArquivoLocalFim(void* estado);
  static int ArquivoLocalErro(void* estado, char* mensagem, unsigned int tamanho);
};

}  // namespace kv::sql
