/*
 * Builds an empty copy of a DBF by reading its header and field descriptors and writing them back
 * unchanged, except for a record count of zero, followed by the end-of-file mark. The fixed part
 * of the header is read first, because the full header length is declared inside it. The rest is
 * then read up to that length and parsed as an open would parse it. The result is written over
 * `destino`, and the file is removed if the write fails.
 */
#include "stores/xbase/interno/copia_vazia.h"

#include <cstdint>
#include <fstream>
#include <string>
#include <system_error>
#include <vector>

#include "core/erro.h"
#include "stores/xbase/dbf.h"

namespace kv::xbase {

void CopiaDbfSemRegistros(const std::filesystem::path& origem,
                          const std::filesystem::path& destino) {
  std::ifstream entrada(origem, std::ios::binary);
  if (!entrada) throw Erro(TipoErro::NaoEncontrado, "Não foi possível abrir " + origem.string());
  std::vector<std::uint8_t> cabecalho(dbf::kTamanhoCabecalhoFixo);
  auto Le = [&](std::size_t de) {
    entrada.read(reinterpret_cast<char*>(cabecalho.data() + de),
                 static_cast<std::streamsize>(cabecalho.size() - de));
    if (entrada.gcount() != static_cast<std::streamsize>(cabecalho.size() - de)) {
      throw Erro(TipoErro::Corrupcao, "Cabeçalho truncado em " + origem.string());
    }
  };
  Le(0);
  const std::size_t tamanho = dbf::Cabecalho::TamanhoDeclarado(cabecalho, origem.string());
  // The declared size must be larger than the fixed part, so the second read has at least one
  // descriptor byte to fetch.
  if (tamanho < dbf::kTamanhoCabecalhoFixo + 1) {
    throw Erro(TipoErro::Corrupcao,
               "Cabeçalho de " + std::to_string(tamanho) + " bytes em " + origem.string());
  }
  cabecalho.resize(tamanho);
  // The fixed bytes already read are kept, and only the tail from kTamanhoCabecalhoFixo onward is
  // filled in.
  Le(dbf::kTamanhoCabecalhoFixo);
  // Checks the descriptors as an open would, before the copy is used.
  (void)dbf::Cabecalho::Interpreta(cabecalho, origem.string());
  // These four bytes are the record count; zeroing them makes the copy declare no records.
  for (std::size_t k = 0; k < 4; ++k) cabecalho[dbf::kPosRegistros + k] = 0;
  cabecalho.push_back(dbf::kFimArquivo);

  std::ofstream saida(destino, std::ios::binary | std::ios::trunc);
  saida.write(reinterpret_cast<const char*>(cabecalho.data()),
              static_cast<std::streamsize>(cabecalho.size()));
  saida.close();
  // The state is checked after close, so a failure while flushing also counts. The partial file is
  // then removed, ignoring any error from the removal.
  if (!saida) {
    std::error_code ec;
    std::filesystem::remove(destino, ec);
    throw Erro(TipoErro::Io, "Não foi possível gravar " + destino.string());
  }
}

}  // namespace kv::xbase
