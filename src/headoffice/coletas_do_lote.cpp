/*
 * Keeps a batch's entry numbers in a text file with one decimal number per line. Grava writes the
 * lines that Entradas parses, and a line that is not a number is treated as corruption rather than
 * skipped.
 */
#include "headoffice/coletas_do_lote.h"

#include <fstream>
#include <string>
#include <system_error>

#include "core/erro.h"
#include "core/texto.h"
#include "stores/xbase/arquivo_inteiro.h"

namespace kv::headoffice {

ColetasDoLote::ColetasDoLote(const std::filesystem::path& dados, std::int32_t lote)
    : arquivo_(dados / "lote" / ("Coletas_Lote_" + StrZero(lote, 8, 0) + ".txt")) {}

std::vector<std::int32_t> ColetasDoLote::Entradas() const {
  std::vector<std::int32_t> entradas;
  // An absent file fails to open, so the loop reads no line and the result is empty.
  std::ifstream in(arquivo_);
  for (std::string linha; std::getline(in, linha);) {
    const auto n = NumeroInteiro(linha);
    if (!n) {
      throw Erro(TipoErro::Corrupcao, "Linha \"" + linha + "\" inválida em " + arquivo_.string());
    }
    entradas.push_back(static_cast<std::int32_t>(*n));
  }
  return entradas;
}

void ColetasDoLote::Grava(const std::vector<std::int32_t>& entradas) const {
  std::string texto;
  for (std::int32_t n : entradas) texto += std::to_string(n) + "\n";
  xbase::GravaArquivoInteiro(arquivo_, texto);
}

void ColetasDoLote::Remove() const {
  std::error_code erro;
  // This overload reports through `erro` instead of throwing. A missing file is not an error here,
  // so only a real failure reaches the throw.
  std::filesystem::remove(arquivo_, erro);
  if (erro)
    throw Erro(TipoErro::Io,
               "Não foi possível apagar " + arquivo_.string() + ": " + erro.message());
}

}  // namespace kv::headoffice
