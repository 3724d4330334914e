/*
 * Holds a copy of a table header and builds records from it without touching the table. The
 * constructor takes a blank record once, and NovoRegistro copies it for each new row. Define,
 * DefineAscii and CampoTexto then fill or inspect fields by the number Campo returned.
 */
#include "stores/xbase/formato_registro.h"

#include <utility>

#include "core/erro.h"

namespace kv::xbase {

FormatoRegistro::FormatoRegistro(dbf::Cabecalho cabecalho, CodePage codePage, Regiao regiao,
                                 std::string tabela)
    : cab_(std::move(cabecalho)),
      vazio_(cab_.RegistroVazio()),
      codePage_(codePage),
      regiao_(std::move(regiao)),
      tabela_(std::move(tabela)) {}

int FormatoRegistro::Campo(std::string_view nome) const {
  const int i = cab_.estrutura.Indice(nome);
  if (i < 0) {
    throw Erro(TipoErro::NaoEncontrado,
               "O campo " + std::string(nome) + " não existe na tabela " + tabela_);
  }
  return i;
}

std::uint8_t* FormatoRegistro::NovoRegistro(std::vector<std::uint8_t>& registros) const {
  const std::size_t inicio = registros.size();
  // The pointer returned is into the vector and stops being valid after the next insert that
  // reallocates it.
  registros.insert(registros.end(), vazio_.begin(), vazio_.end());
  return registros.data() + inicio;
}

dbf::AlteracaoTexto FormatoRegistro::Define(std::uint8_t* registro, int campo, const Valor& valor,
                                            std::uint32_t recno) const {
  // The table name and recno travel with the write, so that conversion errors can name the record.
  return cab_.Grava(campo, registro, valor, codePage_, regiao_, {tabela_, recno});
}

bool FormatoRegistro::CampoTexto(int campo) const {
  // campo must be a number that Campo returned; it indexes the fields directly.
  return cab_.estrutura.campos[static_cast<std::size_t>(campo)].tipo == 'C';
}

dbf::AlteracaoTexto FormatoRegistro::DefineAscii(std::uint8_t* registro, int campo,
                                                 std::string_view texto,
                                                 std::uint32_t recno) const {
  return cab_.GravaBytes(campo, registro, texto, {tabela_, recno});
}

}  // namespace kv::xbase
