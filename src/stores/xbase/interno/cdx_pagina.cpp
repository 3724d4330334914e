#include "stores/xbase/interno/cdx_pagina.h"

#include <algorithm>
#include <bit>
#include <cassert>
#include <cstring>

#include "core/erro.h"

namespace kv::xbase::cdx {
namespace {

[[noreturn]] void Corrompida(const std::string& arquivo, std::uint32_t posicao,
                             const std::string& oque) {
  throw Erro(TipoErro::Corrupcao, "Índice " + arquivo + " corrompido: página na posição " +
                                      std::to_string(posicao) + " " + oque);
}

std::uint64_t Mascara(int bits) { return bits >= 64 ? ~0ull : ((1ull << bits) - 1); }

}  // namespace

Compressao Comprime(const char* chave, const char* anterior, const FormatoChave& f) {
  Compressao c;
  const int n = f.tamanho;
  while (c.finais < n && chave[n - 1 - c.finais] == f.enchimento) ++c.finais;
  if (anterior != nullptr) {
    const int limite = n - c.finais;
    while (c.duplicados < limite && chave[c.duplicados] == anterior[c.duplicados]) ++c.duplicados;
  }
  return c;
}

namespace {

constexpr std::size_t kFolga = 16;

// Copies `n` bytes and up to kFolga - 1 more after them.
inline void CopiaEmBlocos(char* destino, const char* origem, std::size_t n) {
  for (std::size_t k = 0; k < n; k += kFolga) std::memcpy(destino + k, origem + k, kFolga);
}

// Sixteen bytes as two little-endian words: keys of up to sixteen bytes
// are rebuilt in registers.
struct Dezesseis {
  std::uint64_t baixo, alto;
};
inline Dezesseis Le16(const void* p) {
  Dezesseis d;
  std::memcpy(&d.baixo, p, 8);
  std::memcpy(&d.alto, static_cast<const char*>(p) + 8, 8);
  return d;
}
inline std::uint64_t PrimeirosBytes(std::size_t n) {
  return n >= 8 ? ~0ull : (1ull << (8 * n)) - 1;
}
// The first `n` bytes of sixteen taken from `a`, the rest from `b`.
inline Dezesseis Junta(const Dezesseis& a, const Dezesseis& b, std::size_t n) {
  const std::uint64_t mb = PrimeirosBytes(n), ma = PrimeirosBytes(n > 8 ? n - 8 : 0);
  return {(a.baixo & mb) | (b.baixo & ~mb), (a.alto & ma) | (b.alto & ~ma)};
}

// A leaf's bytes with room after them, so that any of its bytes can be
// read as the start of a word.
struct FolhaComFolga {
  explicit FolhaComFolga(const std::uint8_t* b) {
    std::memcpy(bytes, b, kTamanhoPagina);
    std::memset(bytes + kTamanhoPagina, 0, kFolga);
  }
  alignas(16) std::uint8_t bytes[kTamanhoPagina + kFolga];
};

// How a leaf's entries are packed, read from its header.
struct Larguras {
  std::size_t quantidade = 0;
  std::size_t bytesEntrada = 0;
  int bitsRecno = 0;
  int bitsDup = 0;
  std::uint64_t mascaraRecno = 0, mascaraDup = 0, mascaraFinal = 0;

