/*
 * Drives RegistroExcecoes against a file in a temporary folder. Once Ativa names the file, each
 * thrown Erro and each Registra call is written to it, newest entry first, until Desativa. The
 * tests read the file back whole and check the order of entries and the class, origin and stack
 * lines. They also check that a large log is set aside under a ".1" name, and that nothing is
 * written once the registry is inactive.
 */
#include "core/erro.h"

#include <gtest/gtest.h>

#include <fstream>

#include "apoio/pasta_temporaria.h"

namespace kv {
namespace {

// Reads in binary so line endings come back exactly as written; a file that does not exist yields
// an empty string.
std::string Le(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

TEST(RegistroExcecoes, EntradaMaisNovaNoTopo) {
  teste::PastaTemporaria pasta;
  const auto arquivo = pasta.Caminho() / "KvLogErro_VIDEZAR";
  RegistroExcecoes::Ativa(arquivo);
  try {
    throw Erro(TipoErro::Io, "primeiro erro");
  } catch (const Erro&) {
  }
  try {
    throw Erro(TipoErro::Bloqueio, "segundo erro");
  } catch (const Erro& e) {
    // Onde() carries the source file of the throw, so this test file's own name must appear in it.
    EXPECT_NE(e.Onde().find("erro_test.cpp"), std::string::npos);
  }
  RegistroExcecoes::Registra(std::runtime_error("de biblioteca"), "teste");
  RegistroExcecoes::Desativa();
  const std::string log = Le(arquivo);
  const auto p1 = log.find("primeiro erro");
  const auto p2 = log.find("segundo erro");
  const auto p3 = log.find("de biblioteca");
  ASSERT_NE(p1, std::string::npos);
  ASSERT_NE(p2, std::string::npos);
  ASSERT_NE(p3, std::string::npos);
  // Later entries sit higher: the Registra entry, written last, comes before both thrown errors,
  // and the second error comes before the first.
  EXPECT_LT(p3, p2);
  EXPECT_LT(p2, p1);
  EXPECT_NE(log.find("Classe: kv::Erro/Bloqueio"), std::string::npos);
  EXPECT_NE(log.find("Onde: "), std::string::npos);
  EXPECT_NE(log.find("Pilha:"), std::string::npos);
}

// A big log is set aside whole, not written again with each entry: the
// cost of an entry does not grow with the log.
TEST(RegistroExcecoes, LogGrandeEhPostoDeLadoEUmNovoComeca) {
  teste::PastaTemporaria pasta;
  const auto arquivo = pasta.Caminho() / "KvLogErro_VIDEZAR";
  // Five megabytes of existing log; after the two new entries the test expects all of it,
  // unchanged, under the ".1" name.
  const std::string antigo(5 * 1024 * 1024, 'a');
  std::ofstream(arquivo, std::ios::binary) << antigo;
  RegistroExcecoes::Ativa(arquivo);
  for (const char* texto : {"primeiro novo", "segundo novo"}) {
    try {
      throw Erro(TipoErro::Io, texto);
    } catch (const Erro&) {
    }
  }
  RegistroExcecoes::Desativa();
  EXPECT_EQ(Le(pasta.Caminho() / "KvLogErro_VIDEZAR.1"), antigo);
  const std::string log = Le(arquivo);
  // Under 64 KiB shows that the new file holds only the two new entries, not a copy of the old
  // log.
  EXPECT_LT(log.size(), 64u * 1024) << "o log antigo foi copiado";
  ASSERT_NE(log.find("segundo novo"), std::string::npos);
  EXPECT_LT(log.find("segundo novo"), log.find("primeiro novo"));
}

TEST(RegistroExcecoes, InativoNaoEscreve) {
  teste::PastaTemporaria pasta;
  const auto arquivo = pasta.Caminho() / "log";
  RegistroExcecoes::Ativa(arquivo);
  RegistroExcecoes::Desativa();
  try {
    throw Erro(TipoErro::Io, "x");
  } catch (const Erro&) {
  }
  // With Desativa called before the throw, no file is created at all, not even an empty one.
  EXPECT_FALSE(std::filesystem::exists(arquivo));
}

}  // namespace
}  // namespace kv
