// The DBF table format: header, field descriptors and field values.
//
// File layout (all numbers little-endian):
//
//   header, 32 bytes
//     0   version: 0x03 dBase III / FoxPro without memo, 0x83 dBase III with
//         memo, 0xF5 FoxPro 2.x with FPT memo, 0x30 / 0x31 / 0x32 Visual FoxPro
//     1-3 date of the last update: year, month, day. Writers store the year
//         as year - 1900 or as year mod 100; both are read, year - 1900 is
//         written
//     4   record count (uint32)
//     8   header length (uint16): where the first record starts
//     10  record length (uint16), the delete-flag byte included
//     28  table flags: 0x01 structural CDX, 0x02 memo file
//     29  code-page mark (0x01 cp437, 0x02 cp850, 0x03 cp1252, ...)
//   field descriptors, 32 bytes each
//     0   name, 11 bytes, NUL-padded
//     11  type: C N F D L I Y T B M (G P: pointers like M), '0' for the
//         hidden VFP _NullFlags field
//     12  offset of the field in the record (VFP fills it; recomputed here)
//     16  length, 17 decimals, 18 flags (0x01 system, 0x02 nullable,
//         0x04 binary)
//   0x0D ends the descriptors; Visual FoxPro tables then carry a 263-byte
//   backlink area; the header length says where the records begin.
//   records: byte 0 ' ' (live) or '*' (deleted), then the fields in order.
//   0x1A may follow the last record.
//
// Field values:
//   C  bytes in the table's code page, blank-padded
//   N F  ASCII, right-aligned, blank-padded on the left; all blanks: empty
//   D  YYYYMMDD; all blanks: empty
//   L  T t Y y (true), F f N n (false), '?' or blank (unknown)
//   I  int32; Y int64 x 10,000; B double; T Julian day (int32) + ms (int32)
//   M  10 ASCII digits (dBase, FoxPro) or a 4-byte block number (VFP); the
//      memo contents are not read, the pointer is kept as it is
//   nullable VFP fields: one bit each in _NullFlags, in field order
//
// Bytes from disk are outside input: every length and offset is checked and
// a bad one throws kv::Erro (Corrupcao) naming the file.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/codepage.h"
#include "core/valor.h"
#include "stores/xbase/estrutura.h"

namespace kv::xbase::dbf {

inline constexpr std::size_t kTamanhoCabecalhoFixo = 32;
inline constexpr std::size_t kTamanhoDescritor = 32;
inline constexpr std::size_t kTamanhoBacklink = 263;
inline constexpr std::uint8_t kFimDescritores = 0x0D;
inline constexpr std::uint8_t kFimArquivo = 0x1A;
inline constexpr std::uint8_t kRegistroVivo = ' ';
inline constexpr std::uint8_t kRegistroApagado = '*';

// Offsets in the fixed header.
inline constexpr std::size_t kPosVersao = 0;
inline constexpr std::size_t kPosData = 1;
inline constexpr std::size_t kPosRegistros = 4;
inline constexpr std::size_t kPosTamanhoCabecalho = 8;
inline constexpr std::size_t kPosTamanhoRegistro = 10;
inline constexpr std::size_t kPosFlags = 28;
inline constexpr std::size_t kPosMarcaCodePage = 29;

// Offsets in a field descriptor.
inline constexpr std::size_t kPosNomeCampo = 0;
inline constexpr std::size_t kTamanhoNomeCampo = 11;
inline constexpr std::size_t kPosTipoCampo = 11;
inline constexpr std::size_t kPosDeslocamentoCampo = 12;
inline constexpr std::size_t kPosTamanhoCampo = 16;
inline constexpr std::size_t kPosDecimaisCampo = 17;
inline constexpr std::size_t kPosFlagsCampo = 18;

inline constexpr std::uint8_t kVersaoDbase3 = 0x03;
inline constexpr std::uint8_t kVersaoDbase3Memo = 0x83;
inline constexpr std::uint8_t kVersaoFoxPro2Memo = 0xF5;
inline constexpr std::uint8_t kVersaoVfp = 0x30;
inline constexpr std::uint8_t kVersaoVfpAutoinc = 0x31;
inline constexpr std::uint8_t kVersaoVfpVarchar = 0x32;

inline constexpr std::uint8_t kFlagCdxEstrutural = 0x01;
inline constexpr std::uint8_t kFlagMemo = 0x02;

inline constexpr std::uint8_t kCampoSistema = 0x01;
inline constexpr std::uint8_t kCampoNulavel = 0x02;
inline constexpr std::uint8_t kCampoBinario = 0x04;

inline constexpr std::uint8_t kMarcaCp850 = 0x02;
inline constexpr std::uint8_t kMarcaCp1252 = 0x03;

// The largest header the 16-bit length field can describe.
inline constexpr std::size_t kMaiorCabecalho = 0xFFFF;

bool VersaoVfp(std::uint8_t versao);

// Who and where, for error messages about one value.
struct Contexto {
  std::string_view tabela;
  std::uint32_t recno = 0;
};

// What writing a text into a C field changed, as xBase engines do without
// a word: a text longer than the field is cut to its width, and characters
// the table's code page lacks are stored as '?'. False when the text went
// in as it was.
struct AlteracaoTexto {
  std::string tabela;
  std::string campo;
  std::uint32_t recno = 0;
  std::size_t caracteres = 0;  // of the text as given (trailing blanks aside)
  std::size_t largura = 0;     // of the field
  bool cortado = false;
  bool foraDoCodePage = false;

