// A prepared statement on the web connection (internal to kvsql): binds
// kv::Valor parameters, describes result columns and reads rows as Valor.
#pragma once

#include <mysql.h>

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "core/valor.h"
#include "stores/sql/coluna.h"

namespace kv::sql {

// The error of the last call on `m`, as the server or client library gave it.
[[noreturn]] void FalhaMysql(MYSQL* m);
[[noreturn]] void FalhaComando(MYSQL_STMT* s);

// Identifier in backticks (inner backticks doubled).
std::string Crase(std::string_view identificador);

class ComandoWeb {
 public:
  // Prepares `sql`. Throws kv::Erro(Servidor).
  ComandoWeb(MYSQL* m, std::string_view sql);
  ~ComandoWeb();
  ComandoWeb(const ComandoWeb&) = delete;
  ComandoWeb& operator=(const ComandoWeb&) = delete;

  // Result columns as described at prepare time (empty: no result set).
  const std::vector<ColunaSql>& Colunas() const { return colunas_; }

  // How a result set reaches the client: all of it at once, or row by row
  // as Busca asks (nothing held, no count, no Posiciona, and no other
  // statement on the connection until the last row was read or the
  // command is closed).
  enum class Leitura { Armazenada, Continua };

  // Binds `parametros` (as many as the statement's ? marks) and executes.
  void Executa(const std::vector<Valor>& parametros, Leitura leitura = Leitura::Armazenada);

  std::uint64_t Afetadas() const;
  std::uint64_t Linhas() const;
  // Reads the next row into `linha`; false past the last row.
  bool Busca(std::vector<Valor>& linha);
  void Posiciona(std::uint64_t indice);  // the next Busca reads row `indice`

  MYSQL_STMT* Nativo() { return stmt_; }

 private:
  void PreparaResultado(Leitura leitura);
  void LeTruncadas();

  MYSQL_STMT* stmt_ = nullptr;
  std::vector<ColunaSql> colunas_;
  std::vector<MYSQL_BIND> saida_;
  struct Celula {
    long long inteiro = 0;
    double real = 0;
    MYSQL_TIME tempo{};
    std::vector<char> texto;
    unsigned long tamanho = 0;
    my_bool nulo = 0;
    my_bool erro = 0;
  };
  std::vector<Celula> celulas_;
};

// One bound parameter's storage, kept alive until the statement executes.
struct ParametroWeb {
  long long inteiro = 0;
  double real = 0;
  MYSQL_TIME tempo{};
  std::string texto;
  unsigned long tamanho = 0;
  my_bool nulo = 0;
};
// Fills `bind` from `v` with storage in `p` (which must outlive the execute).
void LigaParametro(const Valor& v, ParametroWeb& p, MYSQL_BIND& bind);

}  // namespace kv::sql
