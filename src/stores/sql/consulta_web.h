// A query on the web connection: a statement text built from lines, its
// result rows walked one at a time, fields read by name without regard to
// case, and rows inserted or edited on a query over one table.
//
// Reading: Abre runs the statement and keeps its rows in the client;
// Primeiro/Proximo/Fim walk them; Campo(nome) gives the current row's value
// as a kv::Valor (read it with the connection's Regiao: ComoTexto,
// ComoInteiro, ComoReal, ComoDataHora).
//
// Writing (a SELECT over one table): Insere or Edita, Define each column,
// Grava. Define converts the value for the column's type with the station's
// Regiao (an empty text in a number or date column is NULL). Grava sends the
// row at once as an INSERT, or an UPDATE of the columns defined, located by
// the primary key (or, without one, by every original value); the values go
// as bound parameters. A row inserted this way is not added to the rows
// being walked.
//
// Cached updates (AtualizacoesEmCache(true) before Abre): Abre only asks the
// server for the column layout and reads no row; posted rows stay in the
// query's buffer (LinhasEmCache) and nothing reaches the server. They are
// sent by a CarregadorWeb, or dropped by CancelaAtualizacoes or Fecha.
//
// REQUIRES: the connection outlives the query; one thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/valor.h"
#include "stores/sql/coluna.h"
#include "stores/sql/conexao_web.h"

namespace kv::sql {

class ComandoWeb;

// A posted row of a cached buffer. `definidos[i]`: column i was set; an
// unset column gets the table's default when loaded.
struct LinhaEmCache {
  std::vector<Valor> valores;
  std::vector<bool> definidos;
};

class ConsultaWeb {
 public:
  explicit ConsultaWeb(ConexaoWeb& conexao);
  ~ConsultaWeb();
  ConsultaWeb(const ConsultaWeb&) = delete;
  ConsultaWeb& operator=(const ConsultaWeb&) = delete;

  // Statement text. Each call closes the query first.
  void Limpa();                      // no text, no parameters
  void Adiciona(std::string linha);  // appends a line
  void Texto(std::string sql);       // Limpa + Adiciona
  const std::string& Sql() const { return sql_; }
  void Parametros(std::vector<Valor> parametros);

  // Texts read from the server lose their trailing blanks.
  void RemoveBrancosFinais(bool sim) { removeBrancos_ = sim; }
  // REQUIRES: closed.
  void AtualizacoesEmCache(bool sim);
  // Rows read from the server as the walk reaches them instead of all at
  // Abre, for results too large to hold: the walk goes forward once
  // (Primeiro only before the first Proximo), Quantidade is 0, and no other
  // statement may use the connection until the walk reached the end or the
  // query is closed. REQUIRES: closed.
  void LeituraContinua(bool sim);

  void Abre();  // connects first when needed; an open query is closed and reopened
  void Fecha();
  bool Aberta() const { return aberta_; }
  // Runs the statement: a SELECT stays open for reading; any other
  // statement returns the number of rows it matched.
  std::uint64_t Executa();

  // Rows. Quantidade is 0 in cached-update mode and in continuous reading.
  void Primeiro();
  void Proximo();
  bool Fim() const;
  std::uint64_t Quantidade() const;
  const std::vector<ColunaSql>& Colunas() const { return colunas_; }
  // The value of the current row (or of the row being inserted or edited).
  // Throws kv::Erro(NaoEncontrado) for a column the result lacks.
  const Valor& Campo(std::string_view nome) const;
  // The same by the column's position in Colunas(), found once by name with
  // IndiceColuna (which throws like Campo): for walks over many rows.
  std::size_t IndiceColuna(std::string_view nome) const { return Indice(nome); }
  const Valor& CampoNaColuna(std::size_t coluna) const;

  // Editing.
  void Insere();
  void Edita();
  void Define(std::string_view nome, const Valor& valor);
  void Grava();
  void Cancela();
  bool EmEdicao() const { return modo_ != Modo::Navegando; }

  const std::vector<LinhaEmCache>& LinhasEmCache() const { return cache_; }
  void CancelaAtualizacoes() { cache_.clear(); }
  // Hands the posted rows over (to a loader sending them as they come) and
  // leaves the buffer without any.
  std::vector<LinhaEmCache> RetiraLinhasEmCache() { return std::exchange(cache_, {}); }
  // Drops the posted rows from the n-th on, keeping the earlier ones.
  void CancelaAtualizacoesDesde(std::size_t n) {
    if (n < cache_.size())
      cache_.erase(cache_.begin() + static_cast<std::ptrdiff_t>(n), cache_.end());
  }

  ConexaoWeb& Conexao() { return conexao_; }

 private:
  enum class Modo { Navegando, Inserindo, Editando };
  void AbreCom(std::unique_ptr<ComandoWeb> comando);
  size_t Indice(std::string_view nome) const;
  void LeLinha();
  void ExigeAberta() const;
  std::string TabelaUnica() const;
  void GravaInsercao();
  void GravaEdicao();

  ConexaoWeb& conexao_;
  std::string sql_;
  std::vector<Valor> parametros_;
  bool removeBrancos_ = false;
  bool emCache_ = false;
  bool continua_ = false;

  std::unique_ptr<ComandoWeb> comando_;
  bool aberta_ = false;
  std::vector<ColunaSql> colunas_;
  std::vector<bool> primeiraDoNome_;                       // no earlier column has this one's name
  mutable std::size_t dica_ = 0;                           // where Indice looks first
  std::uint64_t posicao_ = 0;                              // index of the current row
  std::vector<Valor> atual_;                               // its values
  std::map<std::uint64_t, std::vector<Valor>> alteradas_;  // rows edited here

  Modo modo_ = Modo::Navegando;
  std::vector<Valor> edicao_;
  std::vector<bool> definidos_;
  std::vector<LinhaEmCache> cache_;
};

}  // namespace kv::sql
