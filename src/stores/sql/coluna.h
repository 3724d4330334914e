// Columns of an SQL result and how a value is written into one.
//
// Both connections describe their result columns with ColunaSql and write
// values through ParaColuna, so a value set "as text" lands in a column the
// way the station means it: "1,5" in a decimal column is 1.5 under a
// decimal-comma Regiao, "25/12/2024" in a date column is that date, "000123"
// in an integer column is 123, and an empty text in a non-text column is
// NULL. Values reach the server as bound parameters, never inside SQL text.
//
// A value the column cannot hold is refused here, before it reaches the
// server: a number that is not finite, wider than the column's digits or
// outside its type's range, a text longer than its characters. The server
// would cut or refuse it, and in a bulk load one such row fails every row.
#pragma once

#include <cstdint>
#include <limits>
#include <string>
#include <string_view>

#include "core/valor.h"

namespace kv::sql {

enum class TipoColuna { Inteiro, Decimal, Texto, Data, DataHora, Hora, Logico, Binario };

// What a column can hold, as the server declares it; a limit it does not
// declare stays at "none" (0, or the whole range).
struct LimitesColuna {
  std::uint32_t caracteres = 0;  // CHAR / VARCHAR: most characters
  std::uint32_t digitos = 0;     // exact numbers (DECIMAL): precision
  std::uint32_t decimais = 0;    //   ... of which after the point
  bool semSinal = false;         // no negative numbers
  // Integer types (and DECIMAL without decimals): the range.
  std::int64_t minimo = std::numeric_limits<std::int64_t>::min();
  std::int64_t maximo = std::numeric_limits<std::int64_t>::max();
  // Approximate numbers (FLOAT, DOUBLE): the largest magnitude.
  double maiorMagnitude = std::numeric_limits<double>::max();
};

struct ColunaSql {
  std::string nome;    // as the result names it (alias, or the column)
  std::string origem;  // the table column behind it ("" for expressions)
  std::string tabela;  // the table behind it ("" for expressions)
  TipoColuna tipo = TipoColuna::Texto;
  bool chavePrimaria = false;
  LimitesColuna limites;
};

// `v` converted for a column of type `tipo`, reading texts with `r`.
// Throws kv::Erro (Conversao) naming the column when the text does not read
// as the column's type or the value does not fit the column's limits.
Valor ParaColuna(const Valor& v, const ColunaSql& coluna, const Regiao& r);

// Case-insensitive name comparison (ASCII), as SQL column names compare.
bool MesmoNome(std::string_view a, std::string_view b);

// The canonical SQL text of a value: '.' decimals, YYYY-MM-DD dates,
// YYYY-MM-DD HH:MM:SS date-times. Used where a server takes values as
// text (Firebird parameters, bulk streams), never pasted into statements.
std::string TextoCanonico(const Valor& v);

}  // namespace kv::sql
