// Local SQL over the tables of the data directory: the few SELECT forms the
// runs issue, nothing more.
//
//   SELECT COUNT(column) [AS alias] FROM table [WHERE condition]
//   SELECT COUNT(*)      [AS alias] FROM table [WHERE condition]
//   SELECT *                        FROM table [WHERE condition]
//
// condition: comparisons (= <> != < > <= >=) between a column and a literal
// or another column, combined with NOT, AND, OR and parentheses. Literals:
// 'text' ('' inside for a quote), numbers, and dates as 'dd/mm/yyyy' text
// compared with a date column. Keywords and names in any case.
//
// Rules: deleted records are hidden; text compares byte by byte in the
// table's code page with trailing blanks ignored (leading blanks count), so
// a blank field is an empty text, not a null (NOT st_sinc='S' holds for a
// blank st_sinc); a blank number or date field is null, and a comparison
// with null is neither true nor false (its NOT is not true either).
// A statement outside these forms, an unknown column, or a comparison
// between a text and a number gives kv::Erro (Sintaxe), never a guessed
// answer; an unknown table gives kv::Erro (NaoEncontrado).
//
// REQUIRES: one thread at a time.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "core/valor.h"
#include "stores/xbase/ambiente.h"

namespace kv::xbase {

// The connection: the folder the statements read from.
class ConexaoLocal {
 public:
  // Code page, regional formats and the lock scheme come from `base`.
  explicit ConexaoLocal(const Ambiente& base);

  void DefineCaminho(std::filesystem::path pasta);
  const std::filesystem::path& Caminho() const { return ambiente_.diretorio; }
  // Fails (kv::Erro NaoEncontrado) when the folder does not exist.
  void Conecta();
  void Desconecta();
  bool Conectada() const { return conectada_; }
  const Ambiente& Configuracao() const { return ambiente_; }

 private:
  Ambiente ambiente_;
  bool conectada_ = false;
};

// A query: set its text, open (which connects a disconnected connection),
// walk the rows, read columns by name, close.
class ConsultaLocal {
 public:
  explicit ConsultaLocal(ConexaoLocal& conexao);
  ~ConsultaLocal();
  ConsultaLocal(const ConsultaLocal&) = delete;
  ConsultaLocal& operator=(const ConsultaLocal&) = delete;

  void DefineTexto(std::string sql);
  const std::string& TextoSql() const { return sql_; }

  // Parses and runs, and leaves the query on its first row (at the end when
  // none); kv::Erro (Sintaxe) for anything outside the forms above.
  void Abre();
  void Fecha();
  bool Aberta() const;

  void Primeiro();
  void Proximo();
  bool Fim() const;
  std::uint32_t ContaRegistros();

  const std::vector<std::string>& Colunas() const;
  std::string Texto(std::string_view coluna) const;  // UTF-8; numbers and dates in regional form
  std::int64_t Inteiro(std::string_view coluna) const;
  Valor Variante(std::string_view coluna) const;

 private:
  struct Impl;
  ConexaoLocal& conexao_;
  std::string sql_;
  std::unique_ptr<Impl> impl_;
};

}  // namespace kv::xbase
