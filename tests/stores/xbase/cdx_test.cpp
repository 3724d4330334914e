/*
 * Tests for the CDX tag index. The parameterized tree test creates a tag with ArquivoCdx::Cria,
 * inserts and removes random keys against a sorted model, and after each phase checks four things:
 * the tag's own entries, the bytes on disk through teste::ValidaArvore, sibling links and lookups.
 * Other tests cover unique tags, several tags sharing one file, FOR filters, fixture indexes
 * written by another engine, changes made through a second opener of the same file, read-only tags
 * and damaged files. Each test works in a temporary folder, and many first alter a fixture copy by
 * writing bytes at fixed offsets and then reopen it.
 */
#include "stores/xbase/cdx.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <random>

#include "apoio/pasta_temporaria.h"
#include "arvore_cdx_teste.h"
#include "core/erro.h"
#include "leitor_dbf_teste.h"
#include "registro_teste.h"
#include "stores/xbase/interno/cdx_pagina.h"

namespace kv::xbase {
namespace {

using Par = std::pair<std::string, std::uint32_t>;

// Keeps entry order and drops everything but key and recno, so results compare directly with the
// std::vector<Par> models.
std::vector<Par> Pares(const std::vector<EntradaIndice>& v) {
  std::vector<Par> r;
  for (const auto& e : v) r.emplace_back(e.chave, e.recno);
  return r;
}

// Tag header of a file made by ArquivoCdx::Cria (the ERP's one-tag layout).
constexpr std::uint32_t kCabecalhoTag = 0x600;

// Function-local static, built once and shared by every test. The field widths set the key sizes
// used below: CODIGO 5, NOME 50, VALOR 12 with 2 decimals, LONGO 240.
const Estrutura& EstruturaTeste() {
  static const Estrutura e = teste::MontaEstrutura({
      {"CODIGO", 'C', 0, 5, 0, 0},
      {"NOME", 'C', 0, 50, 0, 0},
      {"VALOR", 'N', 0, 12, 2, 0},
      {"LONGO", 'C', 0, 240, 0, 0},
  });
  return e;
}

// Pads with spaces, or truncates, to exactly n characters, matching the fixed width of character
// keys.
std::string Preenche(std::string s, std::size_t n) {
  s.resize(n, ' ');
  return s;
}

// One parameter set for ArvoreCdx; the name becomes the test-name suffix and the expression names
// a field of EstruturaTeste.
struct CasoArvore {
  const char* nome;
  const char* expressao;
  bool descendente;
  // Entries inserted in the first phase, with recnos 1..quantidade.
  int quantidade;
  // Lower bound on the depth the full tree must reach, reported by ValidaArvore.
  int niveisMinimos;
  // After keeping 1 entry in 16, pages left at most full / this. Interior
  // pages of 240-byte keys hold two entries, so joins stop sooner there.
  std::size_t reducaoEsparsa;
  // A key for entry i (duplicates on purpose).
  std::string (*chave)(std::mt19937& rng, int i);
};

// Right-aligned values 0..699 in five characters, e.g. "  123", so 8000 inserts repeat each key
// about eleven times.
std::string Codigo(std::mt19937& rng, int) {
  char b[8];
  std::snprintf(b, sizeof b, "%5d", static_cast<int>(rng() % 700));
  return b;
}
// "CLIENTE " plus 1 to 12 letters drawn from A..C, padded to 50, giving long shared prefixes and
// many duplicates.
std::string Nome(std::mt19937& rng, int) {
  std::string s = "CLIENTE ";
  const int n = 1 + static_cast<int>(rng() % 12);
  for (int i = 0; i < n; ++i) s += static_cast<char>('A' + rng() % 3);
  return Preenche(s, 50);
}
// r in 0..20000 maps to (r-10000)/4, i.e. -2500.0 to 2500.0 in steps of 0.25, encoded by
// CodificaNumero for the VALOR tag.
std::string Numero(std::mt19937& rng, int) {
  return CodificaNumero((static_cast<int>(rng() % 20001) - 10000) / 4.0);
}
// A run of 1 to 239 copies of one letter from A..D, padded to 240, so keys share long prefixes and
// interior pages hold very few entries.
std::string Longo(std::mt19937& rng, int) {
  return Preenche(std::string(1 + rng() % 239, static_cast<char>('A' + rng() % 4)), 240);
}

class ArvoreCdx : public ::testing::TestWithParam<CasoArvore> {};

// Random inserts and removals (duplicates included) through splits, merges
// and several levels; after each phase the tree is checked from the bytes
// on disk and compared with a sorted model.
TEST_P(ArvoreCdx, InsereRemoveBuscaEReconstroi) {
  const auto& caso = GetParam();
  kv::teste::PastaTemporaria pasta;
  const auto caminho = pasta.Caminho() / "TESTE.CDX";
  // The fifth argument false makes a non-unique tag (compare UnicaGuarda, where true gives
  // Unica()), and the sixth sets descending order.
  auto cdx = ArquivoCdx::Cria(caminho, "Teste", caso.expressao, "", false, caso.descendente,
                              EstruturaTeste(), Compartilhamento::Compartilhado);
  TagCdx* tag = cdx->Tag("TESTE");
  ASSERT_NE(tag, nullptr);
  // Filler passed to ValidaArvore: '\0' for the numeric VALOR key and space for character keys, as
  // for the numeric tags of the fixture test.
  const char enchimento = std::string(caso.expressao) == "VALOR" ? '\0' : ' ';

  // Fixed seed, so a failing sequence of splits and joins reproduces exactly.
  std::mt19937 rng(42);
  std::vector<Par> modelo;
  for (int i = 1; i <= caso.quantidade; ++i)
    modelo.emplace_back(caso.chave(rng, i), static_cast<std::uint32_t>(i));
  // Shuffled so that inserts hit the middle of the tree rather than only appending at its right
  // edge.
  std::shuffle(modelo.begin(), modelo.end(), rng);
  for (const auto& [chave, recno] : modelo) tag->Insere(chave, recno);

  // Sorts by key and then recno, reversed for a descending tag. Duplicates in a descending tag are
  // therefore expected with recnos in descending order too.
  auto ordena = [&](std::vector<Par> v) {
    std::sort(v.begin(), v.end());
    if (caso.descendente) std::reverse(v.begin(), v.end());
    return v;
  };
  // Checks three views against the model: the tag's entries, the tree decoded from disk and the
  // sibling links. Returns the decoded tree so callers can read its level and page counts.
  auto confere = [&](const char* fase) {
    const auto esperado = ordena(modelo);
    EXPECT_EQ(Pares(tag->Entradas()), esperado) << fase;
    const auto arvore = teste::ValidaArvore(caminho, kCabecalhoTag, enchimento, caso.descendente);
    EXPECT_EQ(Pares(arvore.entradas), esperado) << fase;
    EXPECT_EQ(tag->ConfereIrmaos(), "")
        << fase;  // sound links on every level, through splits and joins
    // Probes every 7th key. Busca must return the recno of the first entry with that key in tag
    // order, which for a descending tag is the highest recno.
    for (std::size_t i = 0; i < esperado.size(); i += 7) {
      const auto& chave = esperado[i].first;
      const auto primeiro = std::find_if(esperado.begin(), esperado.end(),
                                         [&](const Par& p) { return p.first == chave; });
      EXPECT_EQ(tag->Busca(chave), primeiro->second) << fase;
    }
    return arvore;
  };
  // Kept for its page count, which the sparse phase compares against.
  const auto cheia = confere("inserção");
  EXPECT_GE(cheia.niveis, caso.niveisMinimos);

  // A cursor from the middle walks the rest in order.
  const auto esperado = ordena(modelo);
  // Posiciona(key) must stop at the first entry with that key, not at meio itself; inicio is
  // searched the same way.
  const auto& meio = esperado[esperado.size() / 2];
  std::vector<Par> resto;
  for (auto c = tag->Posiciona(meio.first); !c->Fim(); c->Proximo())
    resto.emplace_back(c->Atual().chave, c->Atual().recno);
  const auto inicio = std::find_if(esperado.begin(), esperado.end(),
                                   [&](const Par& p) { return p.first == meio.first; });
  EXPECT_EQ(resto, std::vector<Par>(inicio, esperado.end()));

  // A fresh shuffle, so the half removed below is random with respect to insertion order.
  std::shuffle(modelo.begin(), modelo.end(), rng);
  const std::size_t metade = modelo.size() / 2;
  for (std::size_t i = 0; i < metade; ++i)
    EXPECT_TRUE(tag->Remove(modelo[i].first, modelo[i].second));
  // The pair was already removed, and recno 999999 was never inserted, so both calls must return
  // false without changing the tree.
  EXPECT_FALSE(tag->Remove(modelo[0].first, modelo[0].second));
  EXPECT_FALSE(tag->Remove(modelo[metade].first, 999999));
  modelo.erase(modelo.begin(), modelo.begin() + static_cast<std::ptrdiff_t>(metade));
  const auto reduzida = confere("remoção");

  // A file we wrote reopens and walks identically; freed pages are reused.
  const auto tamanho = std::filesystem::file_size(caminho);
  // Closes the file first, so Abre reads only what was written to disk.
  cdx.reset();
  cdx = ArquivoCdx::Abre(caminho, EstruturaTeste(), Compartilhamento::Compartilhado);
  // The tag was created as "Teste" and looked up as "TESTE"; here the lower-case spelling must
  // also find it.
  tag = cdx->Tag("teste");
  confere("reabertura");
  for (int i = 0; i < caso.quantidade / 4; ++i) {
    // Recnos continue after quantidade so they never clash with earlier ones; keys from the same
    // generator may still repeat.
    modelo.emplace_back(caso.chave(rng, i), static_cast<std::uint32_t>(caso.quantidade + 1 + i));
    tag->Insere(modelo.back().first, modelo.back().second);
  }
  confere("reinserção");
  EXPECT_EQ(std::filesystem::file_size(caminho), tamanho);

  // Sparse pages are joined: few entries left, few pages left.
  std::vector<Par> poucas;
  // Keeps indices 0, 16, 32 and so on. For Codigo: 8000 inserted, 4000 removed and 2000 added back
  // leaves 6000, of which 375 stay.
  for (std::size_t i = 0; i < modelo.size(); ++i) {
    if (i % 16 == 0) {
      poucas.push_back(modelo[i]);
    } else {
      ASSERT_TRUE(tag->Remove(modelo[i].first, modelo[i].second));
    }
  }
  modelo = poucas;
  // E.g. a full tree of 120 pages must shrink to at most 30 pages with reducaoEsparsa 4, which
  // only holds if sparse pages are merged.
  EXPECT_LE(confere("esparsa").paginas, cheia.paginas / caso.reducaoEsparsa);

  // The one-pass rebuild gives the order of the incremental inserts.
  std::vector<EntradaIndice> todas;
  for (const auto& [chave, recno] : modelo) todas.push_back({chave, recno});
  tag->Reconstroi(todas);
  confere("reconstrução");

  // Removing every entry must collapse the tree to a single empty level, with no match and a
  // cursor already at its end.
  for (const auto& [chave, recno] : modelo) ASSERT_TRUE(tag->Remove(chave, recno));
  modelo.clear();
  EXPECT_EQ(confere("vazia").niveis, 1);
  EXPECT_FALSE(tag->Busca(caso.chave(rng, 0)).has_value());
  EXPECT_TRUE(tag->Posiciona()->Fim());
}

// Fields are name, expression, descending, count, minimum levels, sparse reduction and key
// generator. Chave240 needs only 300 entries to reach 4 levels because its interior pages hold two
// entries.
INSTANTIATE_TEST_SUITE_P(
    Casos, ArvoreCdx,
    ::testing::Values(CasoArvore{"Codigo", "CODIGO", false, 8000, 3, 4, Codigo},
                      CasoArvore{"Nome", "NOME", false, 2000, 3, 4, Nome},
                      CasoArvore{"NomeDescendente", "NOME", true, 2000, 3, 4, Nome},
                      CasoArvore{"Numero", "VALOR", false, 3000, 3, 4, Numero},
                      CasoArvore{"Chave240", "LONGO", false, 300, 4, 2, Longo}),
    [](const auto& info) { return std::string(info.param.nome); });

// A rebuild fills a leaf to the last bytes. A short key ("4") followed by
// one that shares its padding ("4        Z") stores one byte; taking the
// short one out leaves the other first on its page, where it shares nothing
// and needs all ten: the leaf must split rather than be written over its
// own end.
TEST(TagCdx, RemocaoQueFazAFolhaCrescerDivideAFolha) {
  using namespace cdx;
  // Ten-character keys, the width of the "CODIGO+CODIGO" tag created below (two 5-character
  // fields).
  const FormatoChave formato{10, ' '};
  // The short key, recno 1, is the one removed later; the second shares its padding and so stores
  // only the "Z".
  std::vector<EntradaPagina> folha = {{"4         ", 1, 0}, {"4        Z", 2, 0}};
  // Byte count the leaf needs for all entries, as the page encoder computes it.
  auto bytes = [&](const std::vector<EntradaPagina>& v) {
    return BytesFolha(v, 0, v.size(), formato);
  };
  // Appends distinct ten-character keys "C" plus nine digits until one more would overflow the
  // page; folha ends as the longest list that fits.
  for (std::uint32_t i = 0;; ++i) {
    auto mais = folha;
    mais.push_back({"C" + std::to_string(100000000 + i * 7919), i + 3, 0});
    if (bytes(mais) > kTamanhoPagina) break;
    folha = mais;
  }
  // One last key storing just enough bytes to leave less room than the
  // removal needs (it stores nine bytes more and frees four).
  const std::size_t folga = kTamanhoPagina - bytes(folha);
  // With 5 or more free, adds a key storing folga-3 bytes that, with its 3-byte entry, fills the
  // page exactly. E.g. folga 8 gives guardados 5: the previous key's first 5 characters plus
  // "~~~~~", which sorts after it.
  if (folga >= 5) {
    const std::size_t guardados = folga - 3;  // 3 bytes per entry here
    std::string chave = folha.back().chave.substr(0, 10 - guardados) + std::string(guardados, '~');
    folha.push_back({chave, static_cast<std::uint32_t>(folha.size() + 1), 0});
  }
  // Both asserts pin the precondition: the leaf fits, and less than 5 bytes remain, the net growth
  // caused by the removal.
  ASSERT_LE(bytes(folha), kTamanhoPagina);
  ASSERT_GT(bytes(folha) + 5, kTamanhoPagina);

  kv::teste::PastaTemporaria pasta;
  const auto caminho = pasta.Caminho() / "TESTE.CDX";
  auto cdx = ArquivoCdx::Cria(caminho, "Teste", "CODIGO+CODIGO", "", false, false, EstruturaTeste(),
                              Compartilhamento::Compartilhado);
  TagCdx* tag = cdx->Tag("TESTE");
  std::vector<EntradaIndice> todas;
  std::vector<Par> ficam;
  for (const auto& e : folha) {
    todas.push_back({e.chave, e.recno});
    if (e.recno != 1) ficam.emplace_back(e.chave, e.recno);
  }
  // The rebuild must put every entry in one leaf, which the next line asserts.
  tag->Reconstroi(todas);
  ASSERT_EQ(teste::ValidaArvore(caminho, kCabecalhoTag, ' ').paginas, 1u);
  // Removing the short key makes the second key first on its page and needing its full 10 bytes;
  // the expected result is a split with all other entries intact.
  ASSERT_TRUE(tag->Remove("4         ", 1));
  EXPECT_EQ(Pares(teste::ValidaArvore(caminho, kCabecalhoTag, ' ').entradas), ficam);
  EXPECT_EQ(Pares(tag->Entradas()), ficam);
}

TEST(TagCdx, UnicaGuardaSoOPrimeiroRegistroDeCadaChave) {
  kv::teste::PastaTemporaria pasta;
  // The fifth argument true makes a unique tag.
  auto cdx = ArquivoCdx::Cria(pasta.Caminho() / "U.CDX", "U", "CODIGO", "", true, false,
                              EstruturaTeste(), Compartilhamento::Exclusivo);
  TagCdx* tag = cdx->Tag("u");
  EXPECT_TRUE(tag->Unica());
  tag->Insere("00002", 5);
  tag->Insere("00001", 7);
  tag->Insere("00002", 3);  // ignored: the key is there
  EXPECT_EQ(Pares(tag->Entradas()), (std::vector<Par>{{"00001", 7}, {"00002", 5}}));
  // Rebuild input lists recno 9 before 4 for "00002", yet 4 is kept, so the rebuild does not keep
  // the first pair in input order.
  tag->Reconstroi({{"00002", 9}, {"00002", 4}, {"00001", 8}});
  EXPECT_EQ(Pares(tag->Entradas()), (std::vector<Par>{{"00001", 8}, {"00002", 4}}));

  // Unique and ascending flags must come back from the file after reopening.
  cdx.reset();
  cdx = ArquivoCdx::Abre(pasta.Caminho() / "U.CDX", EstruturaTeste(), Compartilhamento::Exclusivo);
  EXPECT_TRUE(cdx->Tag("U")->Unica());
  EXPECT_FALSE(cdx->Tag("U")->Descendente());
}

// A file with several tags (as other programs make them): the directory
// lists them in name order, their pages interleave and share the free list.
TEST(TagCdx, VariasTagsNoMesmoArquivo) {
  using namespace cdx;
  kv::teste::PastaTemporaria pasta;
  const auto caminho = pasta.Caminho() / "VARIAS.CDX";
  // Starts from a one-tag file; the second tag is then grafted onto it by raw writes.
  ArquivoCdx::Cria(caminho, "NOME", "NOME", "", false, false, EstruturaTeste(),
                   Compartilhamento::Exclusivo);
  {
    // A second tag: a copy of the first one's header with another key, an
    // empty root leaf, and the directory leaf listing both.
    std::fstream f(caminho, std::ios::binary | std::ios::in | std::ios::out);
    // The first 0xC00 bytes cover the directory, its leaf at 0x400 and the 1024-byte tag header at
    // 0x600.
    std::vector<std::uint8_t> b(0xC00);
    f.read(reinterpret_cast<char*>(b.data()), static_cast<std::streamsize>(b.size()));
    // The new header goes right after the existing data; its root leaf follows 1024 bytes later.
    const std::uint32_t cabecalho = 0xC00, raiz = 0x1000;
    // Copies the first tag's 1024-byte header so every field not rewritten below stays valid.
    std::vector<std::uint8_t> tag(b.begin() + kCabecalhoTag, b.begin() + kCabecalhoTag + 1024);
    GravaU32(&tag[kCabRaiz], raiz);
    GravaU16(&tag[kCabTamanhoChave], 5);
    // Zeroing the expression area leaves a zero byte after "CODIGO"; the expression length 7
    // includes it, and the filter position 7 points at an empty filter.
    std::fill(tag.begin() + kCabExpressoes, tag.end(), 0);
    std::memcpy(&tag[kCabExpressoes], "CODIGO", 6);
    GravaU16(&tag[kCabTamanhoExpressao], 7);
    GravaU16(&tag[kCabPosicaoFiltro], 7);
    // Empty root leaf: root and leaf flags set, no entries.
    Pagina vazia;
    vazia.atributos = kAtributoRaiz | kAtributoFolha;
    std::uint8_t folha[kTamanhoPagina];
    CodificaPagina(vazia, {5, ' '}, folha);
    // The directory leaf uses 10-character names in name order, each pointing at its tag header.
    Pagina diretorio = vazia;
    diretorio.entradas = {{"CODIGO    ", cabecalho, 0}, {"NOME      ", kCabecalhoTag, 0}};
    std::uint8_t dir[kTamanhoPagina];
    CodificaPagina(diretorio, {10, ' '}, dir);
    // Header and leaf are written contiguously, 0xC00 to 0x1000 and 0x1000 onwards; the directory
    // is rewritten last at 0x400.
    f.seekp(cabecalho);
    f.write(reinterpret_cast<const char*>(tag.data()), 1024);
    f.write(reinterpret_cast<const char*>(folha), kTamanhoPagina);
    f.seekp(0x400);
    f.write(reinterpret_cast<const char*>(dir), kTamanhoPagina);
  }
  auto cdx = ArquivoCdx::Abre(caminho, EstruturaTeste(), Compartilhamento::Compartilhado);
  ASSERT_EQ(cdx->Tags().size(), 2u);
  TagCdx* codigo = cdx->Tag("codigo");
  // Mixed-case names must still resolve.
  TagCdx* nome = cdx->Tag("Nome");
  ASSERT_TRUE(codigo && nome);
  EXPECT_EQ(codigo->Expressao(), "CODIGO");
  // Key length 50 comes from the copied NOME header, untouched by the rewrite.
  EXPECT_EQ(nome->TamanhoChave(), 50);

  std::mt19937 rng(3);
  std::vector<Par> codigos, nomes;
  // Interleaved inserts make the pages of the two tags alternate in the file.
  for (std::uint32_t i = 1; i <= 1500; ++i) {
    codigos.emplace_back(Codigo(rng, 0), i);
    nomes.emplace_back(Nome(rng, 0), i);
    codigo->Insere(codigos.back().first, i);
    nome->Insere(nomes.back().first, i);
  }
  // Removing 1400 names frees pages that the 1000 new codes below must reuse, so the file does not
  // grow.
  for (std::uint32_t i = 0; i < 1400; ++i)
    ASSERT_TRUE(nome->Remove(nomes[i].first, nomes[i].second));
  nomes.erase(nomes.begin(), nomes.begin() + 1400);
  const auto tamanho = std::filesystem::file_size(caminho);
  for (std::uint32_t i = 1501; i <= 2500; ++i) {
    codigos.emplace_back(Codigo(rng, 0), i);
    codigo->Insere(codigos.back().first, i);
  }
  EXPECT_EQ(std::filesystem::file_size(caminho), tamanho);  // the freed pages were reused
  std::sort(codigos.begin(), codigos.end());
  std::sort(nomes.begin(), nomes.end());
  // Each tree is decoded from its own header offset: 0xC00 for CODIGO and 0x600 for NOME.
  EXPECT_EQ(Pares(teste::ValidaArvore(caminho, 0xC00, ' ').entradas), codigos);
  EXPECT_EQ(Pares(teste::ValidaArvore(caminho, kCabecalhoTag, ' ').entradas), nomes);
  cdx.reset();
  cdx = ArquivoCdx::Abre(caminho, EstruturaTeste(), Compartilhamento::Compartilhado);
  EXPECT_EQ(Pares(cdx->Tag("CODIGO")->Entradas()), codigos);
  EXPECT_EQ(Pares(cdx->Tag("NOME")->Entradas()), nomes);
}

// A damaged file whose root page lost the root's mark: removing a key must
// say the index is damaged, not walk up to a parent that is not there.
TEST(TagCdx, RaizSemAMarcaDeRaizEhDanoAoRemover) {
  using namespace cdx;
  kv::teste::PastaTemporaria pasta;
  const auto caminho = pasta.Caminho() / "U.CDX";
  {
    auto cdx = ArquivoCdx::Cria(caminho, "U", "CODIGO", "", false, false, EstruturaTeste(),
                                Compartilhamento::Exclusivo);
    // Three short keys fit in one page, so the root is also a leaf.
    for (std::uint32_t i = 1; i <= 3; ++i) cdx->Tag("U")->Insere("0000" + std::to_string(i), i);
  }
  {
    // Reads the root offset from the tag header, then clears the root flag in the first attribute
    // byte of that page.
    std::fstream f(caminho, std::ios::binary | std::ios::in | std::ios::out);
    std::uint8_t raiz[4];
    f.seekg(kCabecalhoTag + kCabRaiz);
    f.read(reinterpret_cast<char*>(raiz), 4);
    std::uint8_t atributos[2];
    f.seekg(LeU32(raiz));
    f.read(reinterpret_cast<char*>(atributos), 2);
    atributos[0] = static_cast<std::uint8_t>(atributos[0] & ~kAtributoRaiz);
    f.seekp(LeU32(raiz));
    f.write(reinterpret_cast<const char*>(atributos), 2);
  }
  auto cdx = ArquivoCdx::Abre(caminho, EstruturaTeste(), Compartilhamento::Exclusivo);
  try {
    // Remove must raise Corrupcao mentioning the missing root mark rather than look for a parent.
    cdx->Tag("U")->Remove("00002", 2);
    FAIL() << "removeu de uma árvore danificada";
  } catch (const Erro& e) {
    EXPECT_EQ(e.Tipo(), TipoErro::Corrupcao) << e.what();
    EXPECT_NE(std::string(e.what()).find("marca de raiz"), std::string::npos) << e.what();
  }
}

TEST(TagCdx, FiltroFor) {
  kv::teste::PastaTemporaria pasta;
  auto cdx =
      ArquivoCdx::Cria(pasta.Caminho() / "F.CDX", "F", "CODIGO", "!DELETED() .AND. VALOR > 0",
                       false, true, EstruturaTeste(), Compartilhamento::Exclusivo);
  // Reopened so filter and order are checked as read back from the file, not as kept in memory.
  cdx.reset();
  cdx = ArquivoCdx::Abre(pasta.Caminho() / "F.CDX", EstruturaTeste(), Compartilhamento::Exclusivo);
  TagCdx* tag = cdx->Tag("F");
  EXPECT_EQ(tag->Filtro(), "!DELETED() .AND. VALOR > 0");
  EXPECT_TRUE(tag->Descendente());
  EXPECT_EQ(tag->MotivoSomenteLeitura(), "");
  const auto& e = EstruturaTeste();
  // VALOR 1 alone passes; the same record with the third argument true must fail, so that flag
  // makes DELETED() true. VALOR -1 fails the comparison.
  EXPECT_TRUE(tag->Pertence(teste::MontaRegistro(e, {{"VALOR", "1"}}).data()));
  EXPECT_FALSE(tag->Pertence(teste::MontaRegistro(e, {{"VALOR", "1"}}, true).data()));
  EXPECT_FALSE(tag->Pertence(teste::MontaRegistro(e, {{"VALOR", "-1"}}).data()));
}

// Writing an index that the independent engine made: keys of fixture
// records removed and put back, and new keys forcing splits of its
// two-level tree; the bytes stay a valid tree in the engine's layout.
TEST(TagCdx, AlteraIndiceDaFixture) {
  kv::teste::PastaTemporaria pasta;
  pasta.CopiaFixture("erp-small");
  const auto dbf = teste::LeDbfTeste(pasta.Caminho() / "CLIENTES.dbf");
  const auto caminho = pasta.Caminho() / "INDNOMCL.CDX";
  auto cdx = ArquivoCdx::Abre(caminho, dbf.estrutura, Compartilhamento::Compartilhado);
  TagCdx* tag = cdx->Tag("INDNOMCL");
  const auto original = Pares(tag->Entradas());

  // Odd recnos: each key comes from the tag's own expression over the record, so removal finds the
  // exact stored pair.
  for (std::uint32_t recno = 1; recno <= dbf.registros.size(); recno += 2) {
    ASSERT_TRUE(tag->Remove(tag->Chave().Avalia(dbf.Registro(recno)), recno));
  }
  // Reinserting the same pairs must restore the original entries both in the tag and on disk.
  for (std::uint32_t recno = 1; recno <= dbf.registros.size(); recno += 2) {
    tag->Insere(tag->Chave().Avalia(dbf.Registro(recno)), recno);
  }
  EXPECT_EQ(Pares(tag->Entradas()), original);
  EXPECT_EQ(Pares(teste::ValidaArvore(caminho, 0x600, ' ').entradas), original);

  auto modelo = original;
  std::mt19937 rng(7);
  // 400 distinct 50-character keys with recnos from 1000 force splits until the tree reaches at
  // least 3 levels.
  for (std::uint32_t i = 0; i < 400; ++i) {
    std::string chave = "NOVO CLIENTE ";
    for (int k = 0; k < 30; ++k) chave += static_cast<char>('A' + rng() % 26);
    chave = Preenche(chave, 50);
    tag->Insere(chave, 1000 + i);
    modelo.emplace_back(chave, 1000 + i);
  }
  std::sort(modelo.begin(), modelo.end());
  const auto arvore = teste::ValidaArvore(caminho, 0x600, ' ');
  EXPECT_EQ(Pares(arvore.entradas), modelo);
  EXPECT_GE(arvore.niveis, 3);
}

// Another program's change (here a second object on the same file) bumps
// the big-endian counter at offset 8; our cached pages are then dropped.
TEST(TagCdx, VeAlteracoesDeOutroProcesso) {
  kv::teste::PastaTemporaria pasta;
  pasta.CopiaFixture("erp-small");
  const auto dbf = teste::LeDbfTeste(pasta.Caminho() / "VENDEDOR.dbf");
  const auto caminho = pasta.Caminho() / "SICODVEN.CDX";
  // Reads the big-endian 32-bit counter at file offset 8, straight from disk.
  auto contador = [&] {
    std::ifstream f(caminho, std::ios::binary);
    std::uint8_t b[12];
    f.read(reinterpret_cast<char*>(b), sizeof b);
    return cdx::LeU32BE(b + 8);
  };
  const auto inicial = contador();
  // Two independent objects on the same file; only escritor writes.
  auto leitor = ArquivoCdx::Abre(caminho, dbf.estrutura, Compartilhamento::Compartilhado);
  auto escritor = ArquivoCdx::Abre(caminho, dbf.estrutura, Compartilhamento::Compartilhado);
  ASSERT_EQ(leitor->Tag("SICODVEN")->Entradas().size(), 3u);
  // The cursor is created before the writes and stays on "00001".
  auto cursor = leitor->Tag("SICODVEN")->Posiciona();
  ASSERT_EQ(cursor->Atual().chave, "00001");

  escritor->Tag("SICODVEN")->Insere("00000", 9);
  escritor->Tag("SICODVEN")->Insere("00004", 8);
  escritor->Tag("SICODVEN")->Remove("00002", 1);
  // Three changes, one increment each.
  EXPECT_EQ(contador(), inicial + 3);

  // The fixture held 00001/2, 00002/1 and 00003/3; leitor must see the inserts and the removal.
  EXPECT_EQ(Pares(leitor->Tag("SICODVEN")->Entradas()),
            (std::vector<Par>{{"00000", 9}, {"00001", 2}, {"00003", 3}, {"00004", 8}}));
  std::vector<std::uint32_t> restantes;
  // From "00001" the cursor moves to 00003 and 00004; 00000 lies behind it and is not visited.
  for (cursor->Proximo(); !cursor->Fim(); cursor->Proximo())
    restantes.push_back(cursor->Atual().recno);
  EXPECT_EQ(restantes, (std::vector<std::uint32_t>{3, 8}));
}

// A walk reads leaves ahead in batches; another writer's change is seen
// from the next batch on, and the walk neither repeats nor skips back.
TEST(TagCdx, PercursoLongoVeAlteracoesAdianteSemVoltarAtras) {
  kv::teste::PastaTemporaria pasta;
  const auto caminho = pasta.Caminho() / "LONGO.CDX";
  auto cdx = ArquivoCdx::Cria(caminho, "LONGO", "CODIGO", "", false, false, EstruturaTeste(),
                              Compartilhamento::Compartilhado);
  auto chave = [](int i) {
    char b[8];
    std::snprintf(b, sizeof b, "%05d", i);
    return std::string(b);
  };
  std::vector<EntradaIndice> pares;
  // 20000 even keys 00000..39998, recno i+1, built in one rebuild.
  for (int i = 0; i < 40000; i += 2) pares.push_back({chave(i), static_cast<std::uint32_t>(i + 1)});
  cdx->Tag("LONGO")->Reconstroi(pares);
  auto escritor = ArquivoCdx::Abre(caminho, EstruturaTeste(), Compartilhamento::Compartilhado);

  auto cursor = cdx->Tag("LONGO")->Posiciona();
  std::vector<std::string> vistas;
  // Reads 50 entries, keys 00000 to 00098, before the other opener writes.
  for (int i = 0; i < 50; ++i, cursor->Proximo()) vistas.emplace_back(cursor->Atual().chave);
  TagCdx* outra = escritor->Tag("LONGO");
  // 00001 sorts before 00098, where the walk already is.
  outra->Insere(chave(1), 90001);      // behind the walk
  outra->Insere(chave(39001), 90002);  // far ahead
  ASSERT_TRUE(outra->Remove(chave(30000), 30001));
  for (; !cursor->Fim(); cursor->Proximo()) vistas.emplace_back(cursor->Atual().chave);

  // Strictly increasing: no key is seen twice and the walk never goes back.
  EXPECT_TRUE(std::adjacent_find(vistas.begin(), vistas.end(), std::greater_equal<>()) ==
              vistas.end());
  EXPECT_TRUE(std::binary_search(vistas.begin(), vistas.end(), chave(39001)));
  EXPECT_FALSE(std::binary_search(vistas.begin(), vistas.end(), chave(30000)));
  EXPECT_FALSE(std::binary_search(vistas.begin(), vistas.end(), chave(1)));
  // 20000 keys, plus 39001 and minus 30000 ahead of the walk, gives 20000 again; 00001 is not
  // counted.
  EXPECT_EQ(vistas.size(), pares.size());  // one in, one out ahead of the walk
}

TEST(TagCdx, ExpressaoQueNaoSabemosAvaliarDeixaATagSomenteLeitura) {
  kv::teste::PastaTemporaria pasta;
  pasta.CopiaFixture("erp-small");
  const auto caminho = pasta.Caminho() / "SICODVEN.CDX";
  {
    // The key expression becomes one this engine does not know.
    std::fstream f(caminho, std::ios::binary | std::ios::in | std::ios::out);
    // 0x800 lies inside the tag header starting at 0x600; the test writes the new expression text
    // there.
    f.seekp(0x800);
    f.write("ALLTRIM(X)", 10);
  }
  const auto dbf = teste::LeDbfTeste(pasta.Caminho() / "VENDEDOR.dbf");
  auto cdx = ArquivoCdx::Abre(caminho, dbf.estrutura, Compartilhamento::Compartilhado);
  TagCdx* tag = cdx->Tag("SICODVEN");
  EXPECT_NE(tag->MotivoSomenteLeitura().find("ALLTRIM"), std::string::npos)
      << tag->MotivoSomenteLeitura();
  EXPECT_EQ(tag->Entradas().size(), 3u);  // still readable
  // Unary + turns each captureless lambda into a function pointer so the list has a single type.
  // Even asking for Chave() must be refused.
  for (auto escreve :
       {+[](TagCdx* t) { t->Insere("00009", 9); }, +[](TagCdx* t) { t->Remove("00001", 2); },
        +[](TagCdx* t) { t->Reconstroi({}); }, +[](TagCdx* t) { (void)t->Chave(); }}) {
    try {
      escreve(tag);
      ADD_FAILURE();
    } catch (const Erro& e) {
      EXPECT_EQ(e.Tipo(), TipoErro::Recusa);
    }
  }
  // The refused calls left the entries unchanged.
  EXPECT_EQ(tag->Entradas().size(), 3u);
}

TEST(TagCdx, OrdenacaoDiferenteDeMachineDeixaATagSomenteLeitura) {
  struct Caso {
    const char* ordenacao;
    bool gravavel;
  };
  for (const Caso& c : {Caso{"MACHINE", true}, Caso{"GENERAL", false}, Caso{"SPANISH", false}}) {
    kv::teste::PastaTemporaria pasta;
    pasta.CopiaFixture("erp-small");
    const auto caminho = pasta.Caminho() / "SICODVEN.CDX";
    {
      std::fstream f(caminho, std::ios::binary | std::ios::in | std::ios::out);
      // Writes the collation name at offset 0x1D0 of the tag header; only MACHINE leaves the tag
      // writable.
      f.seekp(0x600 + 0x1D0);
      f.write(c.ordenacao, static_cast<std::streamsize>(std::strlen(c.ordenacao)));
    }
    const auto dbf = teste::LeDbfTeste(pasta.Caminho() / "VENDEDOR.dbf");
    auto cdx = ArquivoCdx::Abre(caminho, dbf.estrutura, Compartilhamento::Compartilhado);
    const std::string motivo = cdx->Tag("SICODVEN")->MotivoSomenteLeitura();
    EXPECT_EQ(motivo.empty(), c.gravavel) << c.ordenacao;
    if (!c.gravavel) {
      // The reason must name the rejected collation.
      EXPECT_NE(motivo.find(c.ordenacao), std::string::npos) << motivo;
    }
  }
}

// Damaged files: every failure is a Corrupcao error naming the file, never
// a crash or an endless walk.
TEST(TagCdx, ArquivoDanificadoDaErroDeCorrupcao) {
  struct Dano {
    const char* oque;
    std::uint64_t truncaEm;  // 0: no truncation
    std::uint32_t posicao;
    std::vector<std::uint8_t> bytes;
  };
  // truncaEm 1 for "vazio" because 0 means no truncation. Offsets past 0xA00 step over a 12-byte
  // page header and 58-byte entries, each a 50-byte key followed by two 4-byte numbers.
  const std::vector<Dano> danos = {
      {"vazio", 1, 0, {}},
      {"só o cabeçalho", 1024, 0, {}},
      {"sem a folha do diretório", 1500, 0, {}},
      {"sem a última folha", 4100, 0, {}},
      {"raiz do diretório desalinhada", 0, 0x0, {0x10, 0x04}},
      {"raiz da tag fora do arquivo", 0, 0x600, {0x00, 0x00, 0x10, 0x00}},
      {"raiz da tag sobre o diretório", 0, 0x600, {0x00, 0x00, 0x00, 0x00}},
      {"tamanho de chave zero", 0, 0x60C, {0x00, 0x00}},
      {"tamanho de chave 241", 0, 0x60C, {0xF1, 0x00}},
      {"tag não compacta", 0, 0x60E, {0x40}},
      {"expressão fora do cabeçalho", 0, 0x7FE, {0xFF, 0x02}},
      {"tag apontando para o diretório", 0, 0x418, {0x00, 0x00, 0x20}},
      {"filho apontando para a raiz", 0, 0xA00 + 12 + 50 + 4, {0x00, 0x00, 0x0A, 0x00}},
      {"dois filhos iguais", 0, 0xA00 + 12 + 58 + 50 + 4, {0x00, 0x00, 0x0C, 0x00}},
      {"último filho voltando ao primeiro",
       0,
       0xA00 + 12 + 2 * 58 + 50 + 4,
       {0x00, 0x00, 0x0C, 0x00}},
      {"filho fora do arquivo", 0, 0xA00 + 12 + 50 + 4, {0x7F, 0x00, 0x00, 0x00}},
      {"interior com chaves demais", 0, 0xA02, {0x40, 0x00}},
      {"folha com quantidade enorme", 0, 0xC02, {0xFF, 0x7F}},
  };
  // Each case works on a fresh copy of the fixture, so damages never combine.
  for (const auto& d : danos) {
    kv::teste::PastaTemporaria pasta;
    pasta.CopiaFixture("erp-small");
    const auto caminho = pasta.Caminho() / "INDNOMCL.CDX";
    if (d.truncaEm != 0) std::filesystem::resize_file(caminho, d.truncaEm);
    if (!d.bytes.empty()) {
      std::fstream f(caminho, std::ios::binary | std::ios::in | std::ios::out);
      f.seekp(d.posicao);
      f.write(reinterpret_cast<const char*>(d.bytes.data()),
              static_cast<std::streamsize>(d.bytes.size()));
    }
    const auto dbf = teste::LeDbfTeste(pasta.Caminho() / "CLIENTES.dbf");
    try {
      // The error may come from opening, reading or inserting; reaching ADD_FAILURE means the
      // damage was accepted.
      auto cdx = ArquivoCdx::Abre(caminho, dbf.estrutura, Compartilhamento::Compartilhado);
      for (TagCdx* tag : cdx->Tags()) {
        (void)tag->Entradas();
        tag->Insere(std::string(50, 'Z'), 99);
      }
      ADD_FAILURE() << d.oque;
    } catch (const Erro& e) {
      EXPECT_EQ(e.Tipo(), TipoErro::Corrupcao) << d.oque << ": " << e.what();
      EXPECT_NE(std::string(e.what()).find("INDNOMCL.CDX"), std::string::npos)
          << d.oque << ": " << e.what();
    }
  }
}

// A damaged tree can be rebuilt: that is how support repairs an index.
TEST(TagCdx, ReconstroiArvoreDanificada) {
  kv::teste::PastaTemporaria pasta;
  pasta.CopiaFixture("erp-small");
  const auto caminho = pasta.Caminho() / "INDNOMCL.CDX";
  {
    std::fstream f(caminho, std::ios::binary | std::ios::in | std::ios::out);
    f.seekp(0xA00 + 12 + 50 + 4);
    // Same damage as the "filho apontando para a raiz" case above.
    f.write("\x00\x00\x0A\x00", 4);  // child pointing to the root
  }
  const auto dbf = teste::LeDbfTeste(pasta.Caminho() / "CLIENTES.dbf");
  auto cdx = ArquivoCdx::Abre(caminho, dbf.estrutura, Compartilhamento::Exclusivo);
  TagCdx* tag = cdx->Tag("INDNOMCL");
  // Reading fails, yet the tag still allows Chave() and Reconstroi, which is how the tree is
  // repaired.
  EXPECT_THROW(tag->Entradas(), Erro);
  std::vector<EntradaIndice> entradas;
  for (std::uint32_t recno = 1; recno <= dbf.registros.size(); ++recno) {
    entradas.push_back({tag->Chave().Avalia(dbf.Registro(recno)), recno});
  }
  tag->Reconstroi(entradas);
  // The fixture's expected recno order for this index, one number per token.
  std::ifstream f(kv::teste::PastaFixture("erp-small") / "expected" / "INDNOMCL.order");
  std::vector<std::uint32_t> esperado, obtido;
  for (std::uint32_t n; f >> n;) esperado.push_back(n);
  for (const auto& e : tag->Entradas()) obtido.push_back(e.recno);
  EXPECT_EQ(obtido, esperado);
}

}  // namespace
}  // namespace kv::xbase
