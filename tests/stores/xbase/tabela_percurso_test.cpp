// Walks over a table several hundred kilobytes long, so that the records
// come from many cached blocks: forward walks that hand each block's buffer
// to the next, orders that come back over the file, and another table
// object's writes seen by the next walk.
#include <gtest/gtest.h>

#include "apoio/pasta_temporaria.h"
#include "core/texto.h"
#include "stores/xbase/tabela.h"

namespace kv::xbase {
namespace {

constexpr int kRegistros = 6000;  // about 1.2 MB of SIPVENDA
constexpr int kMapas = 7;

class TabelaPercurso : public ::testing::Test {
 protected:
  TabelaPercurso() {
    pasta.CopiaFixture("erp-small");
    amb.diretorio = pasta.Caminho();
    amb.codePage = CodePage::Cp850;
    Tabela t(amb);
    t.DefineNome("SIPVENDA");
    t.AbreExclusivo();
    t.Zap();
    t.IniciaCargaEmMassa();
    for (int i = 1; i <= kRegistros; ++i) {
      t.Insere();
      t.DefineTexto("CODIGO_PVE", StrZero(i, 6, 0));
      t.DefineValor("DATA_PVE", Valor::DeData(Data{2024, 1, 1}.MaisDias(i / 300)));
      t.DefineTexto("MAPA_PVE", StrZero(i % kMapas, 6, 0));
      t.Grava();
    }
    t.TerminaCargaEmMassa();
  }

  // Walks `t` in `tag` order; every record must carry its own number and
  // come in the tag's order. Returns the record numbers seen.
  std::vector<std::uint32_t> Percorre(Tabela& t, const std::string& tag) {
    t.DefineOrdem(tag);
    std::vector<std::uint32_t> vistos;
    std::string anterior;
    for (t.Primeiro(); !t.Fim(); t.Proximo()) {
      EXPECT_EQ(t.Texto("CODIGO_PVE"), StrZero(t.Recno(), 6, 0)) << tag;
      const std::string chave = tag == "SIMAPVE" ? t.Texto("MAPA_PVE") : t.Texto("CODIGO_PVE");
      EXPECT_LE(anterior, chave) << tag << " no registro " << t.Recno();
      anterior = chave;
      vistos.push_back(t.Recno());
    }
    EXPECT_EQ(vistos.size(), static_cast<std::size_t>(kRegistros)) << tag;
    return vistos;
  }

  teste::PastaTemporaria pasta;
  Ambiente amb;
};

// One table object, walks one after the other in orders that go forward
// through the file and orders that come back over it, with jumps between.
TEST_F(TabelaPercurso, OrdensQueAvancamEQueVoltamLeemCadaRegistro) {
  for (const bool exclusiva : {true, false}) {
    SCOPED_TRACE(exclusiva ? "exclusiva" : "compartilhada");
    Tabela t(amb);
    t.DefineNome("SIPVENDA");
    if (exclusiva) {
      t.AbreExclusivo();
    } else {
      t.Abre();
    }
    for (const char* tag : {"", "SICODPVE", "SIMAPVE", "SIDATPVE", "SIMAPVE", ""}) Percorre(t, tag);
    t.DefineOrdem("");
    for (const std::uint32_t n : {std::uint32_t{kRegistros}, 1u, 3001u, 2u, 5999u}) {
      ASSERT_TRUE(t.VaiPara(n));
      EXPECT_EQ(t.Texto("CODIGO_PVE"), StrZero(n, 6, 0));
      t.Proximo();
      if (n < kRegistros) {
        EXPECT_EQ(t.Recno(), n + 1);
      }
    }
  }
}

// A change another table object makes to records near both ends of the
// file is seen by the next walk of a table that walked them before.
TEST_F(TabelaPercurso, GravacaoDeOutroObjetoApareceNoProximoPercurso) {
  Tabela leitor(amb);
  leitor.DefineNome("SIPVENDA");
  leitor.Abre();
  Percorre(leitor, "SIDATPVE");
  {
    Tabela escritor(amb);
    escritor.DefineNome("SIPVENDA");
    escritor.Abre();
    for (const std::uint32_t n : {2u, 5998u}) {
      ASSERT_TRUE(escritor.VaiPara(n));
      escritor.Edita();
      escritor.DefineTexto("OBS_PVE", "ALTERADO " + std::to_string(n));
      escritor.Grava();
    }
  }
  std::vector<std::string> alterados;
  leitor.DefineOrdem("SIDATPVE");
  for (leitor.Primeiro(); !leitor.Fim(); leitor.Proximo()) {
    if (leitor.Texto("OBS_PVE").starts_with("ALTERADO"))
      alterados.push_back(leitor.Texto("OBS_PVE"));
  }
  EXPECT_EQ(alterados, (std::vector<std::string>{"ALTERADO 2", "ALTERADO 5998"}));
}

}  // namespace
}  // namespace kv::xbase
