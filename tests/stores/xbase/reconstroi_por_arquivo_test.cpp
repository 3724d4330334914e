// Tags of several index files rebuilt at once, each file on a thread of
// its own: every file is rebuilt, and a failure on any thread reaches the
// caller instead of being lost there.
#include "stores/xbase/interno/reconstroi_por_arquivo.h"

#include <gtest/gtest.h>

#include "apoio/pasta_temporaria.h"
#include "core/erro.h"
#include "core/texto.h"
#include "registro_teste.h"

namespace kv::xbase {
namespace {

const Estrutura& Campos() {
  static const Estrutura e = teste::MontaEstrutura({{"CODIGO", 'C', 0, 5, 0, 0}});
  return e;
}

// Keys "00001".."nnnnn" added last to first, for records n..1.
ChavesReconstrucao Chaves(int tamanho, std::uint32_t n) {
  ChavesReconstrucao c(tamanho, false);
  for (std::uint32_t r = n; r >= 1; --r) c.Adiciona(StrZero(r, tamanho, 0), r);
  return c;
}

class ReconstroiPorArquivoTest : public ::testing::Test {
 protected:
  ReconstroiPorArquivoTest() {
    for (const char* nome : {"A", "B", "C"}) {
      arquivos.push_back(ArquivoCdx::Cria(pasta.Caminho() / (std::string(nome) + ".CDX"), nome,
                                          "CODIGO", "", false, false, Campos(),
                                          Compartilhamento::Exclusivo));
      tags.push_back(arquivos.back()->Tags().front());
    }
  }

  // The tag's record numbers in its order.
  static std::vector<std::uint32_t> Recnos(TagCdx* tag) {
    std::vector<std::uint32_t> r;
    for (const auto& e : tag->Entradas()) r.push_back(e.recno);
    return r;
  }

  ::kv::teste::PastaTemporaria pasta;
  std::vector<std::unique_ptr<ArquivoCdx>> arquivos;
  std::vector<TagCdx*> tags;
};

TEST_F(ReconstroiPorArquivoTest, CadaArquivoRecebeAsSuasChaves) {
  std::vector<ChavesReconstrucao> chaves;
  for (const std::uint32_t n : {3000u, 10u, 700u}) chaves.push_back(Chaves(5, n));
  ReconstroiPorArquivo(tags, std::move(chaves), {0, 1, 2});
  const std::uint32_t esperados[] = {3000, 10, 700};
  for (std::size_t i = 0; i < tags.size(); ++i) {
    const auto recnos = Recnos(tags[i]);
    ASSERT_EQ(recnos.size(), esperados[i]) << tags[i]->Nome();
    for (std::size_t k = 0; k < recnos.size(); ++k) ASSERT_EQ(recnos[k], k + 1) << tags[i]->Nome();
  }
}

// The keys of the middle file are of the wrong length: its rebuild, on a
// thread of its own, refuses them; the others still finish.
TEST_F(ReconstroiPorArquivoTest, ErroNumaLinhaDeExecucaoChegaAQuemChamou) {
  std::vector<ChavesReconstrucao> chaves;
  chaves.push_back(Chaves(5, 400));
  chaves.push_back(Chaves(6, 400));
  chaves.push_back(Chaves(5, 400));
  try {
    ReconstroiPorArquivo(tags, std::move(chaves), {0, 1, 2});
    FAIL() << "a reconstrução com chaves do tamanho errado passou";
  } catch (const Erro& e) {
    EXPECT_EQ(e.Tipo(), TipoErro::Uso);
    EXPECT_NE(std::string(e.what()).find("para a tag B "), std::string::npos) << e.what();
  }
  EXPECT_EQ(Recnos(tags[0]).size(), 400u);
  EXPECT_TRUE(Recnos(tags[1]).empty());
  EXPECT_EQ(Recnos(tags[2]).size(), 400u);
}

}  // namespace
}  // namespace kv::xbase
