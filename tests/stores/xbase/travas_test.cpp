// The guards a table object holds its locks with: a lock is let go on every
// road out of its scope, once, by whoever holds the duty at the end; a kept
// record lock outlives its guard; a table open exclusively takes nothing.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <stdexcept>
#include <vector>

#include "apoio/pasta_temporaria.h"
#include "core/erro.h"
#include "stores/xbase/interno/bloqueio.h"

namespace kv::xbase {
namespace {

constexpr std::uint64_t kCabecalho = 0x40000000;

// Two table objects of this process: their addresses tell them apart.
int uma, outra;

class Travas : public ::testing::Test {
 protected:
  std::shared_ptr<ArquivoTabela> Abre(Compartilhamento modo) {
    const auto caminho = pasta_.Caminho() / "TABELA.dbf";
    std::ofstream(caminho) << "x";
    return ArquivoTabela::Abre(caminho, modo);
  }

  teste::PastaTemporaria pasta_;
};

// Whether the other table object gets the header lock: refused at once
// while the first one holds it (it would wait for its own process).
bool OutraTomaOCabecalho(ArquivoTabela& arquivo) {
  try {
    arquivo.BloqueiaCabecalho(kCabecalho, &outra);
  } catch (const Erro&) {
    return false;
  }
  arquivo.LiberaCabecalho(&outra);
  return true;
}

// One opening per file in the process however its path is spelled: a
// second descriptor of the file would drop the first one's locks when
// closed.
TEST_F(Travas, UmaAberturaPorArquivoComoQuerQueSeEscrevaOCaminho) {
  const auto pasta = pasta_.Caminho();
  auto primeira = Abre(Compartilhamento::Compartilhado);
  std::filesystem::create_directory(pasta / "sub");
  std::vector<std::filesystem::path> grafias = {pasta / "." / "TABELA.dbf",
                                                pasta / "sub" / ".." / "TABELA.dbf"};
#ifndef _WIN32
  std::filesystem::create_directory_symlink(pasta, pasta / "atalho");
  grafias.push_back(pasta / "atalho" / "TABELA.dbf");
#endif
  for (const auto& g : grafias) {
    EXPECT_EQ(ArquivoTabela::Abre(g, Compartilhamento::Compartilhado).get(), primeira.get()) << g;
  }
  std::ofstream(pasta / "OUTRA.dbf") << "x";
  EXPECT_NE(ArquivoTabela::Abre(pasta / "OUTRA.dbf", Compartilhamento::Compartilhado).get(),
            primeira.get());
}

TEST_F(Travas, CabecalhoSoltoNaSaidaPorErro) {
  auto arquivo = Abre(Compartilhamento::Compartilhado);
  try {
    TravaCabecalho trava(*arquivo, kCabecalho, &uma);
    EXPECT_FALSE(OutraTomaOCabecalho(*arquivo));
    throw std::runtime_error("falha no meio");
  } catch (const std::runtime_error&) {
  }
  EXPECT_TRUE(OutraTomaOCabecalho(*arquivo));
}

TEST_F(Travas, RegistroSoltoUmaVezPorQuemFicouComODever) {
  auto arquivo = Abre(Compartilhamento::Compartilhado);
  auto toma = [&](std::uint32_t n) {
    EXPECT_TRUE(arquivo->BloqueiaRegistro(n, kCabecalho + n, &uma));
    return TravaRegistro(*arquivo, n, &uma);
  };

  { const TravaRegistro trava = toma(1); }
  EXPECT_FALSE(arquivo->RegistroBloqueadoPor(1, &uma));

  {
    TravaRegistro trava = toma(2);
    trava.Mantem();
  }
  EXPECT_TRUE(arquivo->RegistroBloqueadoPor(2, &uma));

  std::optional<TravaRegistro> destino;
  {
    TravaRegistro origem = toma(3);
    destino.emplace(std::move(origem));
  }
  EXPECT_TRUE(arquivo->RegistroBloqueadoPor(3, &uma));  // the moved-from guard let nothing go
  EXPECT_EQ(destino->Recno(), 3u);
  destino.reset();
  EXPECT_FALSE(arquivo->RegistroBloqueadoPor(3, &uma));
}

TEST_F(Travas, TabelaExclusivaNaoTomaNada) {
  auto arquivo = Abre(Compartilhamento::Exclusivo);
  const TravaCabecalho cabecalho(*arquivo, kCabecalho, &uma);
  EXPECT_TRUE(OutraTomaOCabecalho(*arquivo));
  TravaArquivo trava(*arquivo, kCabecalho + 1, 1000);
  EXPECT_TRUE(trava.Tenta());
}

}  // namespace
}  // namespace kv::xbase
