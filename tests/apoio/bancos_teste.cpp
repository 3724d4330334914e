/*
 * Test support for the SQL stores. It finds the private MariaDB server through
 * KV_TESTE_MARIADB_SOQUETE and, as root, creates throwaway databases and users with random names,
 * dropping them in destructors. It starts, suspends, resumes and stops a private MariaDB server
 * through the servidores-teste script. It also creates Firebird databases and loads a schema
 * script into them one statement at a time. SoqueteDosTestes changes the variable for as long as
 * it lives, and every later Soquete() call follows that change.
 */
#include "apoio/bancos_teste.h"

#include <mysql.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <stdexcept>
#include <thread>

#include "stores/sql/cliente_firebird.h"
#include "stores/sql/conexao_chaofabrica.h"
#include "stores/sql/consulta_chaofabrica.h"

namespace kv::teste {
namespace {

// The variable is read again on every call, so it follows SoqueteDosTestes. When it is unset or
// empty this throws with instructions instead of trying to connect.
std::string Soquete() {
  const char* s = std::getenv("KV_TESTE_MARIADB_SOQUETE");
  if (!s || !*s) {
    throw std::runtime_error(
        "KV_TESTE_MARIADB_SOQUETE não definido: rode pelo ctest ou com "
        "scripts/servidores-teste start DIR");
  }
  return s;
}

// Gives "kvt_" plus 16 random hex digits, 20 characters in all. The result is a valid unquoted
// identifier and serves as both the database name and the user name.
std::string NomeAleatorio() {
  std::random_device rd;
  std::mt19937_64 g(rd());
  static const char kHex[] = "0123456789abcdef";
  std::string nome = "kvt_";
  for (int i = 0; i < 16; ++i) nome += kHex[g() % 16];
  return nome;
}

// A root session on the private server (several statements per call).
class SessaoRoot {
 public:
  // The default argument is evaluated at each construction, so the socket in the environment at
  // that moment picks the server. The session connects as root with an empty password and no
  // database when `banco` is empty. Multi-statement mode lets Roda send a whole script in one
  // call.
  explicit SessaoRoot(const std::string& banco = {}, const std::string& soquete = Soquete()) {
    m_ = mysql_init(nullptr);
    if (!mysql_real_connect(m_, "localhost", "root", "", banco.empty() ? nullptr : banco.c_str(), 0,
                            soquete.c_str(), CLIENT_MULTI_STATEMENTS)) {
      Falha("conexão root");
    }
    mysql_set_character_set(m_, "utf8mb4");
  }
  ~SessaoRoot() { mysql_close(m_); }

  // Runs every statement; returns the rows of the last result set.
  std::vector<std::vector<std::optional<std::string>>> Roda(std::string_view sql) {
    // Each result set replaces `linhas`, so only the last one's rows come back. For example,
    // "CREATE ...; SELECT 1" returns one row holding "1".
    if (mysql_real_query(m_, sql.data(), static_cast<unsigned long>(sql.size()))) Falha(sql);
    std::vector<std::vector<std::optional<std::string>>> linhas;
    for (;;) {
      if (MYSQL_RES* r = mysql_store_result(m_)) {
        linhas.clear();
        const unsigned n = mysql_num_fields(r);
        while (MYSQL_ROW row = mysql_fetch_row(r)) {
          const unsigned long* tam = mysql_fetch_lengths(r);
          std::vector<std::optional<std::string>> linha;
          for (unsigned i = 0; i < n; ++i) {
            // NULL columns become nullopt. The reported lengths keep embedded zero bytes in the
            // text.
            if (row[i])
              linha.emplace_back(std::string(row[i], tam[i]));
            else
              linha.emplace_back(std::nullopt);
          }
          linhas.push_back(std::move(linha));
        }
        mysql_free_result(r);
      } else if (mysql_field_count(m_) != 0) {
        Falha(sql);
      }
      // mysql_next_result returns 0 when there is another result, -1 when there are no more, and a
      // positive value on error.
      const int prox = mysql_next_result(m_);
      if (prox > 0) Falha(sql);
      if (prox < 0) break;
    }
    return linhas;
  }

