#include "stores/sql/conexao_web.h"

#include <errmsg.h>
#include <mysql.h>

#include <algorithm>
#include <cstdio>
#include <string>

#include "core/erro.h"
#include "stores/sql/comando_web.h"

namespace kv::sql {

ConexaoWeb::ConexaoWeb(ConfiguracaoWeb configuracao, Regiao regiao)
    : configuracao_(std::move(configuracao)), regiao_(std::move(regiao)) {}

ConexaoWeb::~ConexaoWeb() { Desconecta(); }

bool ConexaoWeb::Conectada() const { return mysql_ != nullptr; }

void ConexaoWeb::Conecta() {
  if (mysql_) return;
  if (antesDeConectar) antesDeConectar(*this);
  const auto& c = configuracao_;
  MYSQL* m = mysql_init(nullptr);
  if (!m) throw Erro(TipoErro::Servidor, "sem memória para a conexão com o banco web");
  const unsigned tempo = c.tempoLimiteConexao;
  const unsigned leitura = c.tempoLimiteLeitura;
  const my_bool sim = 1;
  const unsigned infile = 1;
  mysql_options(m, MYSQL_OPT_CONNECT_TIMEOUT, &tempo);
  mysql_options(m, MYSQL_OPT_READ_TIMEOUT, &leitura);
  mysql_options(m, MYSQL_OPT_WRITE_TIMEOUT, &leitura);
  if (c.compressao) mysql_options(m, MYSQL_OPT_COMPRESS, nullptr);
  mysql_options(m, MYSQL_SET_CHARSET_NAME, "utf8mb4");
  mysql_options(m, MYSQL_OPT_LOCAL_INFILE, &infile);
  mysql_options(m, MYSQL_REPORT_DATA_TRUNCATION, &sim);
  // Waits for row locks (InnoDB) and for the metadata locks of DDL alike.
  const std::string espera = std::to_string(std::max(1u, leitura * 2 / 3));
  const std::string esperaBloqueio =
      "SET SESSION innodb_lock_wait_timeout=" + espera + ", lock_wait_timeout=" + espera;
  mysql_options(m, MYSQL_INIT_COMMAND, esperaBloqueio.c_str());
  // Affected rows count the rows a statement matched, so an UPDATE that
  // writes the values a row already holds still reports that it found it.
  const unsigned long flags = CLIENT_FOUND_ROWS;
  const char* soquete = c.soquete.empty() ? nullptr : c.soquete.c_str();
  const char* servidor = soquete ? "localhost" : c.servidor.c_str();
  // The client library takes the host "localhost" for its default local
  // socket and ignores the port; without a socket of our own the settings
  // name a TCP server, whatever its host.
  const unsigned tcp = MYSQL_PROTOCOL_TCP;
  if (!soquete) mysql_options(m, MYSQL_OPT_PROTOCOL, &tcp);
  if (!mysql_real_connect(m, servidor, c.banco.c_str(), c.senha.c_str(), c.banco.c_str(),
                          soquete ? 0 : c.porta, soquete, flags)) {
    ErroWeb e(mysql_errno(m), mysql_error(m));
    mysql_close(m);
    throw e;
  }
  mysql_set_local_infile_handler(m, ArquivoLocalInicia, ArquivoLocalLe, ArquivoLocalFim,
                                 ArquivoLocalErro, this);
  mysql_ = m;
  emTransacao_ = false;
  if (depoisDeConectar) depoisDeConectar(*this);
}

int ConexaoWeb::ArquivoLocalInicia(void** estado, const char*, void* conexao) {
  *estado = conexao;
  return static_cast<ConexaoWeb*>(conexao)->fonteLocal_ ? 0 : 1;
}

int ConexaoWeb::ArquivoLocalLe(void* estado, char* destino, unsigned int maximo) {
  auto* c = static_cast<ConexaoWeb*>(estado);
  try {
    return static_cast<int>(c->fonteLocal_(destino, maximo));
  } catch (const std::exception& e) {
    RegistroExcecoes::Registra(e, "carga LOAD DATA LOCAL");
    return -1;
  }
}

void ConexaoWeb::ArquivoLocalFim(void*) {}

int ConexaoWeb::ArquivoLocalErro(void* estado, char* mensagem, unsigned int tamanho) {
  auto* c = static_cast<ConexaoWeb*>(estado);
  std::snprintf(mensagem, tamanho, "%s",
                c->fonteLocal_ ? "falha ao gerar os dados da carga"
                               : "arquivo local não solicitado pelo programa");
  return CR_UNKNOWN_ERROR;
}

void ConexaoWeb::Desconecta() {
  if (!mysql_) return;
  // Closing the session rolls back an open transaction on the server; the
  // explicit ROLLBACK only makes it happen before the close returns. Its
  // failure (a connection already lost) leaves the same outcome.
  if (emTransacao_) mysql_rollback(mysql_);
  mysql_close(mysql_);
  mysql_ = nullptr;
  emTransacao_ = false;
}

void ConexaoWeb::IniciaTransacao() {
  Conecta();
  if (mysql_query(mysql_, "START TRANSACTION") != 0) FalhaMysql(mysql_);
  emTransacao_ = true;
}

void ConexaoWeb::Confirma() {
  if (!mysql_) throw Erro(TipoErro::Uso, "confirmação sem conexão com o banco web");
  if (mysql_commit(mysql_) != 0) FalhaMysql(mysql_);
  emTransacao_ = false;
}

void ConexaoWeb::Desfaz() {
  if (!mysql_ || !emTransacao_) return;
  if (mysql_rollback(mysql_) != 0) {
    Desconecta();
    return;
  }
  emTransacao_ = false;
}

std::vector<std::string> ConexaoWeb::NomesTabelas() {
  Conecta();
  if (mysql_query(mysql_, "SHOW TABLES") != 0) FalhaMysql(mysql_);
  MYSQL_RES* r = mysql_store_result(mysql_);
  if (!r) FalhaMysql(mysql_);
  std::vector<std::string> nomes;
  while (MYSQL_ROW linha = mysql_fetch_row(r)) {
    const unsigned long* tamanhos = mysql_fetch_lengths(r);
    nomes.emplace_back(linha[0], tamanhos[0]);
  }
  mysql_free_result(r);
  return nomes;
}

std::uint64_t ConexaoWeb::Executa(std::string_view sql, const std::vector<Valor>& parametros) {
  Conecta();
  if (parametros.empty()) {
    if (mysql_real_query(mysql_, sql.data(), static_cast<unsigned long>(sql.size())) != 0) {
      FalhaMysql(mysql_);
    }
    // A statement that returned rows: read and drop them.
    if (MYSQL_RES* r = mysql_store_result(mysql_)) {
      const auto n = mysql_num_rows(r);
      mysql_free_result(r);
      return n;
    }
    if (mysql_field_count(mysql_) != 0) FalhaMysql(mysql_);
    return mysql_affected_rows(mysql_);
  }
  ComandoWeb comando(mysql_, sql);
  comando.Executa(parametros);
  return comando.Colunas().empty() ? comando.Afetadas() : comando.Linhas();
}

void ConexaoWeb::ExecutaScript(const std::vector<std::string>& linhas) {
  std::string texto;
  for (const auto& l : linhas) texto += l + "\n";
  std::string comando;
  char aspa = 0;
  for (size_t i = 0; i <= texto.size(); ++i) {
    const char c = i < texto.size() ? texto[i] : ';';
    if (aspa) {
      if (c == '\\' && i + 1 < texto.size()) {
        comando += c;
        comando += texto[++i];
        continue;
      }
      if (c == aspa) aspa = 0;
    } else if (c == '\'' || c == '"' || c == '`') {
      aspa = c;
    } else if (c == ';') {
      if (comando.find_first_not_of(" \t\r\n") != std::string::npos) Executa(comando);
      comando.clear();
      continue;
    }
    comando += c;
  }
  // An unclosed quote: the server reports the broken statement.
  if (comando.find_first_not_of(" \t\r\n;") != std::string::npos) Executa(comando);
}

std::vector<ColunaSql> ConexaoWeb::Colunas(std::string_view sql) {
  Conecta();
  ComandoWeb comando(mysql_, sql);
  return comando.Colunas();
}

}  // namespace kv::sql
