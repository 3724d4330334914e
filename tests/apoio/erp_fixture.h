// ERP fixture tables as the tests set them up: opened in the fixtures' code
// page, a DADOSSIS setting changed, a second representative added, a
// field's bytes damaged.
#pragma once

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>

#include "core/codepage.h"
#include "stores/xbase/tabela.h"

namespace kv::teste {

// A folder of ERP tables in the code page of the fixtures and the generator.
inline xbase::Ambiente AmbienteErp(const std::filesystem::path& pasta) {
  xbase::Ambiente a;
  a.diretorio = pasta;
  a.codePage = CodePage::Cp850;
  return a;
}

// The same, hiding deleted records as the ERP's own programs do.
inline xbase::Ambiente AmbienteFixture(const std::filesystem::path& pasta) {
  xbase::Ambiente a = AmbienteErp(pasta);
  a.ocultaApagados = true;
  return a;
}

inline void DefineDadosSis(const std::filesystem::path& pasta, const std::string& campo,
                           const std::string& valor) {
  xbase::Ambiente a = AmbienteFixture(pasta);
  xbase::Tabela t(a);
  t.DefineNome("DADOSSIS");
  t.Abre();
  t.Primeiro();
  t.Edita();
  t.DefineTexto(campo, valor);
  t.Grava();
}

// A head office needs more than one sales rep to start without a warning.
inline void AdicionaVendedor(const std::filesystem::path& pasta) {
  xbase::Ambiente a = AmbienteFixture(pasta);
  xbase::Tabela t(a);
  t.DefineNome("VENDEDOR");
  t.Abre();
  t.Insere();
  t.DefineTexto("CODIGO_VEN", "00099");
  t.DefineTexto("NOME_VEN", "OUTRO");
  t.Grava();
}

// Writes `bytes`, blank-filled to the field's width, straight into field
// `campo` of the `n`-th record of `tabela` whose `campoChave` reads
// `chave`, past the engine's own checks: what a damaged table, or one
// another program wrote, may hold (nan, 1e+300, letters in a number).
inline void GravaBytesNoCampo(const std::filesystem::path& pasta, const std::string& tabela,
                              const std::string& campoChave, const std::string& chave, int n,
                              const std::string& campo, std::string bytes) {
  xbase::Ambiente a = AmbienteErp(pasta);
  xbase::Tabela t(a);
  t.DefineNome(tabela);
  t.Abre();
  std::uint64_t posicao = 0;
  for (t.Primeiro(); !t.Fim() && posicao == 0; t.Proximo()) {
    if (t.Texto(campoChave) != chave || --n > 0) continue;
    const auto info = t.Informacoes();
    const int i = t.Estrutura().Indice(campo);
    if (i < 0) throw std::runtime_error(tabela + " sem o campo " + campo);
    const auto& c = t.Estrutura().campos[static_cast<std::size_t>(i)];
    bytes.resize(c.tamanho, ' ');
    posicao = info.tamanhoCabecalho + std::uint64_t{t.Recno() - 1} * info.tamanhoRegistro +
              c.deslocamento;
  }
  t.Fecha();
  if (posicao == 0) throw std::runtime_error(tabela + " sem o registro " + chave);
  std::fstream f(pasta / (tabela + ".dbf"), std::ios::in | std::ios::out | std::ios::binary);
  f.seekp(static_cast<std::streamoff>(posicao));
  f.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  if (!f) throw std::runtime_error("falha ao gravar " + tabela);
}

}  // namespace kv::teste
