// The keys a bulk load gathers as it appends, against the keys read back
// from the file: the index files come out byte for byte the same.
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <random>

#include "apoio/pasta_temporaria.h"
#include "core/texto.h"
#include "stores/xbase/cdx.h"
#include "stores/xbase/tabela.h"
#include "stores/xbase/verificacao.h"

namespace kv::xbase {
namespace {

std::vector<std::uint8_t> Bytes(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

// The price table with two more index files beside its own: a descending
// tag whose key is longer than sixteen bytes, under a FOR clause, and a
// unique tag.
class CargaEmMassa : public ::testing::Test {
 protected:
  static constexpr const char* kIndices[] = {"SICONTP.CDX", "SICODTP.CDX", "SIITMTP.CDX",
                                             "SIEXTRA.CDX", "SIUNICO.CDX"};

  CargaEmMassa() {
    for (auto* p : {&coletadas, &relidas}) {
      p->CopiaFixture("erp-small");
      Ambiente a = AmbienteDe(*p);
      Tabela t(a);
      NomeiaTabela(t, false);
      t.Abre();
      const Estrutura e = t.Estrutura();
      t.Fecha();
      ArquivoCdx::Cria(p->Caminho() / "SIEXTRA.CDX", "SIEXTRA", "CODITEM+CONTROLE+CODCAD_TP",
                       "CODCAD_TP <> \"00003\"", false, true, e, Compartilhamento::Exclusivo);
      ArquivoCdx::Cria(p->Caminho() / "SIUNICO.CDX", "SIUNICO", "CODITEM", "", true, false, e,
                       Compartilhamento::Exclusivo);
    }
  }

  Ambiente AmbienteDe(const teste::PastaTemporaria& p) const {
    Ambiente a;
    a.diretorio = p.Caminho();
    a.codePage = CodePage::Cp850;
    a.ocultaApagados = false;
    return a;
  }

  // Names the price table on `t` with its five index files (none when
  // `indices` is false).
  static void NomeiaTabela(Tabela& t, bool indices = true) {
    t.DefineNome("SIESTTP");
    t.DefineIndices(indices ? std::vector<std::string>(std::begin(kIndices), std::end(kIndices))
                            : std::vector<std::string>{});
  }

  // `kvdbf check`'s verdict on the table and each of its index files.
  static void ConfereTabela(Tabela& t) {
    const auto r = VerificaTabela(t);
    std::string texto;
    for (const auto& l : r.linhas) texto += l + "\n";
    EXPECT_TRUE(r.ok) << texto;
  }

  // Zaps the table and appends the rows in one load; with `indices`
  // false the index files are left out of the load.
  void Carrega(const teste::PastaTemporaria& p, bool indices) {
    Ambiente a = AmbienteDe(p);
    {
      Tabela t(a);
      NomeiaTabela(t);
      t.AbreExclusivo();
      t.Zap();
    }
    Tabela t(a);
    NomeiaTabela(t, indices);
    t.AbreExclusivo();
    const FormatoRegistro formato = t.Formato();
    const int controle = formato.Campo("CONTROLE"), cadastro = formato.Campo("CODCAD_TP"),
              item = formato.Campo("CODITEM");
    std::mt19937 rng(11);
    t.IniciaCargaEmMassa();
    std::vector<std::uint8_t> registro;
    for (std::uint32_t i = 1; i <= kLinhas; ++i) {
      registro.clear();
      std::uint8_t* r = formato.NovoRegistro(registro);
      // Most lines in the web's order, some out of it.
      const std::uint32_t c = i % 97 == 0 ? rng() % kLinhas : i;
      formato.Define(r, controle, Valor::Texto(StrZero(c, 6, 0)), i);
      formato.Define(r, cadastro, Valor::Texto(StrZero(1 + rng() % 7, 5, 0)), i);
      formato.Define(r, item, Valor::Texto(StrBrancos(1 + rng() % 9000, 5, 0)), i);
      if (i % 101 == 0) r[0] = '*';  // deleted records keep their keys
      t.InsereRegistro(registro);
    }
    t.TerminaCargaEmMassa();
  }

  // Enough lines for more than one of the load's sorted runs.
  static constexpr std::uint32_t kLinhas = 140000;
  teste::PastaTemporaria coletadas, relidas;
};

TEST_F(CargaEmMassa, IndicesIguaisAosReconstruidosDoArquivo) {
  Carrega(coletadas, true);

  // The same rows written with no index open, and the indexes then rebuilt
  // from the file.
  Carrega(relidas, false);
  {
    Ambiente a = AmbienteDe(relidas);
    Tabela t(a);
    NomeiaTabela(t);
    t.AbreExclusivo();
    t.Reindexa();
  }

  EXPECT_TRUE(Bytes(coletadas.Caminho() / "SIESTTP.dbf") ==
              Bytes(relidas.Caminho() / "SIESTTP.dbf"));
  for (const char* indice : kIndices) {
    const auto a = Bytes(coletadas.Caminho() / indice), b = Bytes(relidas.Caminho() / indice);
    ASSERT_GT(a.size(), 1024u) << indice;
    EXPECT_TRUE(a == b) << indice;
  }
  Ambiente a = AmbienteDe(coletadas);
  Tabela t(a);
  NomeiaTabela(t);
  t.Abre();
  ConfereTabela(t);
}

// A record changed in the middle of a load: the keys gathered before no
// longer match, and the end of the load reads them from the file.
TEST_F(CargaEmMassa, RegistroAlteradoDuranteACargaLevaALeituraDoArquivo) {
  Ambiente a = AmbienteDe(coletadas);
  Tabela t(a);
  NomeiaTabela(t);
  t.AbreExclusivo();
  t.Zap();
  t.IniciaCargaEmMassa();
  for (int i = 1; i <= 50; ++i) {
    t.Insere();
    t.DefineTexto("CONTROLE", StrZero(i, 6, 0));
    t.DefineTexto("CODCAD_TP", "00001");
    t.DefineTexto("CODITEM", StrBrancos(i, 5, 0));
    t.Grava();
  }
  ASSERT_TRUE(t.VaiPara(7));
  t.Edita();
  t.DefineTexto("CONTROLE", "999999");
  t.Grava();
  ASSERT_TRUE(t.VaiPara(8));
  t.Apaga();
  t.Insere();
  t.DefineTexto("CONTROLE", "000000");
  t.Grava();
  t.TerminaCargaEmMassa();
  t.DefineOrdem("SICONTP");
  t.Primeiro();
  EXPECT_EQ(t.Texto("CONTROLE"), "000000");
  ASSERT_TRUE(t.Busca("999999"));
  EXPECT_EQ(t.Recno(), 7u);
  t.Fecha();
  t.AbreExclusivo();
  ConfereTabela(t);
}

}  // namespace
}  // namespace kv::xbase
