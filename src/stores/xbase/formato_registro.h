// The record layout of an open table, to build whole records away from it.
//
// A refill that reads its rows elsewhere (a thread converting rows from the
// web while the table appends the ones already converted) builds each record
// here, field by field, with the same conversions Tabela::DefineValor makes,
// and hands the bytes to Tabela::InsereRegistro. The object is a copy of
// the layout: it does not touch the table, and one thread may use it while
// another uses the table.
//
// REQUIRES: one thread at a time per object.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "core/codepage.h"
#include "core/valor.h"
#include "stores/xbase/dbf.h"

namespace kv::xbase {

class FormatoRegistro {
 public:
  FormatoRegistro(dbf::Cabecalho cabecalho, CodePage codePage, Regiao regiao, std::string tabela);

  std::size_t TamanhoRegistro() const { return cab_.tamanhoRegistro; }
  // The field's number; kv::Erro (NaoEncontrado) when the table lacks it.
  int Campo(std::string_view nome) const;
  // Appends a blank live record to `registros` and returns its first byte.
  std::uint8_t* NovoRegistro(std::vector<std::uint8_t>& registros) const;
  // Writes `valor` into field `campo` of `registro` as Tabela::DefineValor
  // does; `recno` names the record in a conversion error and in what the
  // write changed of a text (returned for the caller to tell: dbf.h).
  dbf::AlteracaoTexto Define(std::uint8_t* registro, int campo, const Valor& valor,
                             std::uint32_t recno) const;
  // Whether field `campo` is a text field (C), where ASCII text is stored
  // as its own bytes in every code page.
  bool CampoTexto(int campo) const;
  // Writes ASCII `texto` into text field `campo`, the bytes Define writes
  // for the same text (blank-filled, cut at the field's width, the cut
  // returned as Define does), without the conversions a Valor goes through.
  dbf::AlteracaoTexto DefineAscii(std::uint8_t* registro, int campo, std::string_view texto,
                                  std::uint32_t recno) const;

 private:
  dbf::Cabecalho cab_;
  std::vector<std::uint8_t> vazio_;
  CodePage codePage_;
  Regiao regiao_;
  std::string tabela_;
};

}  // namespace kv::xbase
