#include "stores/xbase/interno/arquivo.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "apoio/pasta_temporaria.h"
#include "core/erro.h"
#include "core/texto.h"

namespace kv::xbase {
namespace {

TEST(LocalizaArquivo, SemDistinguirMaiusculas) {
  teste::PastaTemporaria pasta;
  std::ofstream(pasta.Caminho() / "SIPVENDA.DBF") << "x";
  std::ofstream(pasta.Caminho() / "SICDGEmp.CDX") << "x";
  EXPECT_EQ(LocalizaArquivo(pasta.Caminho(), "sipvenda", ".dbf").filename(), "SIPVENDA.DBF");
  EXPECT_EQ(LocalizaArquivo(pasta.Caminho(), "sicdgemp.cdx", ".cdx").filename(), "SICDGEmp.CDX");
  EXPECT_TRUE(LocalizaArquivo(pasta.Caminho(), "clientes", ".dbf").empty());
}

// A table opened again finds its files from memory, but never a file that
// is gone, and a file that appeared since the last opening is found at the
// next: a miss lists the folder again once per opening.
TEST(ListaPasta, LembraOQueAchouSemEsconderMudancasDaPasta) {
  teste::PastaTemporaria pasta;
  const auto p = pasta.Caminho();
  std::ofstream(p / "SICHAVES.DBF") << "x";
  ListaPasta lista;
  lista.NovaAbertura();
  EXPECT_EQ(lista.Localiza(p, "sichaves", ".dbf").filename(), "SICHAVES.DBF");
  EXPECT_TRUE(lista.Localiza(p, "sichaves", ".cdx").empty());

  // Renamed (another case) and an index made between two openings. A
  // system that ignores case still opens the old name; this one must not.
  std::filesystem::rename(p / "SICHAVES.DBF", p / "sichaves.dbf");
  std::ofstream(p / "SICHAVES.CDX") << "x";
  lista.NovaAbertura();
  const auto renomeado = lista.Localiza(p, "SICHAVES", ".dbf");
  EXPECT_TRUE(std::filesystem::exists(renomeado)) << renomeado;
  EXPECT_TRUE(MesmoNomeAscii(renomeado.filename().string(), "sichaves.dbf")) << renomeado;
  EXPECT_EQ(lista.Localiza(p, "SICHAVES", ".cdx").filename(), "SICHAVES.CDX");

  // Removed: not found, though it was found before.
  std::filesystem::remove(p / "SICHAVES.CDX");
  lista.NovaAbertura();
  EXPECT_TRUE(lista.Localiza(p, "sichaves", ".cdx").empty());

  // Another folder is another listing.
  teste::PastaTemporaria outra;
  std::ofstream(outra.Caminho() / "SICHAVES.DBF") << "x";
  lista.NovaAbertura();
  EXPECT_EQ(lista.Localiza(outra.Caminho(), "sichaves", ".dbf").parent_path(), outra.Caminho());
}

TEST(Arquivo, LeituraCurtaDaErroDeCorrupcao) {
  teste::PastaTemporaria pasta;
  auto a = Arquivo::Cria(pasta.Caminho() / "t.dbf", Compartilhamento::Compartilhado);
  a.Escreve(0, "abc", 3);
  char buf[8];
  EXPECT_EQ(a.Le(0, buf, 8), 3u);
  try {
    a.LeTudo(0, buf, 8);
    FAIL();
  } catch (const Erro& e) {
    EXPECT_EQ(e.Tipo(), TipoErro::Corrupcao);
    EXPECT_NE(std::string(e.what()).find("t.dbf"), std::string::npos);
  }
}

TEST(Arquivo, AberturaInexistente) {
  teste::PastaTemporaria pasta;
  try {
    Arquivo::Abre(pasta.Caminho() / "nada.dbf", Compartilhamento::Compartilhado);
    FAIL();
  } catch (const Erro& e) {
    EXPECT_EQ(e.Tipo(), TipoErro::NaoEncontrado);
  }
}

}  // namespace
}  // namespace kv::xbase
