#include "stores/xbase/interno/cdx_pagina.h"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <set>

#include "apoio/pasta_temporaria.h"
#include "core/erro.h"

namespace kv::xbase::cdx {
namespace {

std::vector<std::uint8_t> LeArquivo(const std::filesystem::path& caminho) {
  std::ifstream f(caminho, std::ios::binary);
  return {std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>()};
}

// Every page the independent engine wrote, decoded and encoded again, gives
// the same bytes: masks, bit counts, free space and key packing as it
// computes them. The fixtures' index files hold the directory header, the
// directory leaf, one tag header and then the tag's pages.
TEST(PaginaCdx, RecodificaPaginasDaFixtureByteAByte) {
  const std::set<std::string> numericos = {"SICDFMED", "SICDFDES", "SICDFMOD", "SICFCPRO"};
  std::size_t paginas = 0, interiores = 0;
  for (const auto& e : std::filesystem::directory_iterator(kv::teste::PastaFixture("erp-small"))) {
    if (e.path().extension() != ".CDX") continue;
    const auto b = LeArquivo(e.path());
    ASSERT_GE(b.size(), 3072u);
    const FormatoChave diretorio{LeU16(&b[kCabTamanhoChave]), ' '};
    const std::uint32_t tag = 0x600;
    const FormatoChave formato{LeU16(&b[tag + kCabTamanhoChave]),
                               numericos.count(e.path().stem().string()) ? '\0' : ' '};
    auto confere = [&](std::uint32_t pos, const FormatoChave& f) {
      const Pagina p = DecodificaPagina(&b[pos], pos, f, e.path().string());
      std::uint8_t recodificada[kTamanhoPagina];
      CodificaPagina(p, f, recodificada);
      EXPECT_TRUE(std::equal(recodificada, recodificada + kTamanhoPagina, &b[pos]))
          << e.path().filename() << " página " << pos;
      ++paginas;
      if (!p.Folha()) ++interiores;
    };
    confere(0x400, diretorio);
    for (std::uint32_t pos = tag + kTamanhoCabecalho; pos < b.size(); pos += kTamanhoPagina)
      confere(pos, formato);
  }
  EXPECT_GT(paginas, 34u);
  EXPECT_EQ(interiores, 3u);  // INDNOMCL, SICDIPVE and SIDESCIT have a branch root
}

TEST(PaginaCdx, LarguraDasEntradasCresceComORegistro) {
  struct Caso {
    int chave;
    std::uint32_t recno;
    int bitsContagem, bitsRecno, bytes;
  };
  const Caso casos[] = {
      {5, 3, 3, 18, 3},    {10, 0x600, 4, 16, 3}, {50, 4095, 6, 12, 3}, {50, 4096, 6, 20, 4},
      {240, 255, 8, 8, 3}, {240, 256, 8, 16, 4},  {8, 1, 4, 16, 3},     {1, 0xFFFFFFFF, 1, 32, 5},
  };
  for (const auto& c : casos) {
    const auto w = CalculaLargura(c.chave, c.recno);
    EXPECT_EQ(w.bitsContagem, c.bitsContagem) << c.chave;
    EXPECT_EQ(w.bitsRecno, c.bitsRecno) << c.chave << " " << c.recno;
    EXPECT_EQ(w.bytesEntrada, c.bytes) << c.chave << " " << c.recno;
  }
}

// Damaged page headers are reported as corruption, naming the file.
TEST(PaginaCdx, PaginaDanificadaDaErroDeCorrupcao) {
  const auto original = LeArquivo(kv::teste::PastaFixture("erp-small") / "SICODVEN.CDX");
  const FormatoChave formato{5, ' '};
  struct Dano {
    const char* oque;
    std::size_t posicao;
    std::uint8_t valor;
  };
  const Dano danos[] = {
      {"atributo desconhecido", kPagAtributos, 0x40},
      {"quantidade além da página", kPagQuantidade + 1, 0x7F},
      {"bytes por entrada zero", kFolhaBytesEntrada, 0},
      {"bits além da entrada", kFolhaBitsRecno, 30},
      {"duplicados na primeira chave", kCabecalhoFolha + 2, 0x04},
      {"contagens maiores que a chave", kCabecalhoFolha + 5, 0xFC},
      {"interior com chaves demais", kPagAtributos, 0x01},
  };
  for (const auto& d : danos) {
    auto b = std::vector<std::uint8_t>(original.begin() + 0xA00, original.begin() + 0xC00);
    b[d.posicao] = d.valor;
    if (std::string(d.oque) == "interior com chaves demais") b[kPagQuantidade] = 200;
    try {
      DecodificaPagina(b.data(), 0xA00, formato, "SICODVEN.CDX");
      ADD_FAILURE() << d.oque;
    } catch (const Erro& e) {
      EXPECT_EQ(e.Tipo(), TipoErro::Corrupcao) << d.oque;
      EXPECT_NE(std::string(e.what()).find("SICODVEN.CDX"), std::string::npos) << d.oque;
    }
  }
}

// A leaf whose count claims more keys than the page holds bytes for: each
// entry alone is sound (here the zeroed room after the real ones: no
// compression), the sum of their stored key bytes is not.
TEST(PaginaCdx, FolhaComChavesAlemDoEspacoDaPaginaDaErro) {
  const FormatoChave formato{5, ' '};
  const EntradaBruta entradas[] = {{"AAAAA", 1, {}}, {"BBBBB", 2, {}}};
  std::uint8_t b[kTamanhoPagina];
  CodificaFolha(kAtributoFolha, kNenhuma, kNenhuma, entradas, 2, formato, b);
  const std::size_t bytesEntrada = b[kFolhaBytesEntrada];
  // Entries still fit before the keys, their keys do not.
  const std::size_t quantidade = (kTamanhoPagina - kCabecalhoFolha) / (bytesEntrada + 5) + 1;
  ASSERT_LE(kCabecalhoFolha + quantidade * bytesEntrada, kTamanhoPagina - 10);
  GravaU16(b + kPagQuantidade, static_cast<std::uint16_t>(quantidade));
  std::uint32_t recnos[kMaximoEntradasFolha];
  try {
    LeRecnosFolha(b, 0x600, formato, "SIDATPVE.CDX", recnos);
    ADD_FAILURE() << "aceitou a folha";
  } catch (const Erro& e) {
    EXPECT_EQ(e.Tipo(), TipoErro::Corrupcao);
    EXPECT_NE(std::string(e.what()).find("chaves além do espaço da página"), std::string::npos)
        << e.what();
    EXPECT_NE(std::string(e.what()).find("SIDATPVE.CDX"), std::string::npos) << e.what();
  }
}

}  // namespace
}  // namespace kv::xbase::cdx
