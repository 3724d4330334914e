// Real databases for tests and benchmarks: a fresh web database on the
// private MariaDB server, and a fresh embedded Firebird database file.
//
// The MariaDB server is the one the CTest fixture "servidores" starts
// (scripts/servidores-teste start DIR); its socket comes in the environment
// variable KV_TESTE_MARIADB_SOQUETE. A benchmark or a manual run can start
// its own with ServidorMariaDbPrivado.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "apoio/pasta_temporaria.h"
#include "stores/sql/conexao_chaofabrica.h"
#include "stores/sql/conexao_web.h"

namespace kv::teste {

// The installation schemas of sql/.
std::filesystem::path EsquemaWeb();
std::filesystem::path EsquemaChaoFabrica();

// Points KV_TESTE_MARIADB_SOQUETE at `soquete` while it lives (a server a
// test started itself), then back at what it named before.
class SoqueteDosTestes {
 public:
  explicit SoqueteDosTestes(const std::filesystem::path& soquete);
  ~SoqueteDosTestes();
  SoqueteDosTestes(const SoqueteDosTestes&) = delete;
  SoqueteDosTestes& operator=(const SoqueteDosTestes&) = delete;

 private:
  std::optional<std::string> anterior_;
};

// Runs one of the scripts/ that start and stop the private servers, e.g.
// "servidores-teste start 'DIR'"; throws when it fails.
void RodaScriptServidores(const std::string& comando);

// Starts a private MariaDB in a temporary folder with the tests' script
// (`opcoes` go to mariadbd, e.g. "--local-infile=0"), points
// KV_TESTE_MARIADB_SOQUETE at it while it lives, and stops it at the end.
class ServidorMariaDbPrivado {
 public:
  explicit ServidorMariaDbPrivado(const std::string& opcoes = {});
  ~ServidorMariaDbPrivado();
  ServidorMariaDbPrivado(const ServidorMariaDbPrivado&) = delete;
  ServidorMariaDbPrivado& operator=(const ServidorMariaDbPrivado&) = delete;

  // Freezes the server process (SIGSTOP) as a dead link would look from
  // here: connections stay open and nothing answers. Retoma lets it go on
  // (the end of the object does too). POSIX only.
  void Suspende();
  void Retoma();

 private:
  long Sinaliza(int sinal);  // the server's process id
  PastaTemporaria pasta_;
  bool suspenso_ = false;
  std::optional<SoqueteDosTestes> soquete_;
};

// A web database with a random name, and a user of the same name with the
// given password, granted everything on it. Dropped (with its user) at the
// end. Esquema::Instalacao applies sql/web.sql; Esquema::Cluster then
// sql/web-cluster.sql too.
class BancoWebTeste {
 public:
  enum class Esquema { Vazio, Instalacao, Cluster };
  explicit BancoWebTeste(Esquema esquema = Esquema::Instalacao, std::string senha = "qm7065xd");
  ~BancoWebTeste();
  BancoWebTeste(const BancoWebTeste&) = delete;
  BancoWebTeste& operator=(const BancoWebTeste&) = delete;

  const std::string& Nome() const { return nome_; }
  // Settings that reach this database over the server's socket.
  sql::ConfiguracaoWeb Configuracao() const;

  // Statements run as the server's root inside this database, for setting
  // up and checking; several may be separated by ';'.
  void Administra(std::string_view sql);
  // The rows of a SELECT run as root, every value as text (nullopt = NULL).
  std::vector<std::vector<std::optional<std::string>>> Linhas(std::string_view sql);
  // The same on another server holding this database (a node of a cluster).
  std::vector<std::vector<std::optional<std::string>>> LinhasNoServidor(const std::string& soquete,
                                                                        std::string_view sql) const;
  // The first value of the first row (nullopt: NULL or no row).
  std::optional<std::string> Valor(std::string_view sql);

  // Waits until `sessoes` sessions of this database are waiting for a row
  // lock (InnoDB), so a test knows another station's statement has met its
  // own and stands there. False when they are not after 15 seconds (a
  // lock wait of the program's sessions lasts 20).
  bool EsperaSessoesBloqueadas(int sessoes);

 private:
  std::string nome_;
  std::string senha_;
};

// An embedded Firebird database file (UTF8) in a temporary folder; with
// Esquema::Instalacao the shop-floor schema sql/chaofabrica.sql is applied.
class BancoChaoFabricaTeste {
 public:
  enum class Esquema { Vazio, Instalacao };
  explicit BancoChaoFabricaTeste(Esquema esquema = Esquema::Instalacao);

  std::string Caminho() const { return (pasta_.Caminho() / "chaofabrica.fdb").string(); }
  sql::ConfiguracaoChaoFabrica Configuracao() const;
  // What another program sees (committed rows only), each value as text in
  // the station's formats; NULL reads "<nulo>".
  std::vector<std::vector<std::string>> Linhas(const std::string& sql, const Regiao& regiao) const;

 private:
  PastaTemporaria pasta_;
};

// A local TCP port on which nothing listens (for refused connections).
unsigned PortaSemServidor();
// The TCP port the private MariaDB listens on (127.0.0.1).
unsigned PortaTcpServidor();

// The statements of an installation script: ';'-separated, '--' comments
// dropped (the schemas hold no ';' inside texts).
std::vector<std::string> ComandosDoScript(const std::filesystem::path& arquivo);

}  // namespace kv::teste
