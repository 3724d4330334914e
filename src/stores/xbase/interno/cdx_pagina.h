// The on-disk layout of FoxPro compound index files (.CDX): tag headers and
// the two kinds of B-tree page, decoded into plain structures and encoded
// back. All multi-byte numbers are little-endian unless said otherwise.
//
// File
//   512-byte pages. Offset 0 holds the header of the tag directory, itself a
//   tag whose keys are the tag names (10 bytes, blank-padded) and whose
//   "record numbers" are the offsets of the tags' headers. Every header
//   takes two pages (1,024 bytes).
//
// Tag header (1,024 bytes)
//     0  u32  root page offset
//     4  u32  free-page list (only the file's first header's is used: every
//             free page starts with the u32 offset of the next one; 0 or
//             0xFFFFFFFF ends the list)
//     8  u32  change counter, BIG-endian (in the file's first header)
//    12  u16  key length (1..240)
//    14  u8   options: 0x01 unique, 0x08 FOR clause, 0x20 compact,
//             0x40 compound, 0x80 structural
//    15  u8   signature (1)
//    16  u16  header length (1,024)     18  u16  page length (512)
//   502  u16  0 ascending, 1 descending
//   504  u16  offset of the FOR expression in the pool
//   506  u16  its length, with the final NUL
//   508  u16  offset of the key expression in the pool
//   510  u16  its length, with the final NUL
//   512       expression pool (512 bytes)
//
// Interior page
//     0  u16  attributes: 0x01 root, 0x02 leaf (0 interior, 1 interior root)
//     2  u16  key count
//     4  u32  left sibling  (0xFFFFFFFF: none)
//     8  u32  right sibling (0xFFFFFFFF: none)
//    12       entries: key (key length bytes), record number (u32 BIG-endian),
//             child page offset (u32 BIG-endian). The key and record number
//             are those of the LAST entry under the child.
//
// Leaf page (compressed)
//     0  u16  attributes (2 leaf, 3 leaf root)
//     2  u16  key count
//     4  u32  left sibling      8  u32  right sibling
//    12  u16  free bytes: 512 - 24 - entries - key bytes
//    14  u32  record-number mask
//    18  u8   duplicate-count mask    19  u8   trailing-count mask
//    20  u8   record-number bits      21  u8   duplicate-count bits
//    22  u8   trailing-count bits     23  u8   bytes per entry
//    24       entries, `bytes per entry` each, growing forward: an integer
//             holding, from the low bits, the record number, the duplicate
//             count (leading bytes shared with the previous key on the page)
//             and the trailing count (pad bytes dropped from the end: blanks
//             for text keys, 0x00 for binary ones).
//   ...512    the remaining bytes of each key, stored backward from the end
//             of the page: the first key's bytes end at 512, the next key's
//             end where the first key's begin, and so on.
//   Duplicate and trailing counts use as many bits as the key length needs;
//   record numbers take the rest of at least three bytes per entry.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace kv::xbase::cdx {

constexpr std::uint32_t kTamanhoPagina = 512;
constexpr std::uint32_t kTamanhoCabecalho = 1024;
constexpr std::uint32_t kNenhuma = 0xFFFFFFFFu;
constexpr int kMaxTamanhoChave = 240;
constexpr int kTamanhoNomeTag = 10;

// Tag header fields.
constexpr std::size_t kCabRaiz = 0;
constexpr std::size_t kCabLivres = 4;
constexpr std::size_t kCabContador = 8;
constexpr std::size_t kCabTamanhoChave = 12;
constexpr std::size_t kCabOpcoes = 14;
constexpr std::size_t kCabAssinatura = 15;
constexpr std::size_t kCabTamanhoCabecalho = 16;
constexpr std::size_t kCabTamanhoPagina = 18;
constexpr std::size_t kCabDescendente = 502;
constexpr std::size_t kCabPosicaoFiltro = 504;
constexpr std::size_t kCabTamanhoFiltro = 506;
constexpr std::size_t kCabPosicaoExpressao = 508;
constexpr std::size_t kCabTamanhoExpressao = 510;
constexpr std::size_t kCabExpressoes = 512;
constexpr std::size_t kTamanhoExpressoes = 512;

