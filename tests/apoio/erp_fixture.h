// ERP fixture tables as the tests set them up: opened in the fixtures' code
// page, a DADOSSIS setting changed, a second representative added.
#pragma once

#include <filesystem>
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

}  // namespace kv::teste