 private:
  // The message quotes at most the first 200 characters of the SQL.
  [[noreturn]] void Falha(std::string_view oque) {
    throw std::runtime_error("MariaDB de teste (" + std::string(oque.substr(0, 200)) +
                             "): " + mysql_error(m_));
  }
  MYSQL* m_;
};

std::string LeArquivo(const std::filesystem::path& p) {
  std::ifstream f(p, std::ios::binary);
  if (!f) throw std::runtime_error("não abriu " + p.string());
  std::stringstream s;
  s << f.rdbuf();
  return s.str();
}

// fb_interpret advances `p` through the status vector, so each message in it is appended in turn.
[[noreturn]] void FalhaFb(const ISC_STATUS* st, const std::string& oque) {
  char buf[512];
  std::string msg;
  const ISC_STATUS* p = st;
  while (sql::ClienteFirebird().fb_interpret(buf, sizeof buf, &p)) msg += std::string(buf) + " ";
  throw std::runtime_error("Firebird de teste (" + oque + "): " + msg);
}

}  // namespace

// Binding to port 0 on loopback lets the system pick a free port, which getsockname then reads
// back. Tests use the result as a port that refuses connections.
unsigned PortaSemServidor() {
  const int s = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t n = sizeof a;
  if (s < 0 || bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 ||
      getsockname(s, reinterpret_cast<sockaddr*>(&a), &n) != 0) {
    throw std::runtime_error("sem porta livre para o teste");
  }
  close(s);  // nothing listens on it from here on
  return ntohs(a.sin_port);
}

// The start script writes this `porta` file in the same folder as the socket.
unsigned PortaTcpServidor() {
  // The start script writes it beside the socket.
  std::ifstream in(std::filesystem::path(Soquete()).parent_path() / "porta");
  unsigned porta = 0;
  if (!(in >> porta)) throw std::runtime_error("porta TCP do MariaDB de teste não encontrada");
  return porta;
}

std::filesystem::path EsquemaWeb() { return std::filesystem::path(KV_SQL_DIR) / "web.sql"; }
std::filesystem::path EsquemaChaoFabrica() {
  return std::filesystem::path(KV_SQL_DIR) / "chaofabrica.sql";
}

// Everything from "--" to the end of a line is cut off, and the text is split at every ';'.
// Whitespace-only pieces and any text after the last ';' are dropped. For example, "A;\n-- x\nB;"
// gives "A" and "\n\nB".
std::vector<std::string> ComandosDoScript(const std::filesystem::path& arquivo) {
  std::istringstream texto(LeArquivo(arquivo));
  std::string linha, atual;
  std::vector<std::string> comandos;
  while (std::getline(texto, linha)) {
    if (const auto c = linha.find("--"); c != std::string::npos) linha.erase(c);
    atual += linha + "\n";
    size_t p;
    while ((p = atual.find(';')) != std::string::npos) {
      std::string cmd = atual.substr(0, p);
      atual.erase(0, p + 1);
      if (cmd.find_first_not_of(" \t\r\n") != std::string::npos) comandos.push_back(cmd);
    }
  }
  return comandos;
}

// Keeps the previous value, if any, so the destructor can restore it or unset the variable.
SoqueteDosTestes::SoqueteDosTestes(const std::filesystem::path& soquete) {
  if (const char* s = std::getenv("KV_TESTE_MARIADB_SOQUETE")) anterior_ = s;
  setenv("KV_TESTE_MARIADB_SOQUETE", soquete.c_str(), 1);
}

SoqueteDosTestes::~SoqueteDosTestes() {
  if (anterior_)
    setenv("KV_TESTE_MARIADB_SOQUETE", anterior_->c_str(), 1);
  else
    unsetenv("KV_TESTE_MARIADB_SOQUETE");
}

void RodaScriptServidores(const std::string& comando) {
  const std::string cmd = std::string(KV_SCRIPTS_DIR) + "/" + comando;
  if (std::system(cmd.c_str()) != 0) throw std::runtime_error("falhou: " + cmd);
}

// The server lives in pasta_. soquete_ is set to mariadb/s.sock only after the start script
// succeeds.
ServidorMariaDbPrivado::ServidorMariaDbPrivado(const std::string& opcoes) {
  RodaScriptServidores("servidores-teste start '" + pasta_.Texto() + "' " + opcoes);
  soquete_.emplace(pasta_.Caminho() / "mariadb" / "s.sock");
}

// Reads the pid from mariadb/pid and signals it. It throws when the pid is missing or not
// positive, or when kill fails. On Windows it does nothing and returns 0.
long ServidorMariaDbPrivado::Sinaliza(int sinal) {
#ifdef _WIN32
  (void)sinal;
  return 0;
#else
  std::ifstream arquivo(pasta_.Caminho() / "mariadb" / "pid");
  long pid = 0;
  if (!(arquivo >> pid) || pid <= 0 || ::kill(static_cast<pid_t>(pid), sinal) != 0) {
    throw std::runtime_error("não sinalizou o MariaDB privado");
  }
  return pid;
#endif
}

namespace {

// True once every thread of the process is stopped ('T' in /proc).
bool ProcessoParado(long pid) {
  // The state letter comes two characters after the last ')' of each task's stat line, hence
  // rfind. An unreadable task directory sets `erro` and yields false.
  std::error_code erro;
  for (const auto& tarefa :
       std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/task", erro)) {
    std::ifstream stat(tarefa.path() / "stat");
    std::string linha;
    std::getline(stat, linha);
    const auto fim = linha.rfind(')');
    if (fim == std::string::npos || fim + 2 >= linha.size() || linha[fim + 2] != 'T') return false;
  }
  return !erro;
}

}  // namespace

void ServidorMariaDbPrivado::Suspende() {
#ifndef _WIN32
  // suspenso_ is set before the wait so Retoma and the destructor send SIGCONT even if the wait
  // times out.
  const long pid = Sinaliza(SIGSTOP);
  suspenso_ = true;
  // kill() returns before the server has stopped: a statement sent in
  // between would still be answered.
  for (int i = 0; i < 500 && !ProcessoParado(pid); ++i) ::usleep(10'000);
#endif
}

void ServidorMariaDbPrivado::Retoma() {
#ifndef _WIN32
  // SIGCONT is sent only after a Suspende.
  if (suspenso_) Sinaliza(SIGCONT);
  suspenso_ = false;
#endif
}

ServidorMariaDbPrivado::~ServidorMariaDbPrivado() {
  // The server is resumed first so the stop script does not meet a stopped process. Errors are
  // printed rather than thrown, since this is a destructor.
  Retoma();
  soquete_.reset();
  try {
    RodaScriptServidores("servidores-teste stop '" + pasta_.Texto() + "'");
  } catch (const std::exception& e) {
    std::fprintf(stderr, "%s\n", e.what());
  }
}

// A user is created for both 'localhost' (socket) and '%' (TCP), all in one multi-statement call.
// Esquema::Vazio loads nothing. Any other value loads web.sql, and Cluster also loads
// web-cluster.sql from the same folder.
BancoWebTeste::BancoWebTeste(Esquema esquema, std::string senha)
    : nome_(NomeAleatorio()), senha_(std::move(senha)) {
  SessaoRoot root;
  std::string s = "CREATE DATABASE " + nome_ + " CHARACTER SET utf8mb4;";
  for (const char* host : {"localhost", "%"}) {
    const std::string u = "'" + nome_ + "'@'" + host + "'";
    // The password is the tests' own, without quotes.
    s += "CREATE USER " + u + " IDENTIFIED BY '" + senha_ + "';";
    s += "GRANT ALL ON " + nome_ + ".* TO " + u + ";";
  }
  root.Roda(s);
  if (esquema != Esquema::Vazio) Administra(LeArquivo(EsquemaWeb()));
  if (esquema == Esquema::Cluster)
    Administra(LeArquivo(EsquemaWeb().replace_filename("web-cluster.sql")));
}

BancoWebTeste::~BancoWebTeste() {
  try {
    SessaoRoot root;
    // IF EXISTS lets cleanup go through even when the constructor stopped partway.
    root.Roda("DROP DATABASE IF EXISTS " + nome_ + "; DROP USER IF EXISTS '" + nome_ +
              "'@'localhost', '" + nome_ + "'@'%'");
  } catch (const std::exception& e) {
    std::fprintf(stderr, "%s\n", e.what());
  }
}

// The socket is read when this is called, so the configuration follows the environment at that
// moment.
sql::ConfiguracaoWeb BancoWebTeste::Configuracao() const {
  sql::ConfiguracaoWeb c;
  c.soquete = Soquete();
  c.banco = nome_;
  c.senha = senha_;
  c.tempoLimiteConexao = 5;
  return c;
}

void BancoWebTeste::Administra(std::string_view sql) {
  SessaoRoot root(nome_);
  root.Roda(sql);
}

std::vector<std::vector<std::optional<std::string>>> BancoWebTeste::Linhas(std::string_view sql) {
  SessaoRoot root(nome_);
  return root.Roda(sql);
}

std::vector<std::vector<std::optional<std::string>>> BancoWebTeste::LinhasNoServidor(
    const std::string& soquete, std::string_view sql) const {
  SessaoRoot root(nome_, soquete);
  return root.Roda(sql);
}

// Returns the first column of the first row of the last result set. It returns nullopt when there
// are no rows or when that value is NULL.
std::optional<std::string> BancoWebTeste::Valor(std::string_view sql) {
  auto linhas = Linhas(sql);
  if (linhas.empty() || linhas[0].empty()) return std::nullopt;
  return linhas[0][0];
}

// Counts transactions in LOCK WAIT whose session uses this database. It returns true once at least
// `sessoes` are waiting, or false after 15 seconds.
bool BancoWebTeste::EsperaSessoesBloqueadas(int sessoes) {
  const std::string contagem =
      "select count(*) from information_schema.INNODB_TRX t join information_schema.PROCESSLIST p "
      "on p.ID = t.trx_mysql_thread_id where t.trx_state = 'LOCK WAIT' and p.DB = '" +
      nome_ + "'";
  const auto limite = std::chrono::steady_clock::now() + std::chrono::seconds(15);
  while (std::stoi(Valor(contagem).value_or("0")) < sessoes) {
    if (std::chrono::steady_clock::now() > limite) return false;
    // The server refreshes the view of its transactions only when it has
    // not been read for 100 ms: polled faster, it never changes.
    std::this_thread::sleep_for(std::chrono::milliseconds(150));
  }
  return true;
}

BancoChaoFabricaTeste::BancoChaoFabricaTeste(Esquema esquema) {
  // The database path comes from Caminho(). SYSDBA/masterkey are the same credentials Configuracao
  // hands to the connections.
  const std::string cria = "CREATE DATABASE '" + Caminho() +
                           "' USER 'SYSDBA' PASSWORD 'masterkey' DEFAULT CHARACTER SET UTF8";
  ISC_STATUS_ARRAY st;
  isc_db_handle db = 0;
  isc_tr_handle tr = 0;
  // A null database handle makes the CREATE DATABASE statement (dialect 3) attach the new
  // database. It is detached right after, before the schema is loaded over a fresh connection.
  if (sql::ClienteFirebird().isc_dsql_execute_immediate(st, &db, &tr, 0, cria.c_str(), 3,
                                                        nullptr)) {
    FalhaFb(st, cria);
  }
  sql::ClienteFirebird().isc_detach_database(st, &db);
  if (esquema == Esquema::Vazio) return;
  sql::ConexaoChaoFabrica c(Configuracao());
  for (const auto& cmd : ComandosDoScript(EsquemaChaoFabrica())) c.Executa(cmd);
}

sql::ConfiguracaoChaoFabrica BancoChaoFabricaTeste::Configuracao() const {
  sql::ConfiguracaoChaoFabrica c;
  c.banco = Caminho();
  c.senha = "masterkey";
  return c;
}

// Each column is read by name. NULL becomes "<nulo>" and other values become text formatted for
// `regiao`.
std::vector<std::vector<std::string>> BancoChaoFabricaTeste::Linhas(const std::string& sql,
                                                                    const Regiao& regiao) const {
  sql::ConexaoChaoFabrica c(Configuracao(), regiao);
  sql::ConsultaChaoFabrica q(c);
  q.Texto(sql);
  q.Abre();
  std::vector<std::vector<std::string>> linhas;
  for (; !q.Fim(); q.Proximo()) {
    auto& l = linhas.emplace_back();
    for (const auto& col : q.Colunas()) {
      const Valor& v = q.Campo(col.nome);
      l.push_back(v.Nulo() ? "<nulo>" : v.ComoTexto(regiao));
    }
  }
  return linhas;
}

}  // namespace kv::teste