  explicit operator bool() const { return cortado || foraDoCodePage; }
};

// The line that tells a person what was changed, naming table, field and
// record.
std::string Descreve(const AlteracaoTexto& a);

// The decoded header of one table and the rules for reading and writing its
// records.
class Cabecalho {
 public:
  // Decodes the header bytes: at least the fixed 32 bytes and, for the field
  // descriptors, the whole header (TamanhoDeclarado bytes). `arquivo` names
  // the file in error messages. Throws kv::Erro (Corrupcao).
  static Cabecalho Interpreta(std::span<const std::uint8_t> bytes, const std::string& arquivo);
  // The header length the first 32 bytes declare (bytes 8-9).
  static std::size_t TamanhoDeclarado(std::span<const std::uint8_t> bytes32,
                                      const std::string& arquivo);

  // A new table's header bytes (descriptors computed from `campos`, which
  // get their offsets filled in). VFP versions get the backlink area and,
  // when a field is nullable, the _NullFlags field.
  static std::vector<std::uint8_t> Monta(std::uint8_t versao, std::vector<Campo> campos,
                                         std::uint8_t marcaCodePage, const kv::Data& hoje);

  std::uint8_t versao = kVersaoDbase3;
  kv::Data ultimaAtualizacao;
  std::uint32_t registros = 0;
  std::uint32_t tamanhoCabecalho = 0;
  std::uint32_t tamanhoRegistro = 0;
  std::uint8_t flags = 0;
  std::uint8_t marcaCodePage = 0;
  std::uint32_t fimDescritores = 0;  // offset of the 0x0D that ends the field list
  kv::xbase::Estrutura estrutura;    // without the hidden _NullFlags field

  // Why the header length does not fit the field list ("" when it does):
  // the records begin right after the end mark, or one zero byte later (as
  // dBase III writes), or after the backlink area (Visual FoxPro). Any
  // other length puts every record somewhere else than where it was written.
  std::string ProblemaTamanhoCabecalho() const;
  // Why the field's stored bytes are not a value of its type ("" when they
  // are): N/F text that is not a plain decimal number (overflow stars, nan,
  // inf, exponents, stray characters), a D that is not a calendar date, an
  // L outside T F Y N ? and blank, a B that is not finite, a T outside the
  // calendar or the day, a 10-byte memo pointer that is not digits.
  std::string ProblemaConteudo(int campo, const std::uint8_t* registro) const;

  bool Vfp() const { return VersaoVfp(versao); }
  bool CdxEstrutural() const { return (flags & kFlagCdxEstrutural) != 0; }

  // Where record `n` (counted from 1) begins in the file.
  std::uint64_t Posicao(std::uint32_t n) const {
    return tamanhoCabecalho + static_cast<std::uint64_t>(n - 1) * tamanhoRegistro;
  }
  // The whole records a file of `tamanhoArquivo` bytes holds after this
  // header (a partial one at the end is not counted).
  std::uint32_t RegistrosInteiros(std::uint64_t tamanhoArquivo) const;

  // The record count in the first 32 header bytes.
  static std::uint32_t ContagemDeclarada(const std::uint8_t* bytes32);
  // Writes the record count and the last-update date into the first 32
  // header bytes.
  static void GravaContagem(std::uint8_t* bytes32, std::uint32_t registros, const kv::Data& hoje);

  // A blank record (live, every field blank; VFP binary fields zero).
  std::vector<std::uint8_t> RegistroVazio() const;

  // The field's value as the dump shows it, bytes unchanged: C without
  // trailing blanks, N/F as stored without surrounding blanks, D YYYYMMDD,
  // L T/F/?, I/Y/B as decimal text, T as YYYYMMDDhhmmss, M its block pointer.
  std::string TextoBruto(int campo, const std::uint8_t* registro) const;
  // The same as a view: into the record where the form is its bytes
  // trimmed, else into `apoio`, which it overwrites. Valid while both are.
  std::string_view VistaBruta(int campo, const std::uint8_t* registro, std::string& apoio) const;
  // The typed value (text converted to UTF-8, trailing blanks removed;
  // blank N/F/D and VFP nulls read as null; N without decimals as integer).
  // A stored N/F/D/B/T value that ProblemaConteudo calls damaged (nan,
  // 1e+300, 20230231, ...) throws kv::Erro (Corrupcao) naming table, field
  // and record.
  kv::Valor Le(int campo, const std::uint8_t* registro, CodePage cp, const Contexto& ctx) const;
  bool Nulo(int campo, const std::uint8_t* registro) const;

  // Writes `valor` into the field. Text into N/F/D is read in the station's
  // formats (`regiao`). C text is converted to the code page and cut to the
  // field's width, as xBase does, and what that changed is returned for
  // the caller to tell; a number or date that does not fit, or a value of
  // a kind the field cannot hold, throws kv::Erro (Conversao) naming table,
  // field and record.
  AlteracaoTexto Grava(int campo, std::uint8_t* registro, const kv::Valor& valor, CodePage cp,
                       const kv::Regiao& regiao, const Contexto& ctx) const;
  // Writes code-page bytes into a C field as they are (cut to the width);
  // what the cut changed, as Grava.
  AlteracaoTexto GravaBytes(int campo, std::uint8_t* registro, std::string_view bytes,
                            const Contexto& ctx) const;

 private:
  std::vector<int> bitNulo_;             // per field of `estrutura`: its bit in _NullFlags, or -1
  std::uint32_t deslocamentoNulos_ = 0;  // of _NullFlags in the record (0: none)
  std::uint32_t tamanhoNulos_ = 0;

  void DefineNulo(int campo, std::uint8_t* registro, bool nulo) const;
  // GravaBytes without naming the field and record of the change.
  AlteracaoTexto EscreveBytes(int campo, std::uint8_t* registro, std::string_view bytes) const;
};

}  // namespace kv::xbase::dbf
