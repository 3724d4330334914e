// Every index of the reference data folder, written by an independent
// engine, read back exactly: tag name and expression, the record order of
// expected/<TAG>.order, each stored key equal to the key our expression
// computes from the record, and every key found by a seek.
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <sstream>

#include "apoio/pasta_temporaria.h"
#include "arvore_cdx_teste.h"
#include "core/erro.h"
#include "leitor_dbf_teste.h"
#include "stores/xbase/cdx.h"

namespace kv::xbase {
namespace {

struct IndiceFixture {
  std::string tabela, tag, arquivo, expressao;
};

// The reference checker's report lists each table's index files.
std::vector<IndiceFixture> IndicesDaFixture() {
  std::ifstream f(kv::teste::PastaFixture("erp-small") / "expected" / "cdxcheck.txt");
  std::vector<IndiceFixture> r;
  std::string linha;
  while (std::getline(f, linha)) {
    std::istringstream in(linha);
    std::string ok, tabela, tag, arquivo, expressao;
    in >> ok >> tabela >> tag >> arquivo >> expressao;
    if (arquivo.rfind("file=", 0) != 0) continue;
    r.push_back({tabela, tag, arquivo.substr(5), expressao.substr(5)});
  }
  return r;
}

std::vector<std::uint32_t> OrdemEsperada(const std::string& tag) {
  std::ifstream f(kv::teste::PastaFixture("erp-small") / "expected" / (tag + ".order"));
  std::vector<std::uint32_t> r;
  for (std::uint32_t n; f >> n;) r.push_back(n);
  return r;
}

std::string Maiusculas(std::string s) {
  for (auto& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return s;
}

class IndiceDaFixture : public ::testing::TestWithParam<IndiceFixture> {};

TEST_P(IndiceDaFixture, LeOrdemChavesEBusca) {
  const auto& caso = GetParam();
  kv::teste::PastaTemporaria pasta;
  pasta.CopiaFixture("erp-small");
  const auto dbf = teste::LeDbfTeste(pasta.Caminho() / (caso.tabela + ".dbf"));
  auto cdx = ArquivoCdx::Abre(pasta.Caminho() / caso.arquivo, dbf.estrutura,
                              Compartilhamento::Compartilhado);
  ASSERT_EQ(cdx->Tags().size(), 1u);
  TagCdx* tag = cdx->Tag(caso.tag);  // SICDGEmp finds SICDGEMP
  ASSERT_NE(tag, nullptr);
  EXPECT_EQ(tag->Nome(), Maiusculas(caso.tag));
  EXPECT_EQ(tag->Expressao(), caso.expressao);
  EXPECT_EQ(tag->MotivoSomenteLeitura(), "");
  EXPECT_FALSE(tag->Descendente());

  const auto entradas = tag->Entradas();
  std::vector<std::uint32_t> ordem;
  for (const auto& e : entradas) ordem.push_back(e.recno);
  EXPECT_EQ(ordem, OrdemEsperada(caso.tag));

  // The tree as the other engine laid it out: interior entries are the last
  // entry of their child, sibling chains complete. Every tag header sits at
  // 0x600 in these one-tag files.
  const char enchimento = tag->Chave().TipoResultado() == ExpressaoChave::Tipo::Texto ? ' ' : '\0';
  const auto arvore = teste::ValidaArvore(pasta.Caminho() / caso.arquivo, 0x600, enchimento);
  EXPECT_EQ(arvore.entradas.size(), entradas.size());

  for (const auto& e : entradas) {
    ASSERT_EQ(tag->Chave().Avalia(dbf.Registro(e.recno)), e.chave) << "registro " << e.recno;
    const auto achado = tag->Busca(e.chave);
    ASSERT_TRUE(achado.has_value());
    // The first record with that key in tag order.
    const auto primeiro = std::find_if(entradas.begin(), entradas.end(),
                                       [&](const EntradaIndice& x) { return x.chave == e.chave; });
    EXPECT_EQ(*achado, primeiro->recno);
  }
}

std::vector<std::uint8_t> Bytes(const std::filesystem::path& caminho) {
  std::ifstream f(caminho, std::ios::binary);
  return {std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>()};
}

// A file we create and fill holds the bytes the other engine wrote, but for
// the change counter (bumped by each of our writes) and four reserved bytes
// of the directory header that engine fills with its own mark. The
// fixtures with a two-level tree were filled by a bulk load, so only the
// single-leaf ones compare byte for byte.
TEST_P(IndiceDaFixture, CriadoPorNosTemOsMesmosBytes) {
  const auto& caso = GetParam();
  const auto original = Bytes(kv::teste::PastaFixture("erp-small") / caso.arquivo);
  if (original.size() != 3072) GTEST_SKIP() << "árvore de dois níveis";
  kv::teste::PastaTemporaria pasta;
  pasta.CopiaFixture("erp-small");
  const auto dbf = teste::LeDbfTeste(pasta.Caminho() / (caso.tabela + ".dbf"));
  const auto entradas =
      ArquivoCdx::Abre(pasta.Caminho() / caso.arquivo, dbf.estrutura, Compartilhamento::Exclusivo)
          ->Tag(caso.tag)
          ->Entradas();
  const auto caminho = pasta.Caminho() / "NOVO.CDX";
  auto cdx = ArquivoCdx::Cria(caminho, caso.tag, caso.expressao, "", false, false, dbf.estrutura,
                              Compartilhamento::Exclusivo);
  for (const auto& e : entradas) cdx->Tag(caso.tag)->Insere(e.chave, e.recno);
  cdx.reset();
  auto nosso = Bytes(caminho);
  ASSERT_EQ(nosso.size(), original.size());
  for (std::size_t i : {8, 9, 10, 11, 20, 21, 22, 23}) nosso[i] = original[i];
  EXPECT_TRUE(nosso == original);
}

INSTANTIATE_TEST_SUITE_P(ErpSmall, IndiceDaFixture, ::testing::ValuesIn(IndicesDaFixture()),
                         [](const auto& info) { return info.param.tag; });

TEST(IndiceDaFixture, TodosOsArquivosCdxEstaoNoRelatorio) {
  std::size_t cdx = 0;
  for (const auto& e : std::filesystem::directory_iterator(kv::teste::PastaFixture("erp-small"))) {
    if (Maiusculas(e.path().extension().string()) == ".CDX") ++cdx;
  }
  EXPECT_EQ(IndicesDaFixture().size(), cdx);
}

}  // namespace
}  // namespace kv::xbase