  // Entry `i` of the page at `b` as an integer. Entries are read as 8-byte
  // words where the page has room (bits above the entry's are then the
  // next entry's; the masks drop them).
  std::uint64_t Entrada(const std::uint8_t* b, std::size_t i) const {
    const std::size_t inicio = kCabecalhoFolha + i * bytesEntrada;
    const std::uint8_t* e = b + inicio;
    std::uint64_t v = 0;
    if (std::endian::native == std::endian::little && inicio + 8 <= kTamanhoPagina) [[likely]] {
      std::memcpy(&v, e, 8);
    } else {
      for (std::size_t k = bytesEntrada; k-- > 0;) v = (v << 8) | e[k];
    }
    return v;
  }
  std::uint32_t Recno(std::uint64_t v) const {
    return static_cast<std::uint32_t>(v & mascaraRecno);
  }
  std::size_t Duplicados(std::uint64_t v) const {
    return static_cast<std::size_t>((v >> bitsRecno) & mascaraDup);
  }
  std::size_t Finais(std::uint64_t v) const {
    return static_cast<std::size_t>((v >> (bitsRecno + bitsDup)) & mascaraFinal);
  }
};

// The header of the leaf at `b`, checked against the page.
Larguras LeLarguras(const std::uint8_t* b, std::uint32_t posicao, const FormatoChave& f,
                    const std::string& arquivo) {
  const std::uint16_t atributos = LeU16(b + kPagAtributos);
  if ((atributos & ~(kAtributoRaiz | kAtributoFolha)) != 0)
    Corrompida(arquivo, posicao, "com atributos inválidos");
  if ((atributos & kAtributoFolha) == 0)
    Corrompida(arquivo, posicao, "interior onde se esperava uma folha");
  Larguras w;
  w.quantidade = LeU16(b + kPagQuantidade);
  const int bytesEntrada = b[kFolhaBytesEntrada];
  const int bitsRecno = b[kFolhaBitsRecno];
  const int bitsDup = b[kFolhaBitsDup];
  const int bitsFinal = b[kFolhaBitsFinal];
  if (bytesEntrada < 1 || bytesEntrada > 8 || bitsRecno > 32 || bitsDup > 8 || bitsFinal > 8 ||
      bitsRecno + bitsDup + bitsFinal > bytesEntrada * 8) {
    Corrompida(arquivo, posicao, "com larguras de entrada inválidas");
  }
  if (kCabecalhoFolha + w.quantidade * static_cast<std::size_t>(bytesEntrada) > kTamanhoPagina)
    Corrompida(arquivo, posicao, "com quantidade de chaves inválida");
  if (f.tamanho > kMaxTamanhoChave) Corrompida(arquivo, posicao, "com chaves longas demais");
  w.bytesEntrada = static_cast<std::size_t>(bytesEntrada);
  w.bitsRecno = bitsRecno;
  w.bitsDup = bitsDup;
  w.mascaraRecno = Mascara(bitsRecno);
  w.mascaraDup = Mascara(bitsDup);
  w.mascaraFinal = Mascara(bitsFinal);
  return w;
}

// The record numbers of a leaf into `recnos`, after checking that every
// entry's compression counts fit its key and its stored bytes the page:
// the keys can then be rebuilt without further checks.
void LeRecnos(const std::uint8_t* b, const Larguras& w, std::uint32_t posicao,
              const FormatoChave& f, const std::string& arquivo, std::uint32_t* recnos) {
  // Walks decode every entry of every leaf. The entries are first copied
  // out as 8-byte words (entries lying whole inside the page without a test
  // each), then taken apart in a loop of plain arithmetic that the compiler
  // turns into vector code; the counts are checked once for the leaf.
  std::uint64_t palavras[kMaximoEntradasFolha];
  const std::size_t quantidade = w.quantidade;
  std::size_t i = 0;
  if constexpr (std::endian::native == std::endian::little) {
    const std::size_t porPalavra =
        std::min(quantidade, (kTamanhoPagina - 8 - kCabecalhoFolha) / w.bytesEntrada + 1);
    const std::uint8_t* e = b + kCabecalhoFolha;
    for (; i < porPalavra; ++i, e += w.bytesEntrada) std::memcpy(&palavras[i], e, 8);
  }
  for (; i < quantidade; ++i) palavras[i] = w.Entrada(b, i);

  // Counts are at most 2 x 255 and keys at most kMaxTamanhoChave long: a
  // count over the key length makes `tamanho - c` wrap to its top bit.
  const std::uint32_t tamanho = static_cast<std::uint32_t>(f.tamanho);
  const unsigned deslocaDup = static_cast<unsigned>(w.bitsRecno);
  const unsigned deslocaFinal = deslocaDup + static_cast<unsigned>(w.bitsDup);
  const std::uint64_t mascaraRecno = w.mascaraRecno, mascaraDup = w.mascaraDup,
                      mascaraFinal = w.mascaraFinal;
  std::uint32_t comprimidos = 0, excede = 0;
  for (i = 0; i < quantidade; ++i) {
    const std::uint64_t v = palavras[i];
    recnos[i] = static_cast<std::uint32_t>(v & mascaraRecno);
    const auto c = static_cast<std::uint32_t>((v >> deslocaDup) & mascaraDup) +
                   static_cast<std::uint32_t>((v >> deslocaFinal) & mascaraFinal);
    comprimidos += c;
    excede |= tamanho - c;
  }
  if ((excede >> 31) != 0 || (quantidade > 0 && w.Duplicados(palavras[0]) > 0))
    Corrompida(arquivo, posicao, "com contagens de compressão inválidas");
  if (kCabecalhoFolha + quantidade * w.bytesEntrada + (quantidade * tamanho - comprimidos) >
      kTamanhoPagina)
    Corrompida(arquivo, posicao, "com chaves além do espaço da página");
}

// The keys of a leaf that LeRecnos accepted, side by side into `chaves`
// (quantidade x key length, and kFolga bytes more that it may overwrite).
void LeChaves(const FolhaComFolga& folha, const Larguras& w, const FormatoChave& f, char* chaves) {
  const std::size_t tamanho = static_cast<std::size_t>(f.tamanho);
  std::size_t fimChaves = kTamanhoPagina;
  // Each key is rebuilt over the previous one in `chave`, where its shared
  // leading bytes already are, and then copied out. Keys are a few bytes
  // long: the copies go 16 bytes at a time (the buffers have room for the
  // overshoot), which costs less than general copies of small odd sizes.
  alignas(16) char chave[kMaxTamanhoChave + kFolga];
  char enchimento[kFolga];
  std::memset(enchimento, f.enchimento, sizeof enchimento);
  // Keys of up to sixteen bytes: previous key, stored bytes and padding
  // blended in two words.
  const bool curta = std::endian::native == std::endian::little && tamanho <= kFolga;
  const Dezesseis preenchido = Le16(enchimento);
  Dezesseis anterior = preenchido;
  for (std::size_t i = 0; i < w.quantidade; ++i) {
    const std::uint64_t v = w.Entrada(folha.bytes, i);
    const std::size_t dup = w.Duplicados(v), finais = w.Finais(v);
    const std::size_t guardados = tamanho - dup - finais;
    fimChaves -= guardados;
    const std::uint8_t* origem = folha.bytes + fimChaves;
    if (curta) {
      const Dezesseis guardadas = Le16(origem - dup);
      anterior = Junta(anterior, Junta(guardadas, preenchido, dup + guardados), dup);
      std::memcpy(chaves + i * tamanho, &anterior.baixo, 8);
      std::memcpy(chaves + i * tamanho + 8, &anterior.alto, 8);
      continue;
    }
    CopiaEmBlocos(chave + dup, reinterpret_cast<const char*>(origem), guardados);
    for (std::size_t k = 0; k < finais; k += kFolga)
      std::memcpy(chave + dup + guardados + k, enchimento, kFolga);
    CopiaEmBlocos(chaves + i * tamanho, chave, tamanho);
  }
}

Pagina DecodificaFolha(const std::uint8_t* b, Pagina p, std::size_t quantidade,
                       const FormatoChave& f, const std::string& arquivo) {
  ChavesFolha folha;
  AcrescentaFolha(b, p.posicao, f, arquivo, folha);
  const std::size_t tamanho = static_cast<std::size_t>(f.tamanho);
  p.entradas.reserve(quantidade);
  for (std::size_t i = 0; i < folha.Quantidade(); ++i) {
    p.entradas.push_back(
        {std::string(folha.chaves.data() + i * tamanho, tamanho), folha.recnos[i], 0});
  }
  return p;
}

Pagina DecodificaInterior(const std::uint8_t* b, Pagina p, std::size_t quantidade,
                          const FormatoChave& f, const std::string& arquivo) {
  const std::size_t tamanho = static_cast<std::size_t>(f.tamanho);
  if (quantidade > CapacidadeInterior(f))
    Corrompida(arquivo, p.posicao, "com quantidade de chaves inválida");
  p.entradas.resize(quantidade);
  for (std::size_t i = 0; i < quantidade; ++i) {
    const std::uint8_t* e = b + kCabecalhoInterior + i * (tamanho + 8);
    auto& entrada = p.entradas[i];
    entrada.chave.assign(reinterpret_cast<const char*>(e), tamanho);
    entrada.recno = LeU32BE(e + tamanho);
    entrada.filho = LeU32BE(e + tamanho + 4);
  }
  return p;
}

void CodificaInterior(const Pagina& p, const FormatoChave& f, std::uint8_t* b) {
  const std::size_t tamanho = static_cast<std::size_t>(f.tamanho);
  for (std::size_t i = 0; i < p.entradas.size(); ++i) {
    std::uint8_t* e = b + kCabecalhoInterior + i * (tamanho + 8);
    std::memcpy(e, p.entradas[i].chave.data(), tamanho);
    GravaU32BE(e + tamanho, p.entradas[i].recno);
    GravaU32BE(e + tamanho + 4, p.entradas[i].filho);
  }
}

}  // namespace

LarguraFolha CalculaLargura(int tamanhoChave, std::uint32_t maiorRecno) {
  LarguraFolha w;
  for (int t = tamanhoChave; t > 0; t >>= 1) ++w.bitsContagem;
  w.bytesEntrada = 3;
  w.bitsRecno = 24 - 2 * w.bitsContagem;
  while (maiorRecno > Mascara(w.bitsRecno)) {
    ++w.bytesEntrada;
    w.bitsRecno = std::min(w.bitsRecno + 8, 32);  // the header's mask has 32 bits
  }
  return w;
}

std::size_t LeRecnosFolha(const std::uint8_t* b, std::uint32_t posicao, const FormatoChave& f,
                          const std::string& arquivo, std::uint32_t* recnos) {
  const Larguras w = LeLarguras(b, posicao, f, arquivo);
  LeRecnos(b, w, posicao, f, arquivo, recnos);
  return w.quantidade;
}

void DecodificaChavesFolha(const std::uint8_t* b, const FormatoChave& f, char* chaves) {
  // The page passed LeRecnosFolha: its header reads without error.
  const Larguras w = LeLarguras(b, 0, f, std::string());
  LeChaves(FolhaComFolga(b), w, f, chaves);
}

void PrimeiraChaveFolha(const std::uint8_t* b, const FormatoChave& f, char* chave) {
  const Larguras w = LeLarguras(b, 0, f, std::string());
  const std::size_t tamanho = static_cast<std::size_t>(f.tamanho);
  const std::size_t guardados = tamanho - w.Finais(w.Entrada(b, 0));
  std::memcpy(chave, b + kTamanhoPagina - guardados, guardados);
  std::memset(chave + guardados, f.enchimento, tamanho - guardados);
}

void AcrescentaFolha(const std::uint8_t* b, std::uint32_t posicao, const FormatoChave& f,
                     const std::string& arquivo, ChavesFolha& destino) {
  const std::size_t tamanho = static_cast<std::size_t>(f.tamanho);
  const std::size_t antes = destino.Quantidade();
  destino.recnos.resize(antes + kMaximoEntradasFolha);
  std::size_t quantidade = 0;
  try {
    quantidade = LeRecnosFolha(b, posicao, f, arquivo, destino.recnos.data() + antes);
  } catch (...) {
    destino.recnos.resize(antes);
    throw;
  }
  destino.recnos.resize(antes + quantidade);
  destino.chaves.resize((antes + quantidade) * tamanho + kFolga);
  DecodificaChavesFolha(b, f, destino.chaves.data() + antes * tamanho);
  destino.chaves.resize((antes + quantidade) * tamanho);
}

Pagina DecodificaPagina(const std::uint8_t* b, std::uint32_t posicao, const FormatoChave& f,
                        const std::string& arquivo) {
  Pagina p;
  p.posicao = posicao;
  p.atributos = LeU16(b + kPagAtributos);
  p.esquerda = LeU32(b + kPagEsquerda);
  p.direita = LeU32(b + kPagDireita);
  if ((p.atributos & ~(kAtributoRaiz | kAtributoFolha)) != 0)
    Corrompida(arquivo, posicao, "com atributos inválidos");
  const std::size_t quantidade = LeU16(b + kPagQuantidade);
  return p.Folha() ? DecodificaFolha(b, std::move(p), quantidade, f, arquivo)
                   : DecodificaInterior(b, std::move(p), quantidade, f, arquivo);
}

namespace {

void CodificaCabecalhoPagina(std::uint16_t atributos, std::size_t quantidade,
                             std::uint32_t esquerda, std::uint32_t direita, std::uint8_t* b) {
  std::memset(b, 0, kTamanhoPagina);
  GravaU16(b + kPagAtributos, atributos);
  GravaU16(b + kPagQuantidade, static_cast<std::uint16_t>(quantidade));
  GravaU32(b + kPagEsquerda, esquerda);
  GravaU32(b + kPagDireita, direita);
}

}  // namespace

void CodificaFolha(std::uint16_t atributos, std::uint32_t esquerda, std::uint32_t direita,
                   const EntradaBruta* entradas, std::size_t quantidade, const FormatoChave& f,
                   std::uint8_t* b) {
  CodificaCabecalhoPagina(atributos, quantidade, esquerda, direita, b);
  std::uint32_t maior = 0;
  for (std::size_t i = 0; i < quantidade; ++i) maior = std::max(maior, entradas[i].recno);
  const LarguraFolha w = CalculaLargura(f.tamanho, maior);
  const std::uint8_t mascaraContagem = static_cast<std::uint8_t>(Mascara(w.bitsContagem));
  GravaU32(b + kFolhaMascaraRecno, static_cast<std::uint32_t>(Mascara(w.bitsRecno)));
  b[kFolhaMascaraDup] = mascaraContagem;
  b[kFolhaMascaraFinal] = mascaraContagem;
  b[kFolhaBitsRecno] = static_cast<std::uint8_t>(w.bitsRecno);
  b[kFolhaBitsDup] = static_cast<std::uint8_t>(w.bitsContagem);
  b[kFolhaBitsFinal] = static_cast<std::uint8_t>(w.bitsContagem);
  b[kFolhaBytesEntrada] = static_cast<std::uint8_t>(w.bytesEntrada);

  const std::size_t tamanho = static_cast<std::size_t>(f.tamanho);
  std::size_t fimChaves = kTamanhoPagina;
  for (std::size_t i = 0; i < quantidade; ++i) {
    const auto& e = entradas[i];
    const Compressao& c = e.compressao;
    const std::uint64_t v =
        static_cast<std::uint64_t>(e.recno) |
        (static_cast<std::uint64_t>(c.duplicados) << w.bitsRecno) |
        (static_cast<std::uint64_t>(c.finais) << (w.bitsRecno + w.bitsContagem));
    std::uint8_t* destino = b + kCabecalhoFolha + i * static_cast<std::size_t>(w.bytesEntrada);
    for (int k = 0; k < w.bytesEntrada; ++k) destino[k] = static_cast<std::uint8_t>(v >> (8 * k));
    const std::size_t guardados = tamanho - static_cast<std::size_t>(c.duplicados + c.finais);
    fimChaves -= guardados;
    std::memcpy(b + fimChaves, e.chave + c.duplicados, guardados);
  }
  const std::size_t fimEntradas =
      kCabecalhoFolha + quantidade * static_cast<std::size_t>(w.bytesEntrada);
  assert(fimChaves >= fimEntradas);
  GravaU16(b + kFolhaLivre, static_cast<std::uint16_t>(fimChaves - fimEntradas));
}

void CodificaPagina(const Pagina& p, const FormatoChave& f, std::uint8_t* b) {
  assert(Cabe(p, f));
  if (p.Folha()) {
    std::vector<EntradaBruta> entradas;
    entradas.reserve(p.entradas.size());
    for (const auto& e : p.entradas) {
      entradas.push_back(
          {e.chave.data(), e.recno,
           Comprime(e.chave.data(), entradas.empty() ? nullptr : entradas.back().chave, f)});
    }
    CodificaFolha(p.atributos, p.esquerda, p.direita, entradas.data(), entradas.size(), f, b);
  } else {
    CodificaCabecalhoPagina(p.atributos, p.entradas.size(), p.esquerda, p.direita, b);
    CodificaInterior(p, f, b);
  }
}

std::size_t BytesFolha(const std::vector<EntradaPagina>& entradas, std::size_t inicio,
                       std::size_t fim, const FormatoChave& f) {
  std::uint32_t maior = 0;
  std::size_t chaves = 0;
  for (std::size_t i = inicio; i < fim; ++i) {
    maior = std::max(maior, entradas[i].recno);
    chaves += BytesGuardados(entradas[i].chave, i > inicio ? &entradas[i - 1].chave : nullptr, f);
  }
  const auto w = CalculaLargura(f.tamanho, maior);
  return kCabecalhoFolha + (fim - inicio) * static_cast<std::size_t>(w.bytesEntrada) + chaves;
}

std::size_t BytesGuardados(const std::string& chave, const std::string* anterior,
                           const FormatoChave& f) {
  return BytesGuardados(chave.data(), anterior != nullptr ? anterior->data() : nullptr, f);
}

std::size_t BytesGuardados(const char* chave, const char* anterior, const FormatoChave& f) {
  const Compressao c = Comprime(chave, anterior, f);
  return static_cast<std::size_t>(f.tamanho - c.duplicados - c.finais);
}

std::size_t CapacidadeInterior(const FormatoChave& f) {
  return (kTamanhoPagina - kCabecalhoInterior) / (static_cast<std::size_t>(f.tamanho) + 8);
}

bool Cabe(const Pagina& p, const FormatoChave& f) {
  if (p.Folha()) return BytesFolha(p.entradas, 0, p.entradas.size(), f) <= kTamanhoPagina;
  return p.entradas.size() <= CapacidadeInterior(f);
}

}  // namespace kv::xbase::cdx
