// Every ERP table of the reference folder reads exactly as the independent
// engine's dump says: every record, deleted flag and value, in physical order.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "apoio/pasta_temporaria.h"
#include "core/codepage.h"
#include "stores/xbase/catalogo.h"
#include "stores/xbase/dump.h"
#include "stores/xbase/tabela.h"
#include "stores/xbase/verificacao.h"

namespace kv::xbase {
namespace {

// The parameters of the suite below, also used by the catalogue test.
const char* const kTabelas[] = {
    "SIPVENDA", "SIITPVEN", "CLIENTES", "VENDEDOR", "SICADTP",  "SIESTTP",  "SIRBDOC",  "SICHAVES",
    "DADOSSIS", "SIPEDW",   "SIIPEDW",  "SIMAPA",   "ITEM",     "SIESTEST", "SIESTUNI", "SIGRUPO",
    "SIGRUEMP", "SIESTCPG", "SIFICMED", "SIFICDES", "SIFICMOD", "SIFICPRO"};

// Opened in binary mode, so each line reaches the comparison without newline conversion. A missing
// file gives no lines.
std::vector<std::string> Linhas(const std::filesystem::path& arquivo) {
  std::ifstream in(arquivo, std::ios::binary);
  std::vector<std::string> r;
  for (std::string l; std::getline(in, l);) r.push_back(l);
  return r;
}

// "recno <TAB> -|* <TAB> fields" -> "recno <TAB> 0|1 <TAB> fields"
std::string ComoDump(std::string linha) {
  const auto tab = linha.find('\t');
  // Changes only the character right after the first tab: '*' becomes '1' and anything else
  // becomes '0'. For example, "7\t*\tX" becomes "7\t1\tX". A line without a tab, or one ending at
  // its first tab, is returned unchanged.
  if (tab != std::string::npos && tab + 1 < linha.size())
    linha[tab + 1] = linha[tab + 1] == '*' ? '1' : '0';
  return linha;
}

class TabelaFixture : public ::testing::TestWithParam<const char*> {
 protected:
  teste::PastaTemporaria pasta;
};

TEST_P(TabelaFixture, LeCadaRegistroComoOMotorDeReferencia) {
  const std::string nome = GetParam();
  pasta.CopiaFixture("erp-small");
  const auto esperado = Linhas(teste::PastaFixture("erp-small") / "expected" / (nome + ".txt"));
  ASSERT_GE(esperado.size(), 2u);

  Ambiente amb;
  amb.diretorio = pasta.Caminho();
  amb.codePage = CodePage::Cp850;
  amb.ocultaApagados = false;
  Tabela t(amb);
  t.DefineNome(nome);
  // With no index open, the walk below follows physical order, and the deleted records stay
  // visible because of `ocultaApagados`.
  t.DefineIndices({});
  t.Abre();

  std::string campos = "#FIELDS";
  for (const auto& c : t.Estrutura().campos) {
    campos += "\t" + c.nome + ":" + c.tipo + ":" + std::to_string(c.tamanho) + ":" +
              std::to_string(c.decimais);
  }
  EXPECT_EQ(campos, esperado[1]);

  // Starts at the first record line; the check after the loop catches a table with too few
  // records.
  size_t i = 2;
  for (t.Primeiro(); !t.Fim(); t.Proximo(), ++i) {
    ASSERT_LT(i, esperado.size()) << "registros a mais";
    EXPECT_EQ(LinhaDump(t), ComoDump(esperado[i]));
  }
  EXPECT_EQ(i, esperado.size()) << "registros a menos";
}

TEST_P(TabelaFixture, TextoEmUtf8SemApagados) {
  const std::string nome = GetParam();
  pasta.CopiaFixture("erp-small");
  const auto esperado = Linhas(teste::PastaFixture("erp-small") / "expected" / (nome + ".txt"));

  Ambiente amb;
  amb.diretorio = pasta.Caminho();
  amb.codePage = CodePage::Cp850;
  // The environment's default hides deleted records here, unlike the test above.
  Tabela t(amb);
  t.DefineNome(nome);
  t.DefineIndices({});
  t.Abre();
  std::vector<std::string> vivos;
  for (size_t i = 2; i < esperado.size(); ++i) {
    // Live records are the lines whose flag between tabs is '-'.
    if (esperado[i].find("\t-\t") != std::string::npos) vivos.push_back(esperado[i]);
  }
  EXPECT_EQ(t.ContaRegistros(), vivos.size());

  size_t k = 0;
  for (t.Primeiro(); !t.Fim(); t.Proximo(), ++k) {
    ASSERT_LT(k, vivos.size());
    std::istringstream in(vivos[k]);
    std::string recno, flag, valor;
    std::getline(in, recno, '\t');
    std::getline(in, flag, '\t');
    EXPECT_EQ(std::to_string(t.Recno()), recno);
    for (const auto& c : t.Estrutura().campos) {
      std::getline(in, valor, '\t');
      // Only character fields are compared. The dump's value is code page 850 text, converted to
      // UTF-8 to match what `Texto` returns.
      if (c.tipo == 'C') {
        EXPECT_EQ(t.Texto(c.nome), ParaUtf8(valor, CodePage::Cp850)) << c.nome;
      }
    }
  }
  EXPECT_EQ(k, vivos.size());
}

// Every tag of the table, walked through the table object, gives the
// reference engine's order (deleted records included); the check finds every
// record by its key.
TEST_P(TabelaFixture, CadaIndiceNaOrdemDoMotorDeReferencia) {
  const std::string nome = GetParam();
  pasta.CopiaFixture("erp-small");
  Ambiente amb;
  amb.diretorio = pasta.Caminho();
  amb.codePage = CodePage::Cp850;
  amb.ocultaApagados = false;
  Tabela t(amb);
  t.DefineNome(nome);
  t.Abre();
  for (const auto& arquivo : IndicesCatalogados(nome)) {
    // Drops the four-character extension from each catalogued file name to get the tag name and
    // its expected order file.
    const std::string tag = arquivo.substr(0, arquivo.size() - 4);
    const auto esperado = Linhas(teste::PastaFixture("erp-small") / "expected" / (tag + ".order"));
    t.DefineOrdem(tag);
    std::vector<std::string> ordem;
    // Collects record numbers, deleted ones included, since `ocultaApagados` is false.
    for (t.Primeiro(); !t.Fim(); t.Proximo()) ordem.push_back(std::to_string(t.Recno()));
    EXPECT_EQ(ordem, esperado) << tag;
  }
  const auto r = VerificaTabela(t);
  std::string texto;
  for (const auto& l : r.linhas) texto += l + "\n";
  EXPECT_TRUE(r.ok) << texto;
  // The check writes one line per catalogued index plus one more.
  EXPECT_EQ(r.linhas.size(), 1 + IndicesCatalogados(nome).size()) << texto;
}

// Names each instance after its table.
INSTANTIATE_TEST_SUITE_P(ErpSmall, TabelaFixture, ::testing::ValuesIn(kTabelas),
                         [](const auto& info) { return std::string(info.param); });

TEST(Catalogo, ListaAsTabelasDoErpComSeusIndices) {
  for (const char* nome : kTabelas) EXPECT_TRUE(TabelaCatalogada(nome)) << nome;
  // Lookups ignore case and accept the ".dbf" suffix.
  EXPECT_TRUE(TabelaCatalogada("sipvenda.dbf"));
  EXPECT_FALSE(TabelaCatalogada("OUTRA"));
  EXPECT_EQ(IndicesCatalogados("Sipvenda"),
            (std::vector<std::string>{"SICODPVE.CDX", "SIDATPVE.CDX", "SIMAPVE.CDX"}));
  EXPECT_EQ(IndicesCatalogados("simapa"), std::vector<std::string>{"SICODMAP.CDX"});
  EXPECT_TRUE(IndicesCatalogados("SICHAVES").empty());
  // Every catalogued index file exists in the ERP's folder.
  for (const char* nome : kTabelas) {
    for (const auto& arq : IndicesCatalogados(nome)) {
      EXPECT_TRUE(std::filesystem::exists(teste::PastaFixture("erp-small") / arq)) << arq;
    }
  }
}

}  // namespace
}  // namespace kv::xbase
