/*
 * Keeps one batch's creation moment as a two-line text file, the Julian day and then the
 * milliseconds, under the data folder's lote subfolder: Grava writes it, Momento reads it back
 * into a DataHora, and Remove deletes it.
 */
#include "salesrep/lote_da_estacao.h"

#include <fstream>
#include <string>
#include <system_error>

#include "core/erro.h"
#include "core/texto.h"
#include "stores/xbase/arquivo_inteiro.h"

namespace kv::salesrep {

LoteDaEstacao::LoteDaEstacao(const std::filesystem::path& dados, std::int32_t lote)
    : arquivo_(dados / "lote" / ("Estacao_Lote_" + StrZero(lote, 8, 0) + ".txt")) {}

// The record holds the Julian day and the milliseconds since midnight.
std::optional<DataHora> LoteDaEstacao::Momento() const {
  std::ifstream in(arquivo_);
  // A file that cannot be opened means this station has no record of the batch.
  if (!in) return std::nullopt;
  std::string dia, ms;
  std::getline(in, dia);
  std::getline(in, ms);
  const auto juliano = NumeroInteiro(dia);
  const auto milissegundos = NumeroInteiro(ms);
  // The test is whether each line converted, so a moment at exactly midnight (zero milliseconds)
  // still reads.
  if (!juliano || !milissegundos) {
    throw Erro(TipoErro::Corrupcao, "Registro do lote inválido: " + arquivo_.string());
  }
  return DataHora{Data::DeJuliano(*juliano), *milissegundos};
}

void LoteDaEstacao::Grava(const DataHora& momento) const {
  xbase::GravaArquivoInteiro(
      arquivo_, std::to_string(momento.data.Juliano()) + "\n" + std::to_string(momento.ms) + "\n");
}

void LoteDaEstacao::Remove() const {
  std::error_code erro;
  // The error_code form reports a failure instead of throwing, and removing a file that is already
  // absent is no error.
  std::filesystem::remove(arquivo_, erro);
  if (erro)
    throw Erro(TipoErro::Io,
               "Não foi possível apagar " + arquivo_.string() + ": " + erro.message());
}

}  // namespace kv::salesrep