constexpr std::uint8_t kOpcaoUnica = 0x01;
constexpr std::uint8_t kOpcaoFiltro = 0x08;
constexpr std::uint8_t kOpcaoCompacta = 0x20;
constexpr std::uint8_t kOpcaoComposta = 0x40;
constexpr std::uint8_t kOpcaoEstrutural = 0x80;

// Page header fields.
constexpr std::size_t kPagAtributos = 0;
constexpr std::size_t kPagQuantidade = 2;
constexpr std::size_t kPagEsquerda = 4;
constexpr std::size_t kPagDireita = 8;
constexpr std::size_t kCabecalhoInterior = 12;
constexpr std::size_t kFolhaLivre = 12;
constexpr std::size_t kFolhaMascaraRecno = 14;
constexpr std::size_t kFolhaMascaraDup = 18;
constexpr std::size_t kFolhaMascaraFinal = 19;
constexpr std::size_t kFolhaBitsRecno = 20;
constexpr std::size_t kFolhaBitsDup = 21;
constexpr std::size_t kFolhaBitsFinal = 22;
constexpr std::size_t kFolhaBytesEntrada = 23;
constexpr std::size_t kCabecalhoFolha = 24;

constexpr std::uint16_t kAtributoRaiz = 0x01;
constexpr std::uint16_t kAtributoFolha = 0x02;

struct EntradaPagina {
  std::string chave;  // full key, exactly the tag's key length
  std::uint32_t recno = 0;
  std::uint32_t filho = 0;  // interior pages only
};

struct Pagina {
  std::uint32_t posicao = 0;
  std::uint16_t atributos = 0;
  std::uint32_t esquerda = kNenhuma;
  std::uint32_t direita = kNenhuma;
  std::vector<EntradaPagina> entradas;

  bool Folha() const { return (atributos & kAtributoFolha) != 0; }
  bool Raiz() const { return (atributos & kAtributoRaiz) != 0; }
};

// How a tag's keys are laid out in its pages.
struct FormatoChave {
  int tamanho = 0;        // key length
  char enchimento = ' ';  // pad byte dropped as "trailing": ' ' text, '\0' binary
};

// Decodes the page at `bytes` (512 bytes read from offset `posicao`).
// Throws kv::Erro (Corrupcao) naming `arquivo` for any count, mask or
// length that does not fit the page.
Pagina DecodificaPagina(const std::uint8_t* bytes, std::uint32_t posicao,
                        const FormatoChave& formato, const std::string& arquivo);

// A run of leaf entries side by side, as ordered walks read them: each
// key (the tag's key length) after the previous one, and the record numbers
// in the same order. No string per key.
struct ChavesFolha {
  std::vector<char> chaves;
  std::vector<std::uint32_t> recnos;

  std::size_t Quantidade() const { return recnos.size(); }
  void Limpa() {
    chaves.clear();
    recnos.clear();
  }
};
// Decodes the leaf at `bytes` (read from offset `posicao`) and appends its
// entries to `destino`. Throws kv::Erro (Corrupcao) naming `arquivo` when
// the page is not a sound leaf.
void AcrescentaFolha(const std::uint8_t* bytes, std::uint32_t posicao, const FormatoChave& formato,
                     const std::string& arquivo, ChavesFolha& destino);

// Walks need the record numbers of every entry and the keys seldom: a leaf
// is checked whole (header, widths, every entry's compression counts
// against the page) and its record numbers written to `recnos`, which has
// room for kMaximoEntradasFolha; returns how many. Throws as
// AcrescentaFolha.
constexpr std::size_t kMaximoEntradasFolha = kTamanhoPagina - kCabecalhoFolha;
std::size_t LeRecnosFolha(const std::uint8_t* bytes, std::uint32_t posicao,
                          const FormatoChave& formato, const std::string& arquivo,
                          std::uint32_t* recnos);
