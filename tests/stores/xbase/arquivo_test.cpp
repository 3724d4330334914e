#include "stores/xbase/interno/arquivo.h"

#include <gtest/gtest.h>

#include <fstream>

#include "apoio/pasta_temporaria.h"
#include "core/erro.h"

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