// The keys of a leaf LeRecnosFolha accepted, side by side into
// `chaves`, which has room for them and 16 bytes more that this may
// overwrite.
void DecodificaChavesFolha(const std::uint8_t* bytes, const FormatoChave& formato, char* chaves);
// The first key of a leaf LeRecnosFolha accepted with at least one
// entry (the key length into `chave`).
void PrimeiraChaveFolha(const std::uint8_t* bytes, const FormatoChave& formato, char* chave);

// Encodes `pagina` into 512 bytes. REQUIRES: Cabe(pagina, formato).
void CodificaPagina(const Pagina& pagina, const FormatoChave& formato, std::uint8_t* destino);

// How a leaf entry stores its key: leading bytes shared with the previous
// key on the page, and pad bytes dropped from the end.
struct Compressao {
  int duplicados = 0;
  int finais = 0;
};
// `chave` and `anterior` (nullptr for the first key of a page) hold the
// tag's key length.
Compressao Comprime(const char* chave, const char* anterior, const FormatoChave& formato);

// A leaf entry as the encoder reads it: the key's bytes (the tag's key
// length) stay where they are; `compressao` against the previous entry of
// the same page.
struct EntradaBruta {
  const char* chave = nullptr;
  std::uint32_t recno = 0;
  Compressao compressao;
};
// Encodes a leaf page of these entries into 512 bytes. REQUIRES: they fit.
void CodificaFolha(std::uint16_t atributos, std::uint32_t esquerda, std::uint32_t direita,
                   const EntradaBruta* entradas, std::size_t quantidade,
                   const FormatoChave& formato, std::uint8_t* destino);

// Bytes a leaf holding entries [inicio, fim) needs, header included.
std::size_t BytesFolha(const std::vector<EntradaPagina>& entradas, std::size_t inicio,
                       std::size_t fim, const FormatoChave& formato);
// Key bytes a leaf entry stores after compression against `anterior` (the
// previous key on the page; nullptr for the first).
std::size_t BytesGuardados(const std::string& chave, const std::string* anterior,
                           const FormatoChave& formato);
std::size_t BytesGuardados(const char* chave, const char* anterior, const FormatoChave& formato);
// Entries an interior page holds at most.
std::size_t CapacidadeInterior(const FormatoChave& formato);
bool Cabe(const Pagina& pagina, const FormatoChave& formato);

// Bytes per leaf entry and record-number bits for a leaf whose largest
// record number is `maiorRecno`.
struct LarguraFolha {
  int bitsContagem = 0;  // duplicate and trailing counts, each
  int bitsRecno = 0;
  int bytesEntrada = 0;
};
LarguraFolha CalculaLargura(int tamanhoChave, std::uint32_t maiorRecno);

// Byte order helpers, inline: rebuilds and walks call them per entry.
inline std::uint32_t LeU32(const std::uint8_t* p) {
  return static_cast<std::uint32_t>(p[0]) | static_cast<std::uint32_t>(p[1]) << 8 |
         static_cast<std::uint32_t>(p[2]) << 16 | static_cast<std::uint32_t>(p[3]) << 24;
}
inline std::uint16_t LeU16(const std::uint8_t* p) {
  return static_cast<std::uint16_t>(p[0] | p[1] << 8);
}
inline std::uint32_t LeU32BE(const std::uint8_t* p) {
  return static_cast<std::uint32_t>(p[3]) | static_cast<std::uint32_t>(p[2]) << 8 |
         static_cast<std::uint32_t>(p[1]) << 16 | static_cast<std::uint32_t>(p[0]) << 24;
}
inline std::uint64_t LeU64BE(const std::uint8_t* p) {
  return static_cast<std::uint64_t>(LeU32BE(p)) << 32 | LeU32BE(p + 4);
}
inline void GravaU32(std::uint8_t* p, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<std::uint8_t>(v >> (8 * i));
}
inline void GravaU16(std::uint8_t* p, std::uint16_t v) {
  p[0] = static_cast<std::uint8_t>(v);
  p[1] = static_cast<std::uint8_t>(v >> 8);
}
inline void GravaU32BE(std::uint8_t* p, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) p[3 - i] = static_cast<std::uint8_t>(v >> (8 * i));
}

}  // namespace kv::xbase::cdx
