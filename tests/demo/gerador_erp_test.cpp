// The demo data generator: reproducible to the byte, every table and index
// sound by the engine's own check, and data the runs can work on (a sales-rep
// station with only its rep and its clients, DAVs whose totals match their
// items, codes the head office of the same seed knows).
#include "demo/gerador_erp.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <fstream>
#include <iterator>
#include <map>
#include <set>

#include "apoio/pasta_temporaria.h"
#include "core/texto.h"
#include "demo/estruturas_erp.h"
#include "stores/xbase/catalogo.h"
#include "stores/xbase/tabela.h"
#include "stores/xbase/verificacao.h"

namespace kv::xbase {
namespace {

using Registro = std::map<std::string, std::string>;

std::string Bytes(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

std::map<std::string, std::string> Arquivos(const std::filesystem::path& pasta) {
  std::map<std::string, std::string> r;
  for (const auto& f : std::filesystem::directory_iterator(pasta))
    r[f.path().filename().string()] = Bytes(f.path());
  return r;
}

// Live records (or all, deleted included), every field as text.
std::vector<Registro> Registros(const std::filesystem::path& pasta, const std::string& tabela,
                                bool comApagados = false) {
  Ambiente a;
  a.diretorio = pasta;
  a.codePage = CodePage::Cp850;
  a.ocultaApagados = !comApagados;
  Tabela t(a);
  t.DefineNome(tabela);
  t.Abre();
  std::vector<Registro> r;
  for (t.Primeiro(); !t.Fim(); t.Proximo()) {
    Registro reg;
    for (const auto& c : t.Estrutura().campos)
      reg[c.nome] = std::string(SemBrancosDireita(t.Texto(c.nome)));
    reg["*"] = t.Apagado() ? "*" : "";
    r.push_back(std::move(reg));
  }
  return r;
}

OpcoesGerador Opcoes(TamanhoDados tamanho, std::uint64_t semente, int vendedor) {
  OpcoesGerador o;
  o.tamanho = tamanho;
  o.semente = semente;
  o.vendedor = vendedor;
  o.codePage = CodePage::Cp850;
  return o;
}

struct Caso {
  const char* nome;
  TamanhoDados tamanho;
  int vendedor;
  bool comparaBytes;  // generated three times: slow for the large size under Wine
};

class GeradorErp : public ::testing::TestWithParam<Caso> {};

TEST_P(GeradorErp, MesmaSementeMesmosBytesETudoPassaNaVerificacao) {
  const Caso& caso = GetParam();
  teste::PastaTemporaria a, b, c;
  GeraPastaErp(a.Caminho(), Opcoes(caso.tamanho, 42, caso.vendedor));
  const auto arquivos = Arquivos(a.Caminho());
  if (caso.comparaBytes) {
    GeraPastaErp(b.Caminho(), Opcoes(caso.tamanho, 42, caso.vendedor));
    GeraPastaErp(c.Caminho(), Opcoes(caso.tamanho, 43, caso.vendedor));
    EXPECT_TRUE(arquivos == Arquivos(b.Caminho()));
    EXPECT_NE(arquivos.at("CLIENTES.dbf"), Arquivos(c.Caminho()).at("CLIENTES.dbf"));
  }

  // Every table of the catalogue with the catalogue's index files, each
  // sound, each with deleted records except the staging tables.
  ASSERT_EQ(TabelasErp().size(), 22u);
  for (const auto& t : TabelasErp()) {
    SCOPED_TRACE(t.nome);
    std::vector<std::string> indices;
    for (const auto& i : t.indices) indices.push_back(i.arquivo);
    EXPECT_EQ(indices, IndicesCatalogados(t.nome));
    ASSERT_TRUE(arquivos.count(t.nome + ".dbf"));
    for (const auto& i : indices) EXPECT_TRUE(arquivos.count(i)) << i;
    EXPECT_EQ(static_cast<unsigned char>(arquivos.at(t.nome + ".dbf")[29]), 0x02);  // code page 850

    Ambiente amb;
    amb.diretorio = a.Caminho();
    amb.codePage = CodePage::Cp850;
    amb.ocultaApagados = false;
    Tabela tabela(amb);
    tabela.DefineNome(t.nome);
    tabela.Abre();
    const auto r = VerificaTabela(tabela);
    std::string linhas;
    for (const auto& l : r.linhas) linhas += l + "\n";
    EXPECT_TRUE(r.ok) << linhas;

    const auto todos = Registros(a.Caminho(), t.nome, true);
    const bool temApagado =
        std::any_of(todos.begin(), todos.end(), [](const Registro& x) { return x.at("*") == "*"; });
    EXPECT_EQ(temApagado, t.nome != "SIPEDW" && t.nome != "SIIPEDW");
  }
  // Accented names stored in the station's code page.
  EXPECT_NE(arquivos.at("SIESTEST.dbf").find("S\xC7O PAULO"), std::string::npos);
}

INSTANTIATE_TEST_SUITE_P(Estacoes, GeradorErp,
                         ::testing::Values(Caso{"EmpresaPequena", TamanhoDados::Pequeno, 0, true},
                                           Caso{"VendedorPequeno", TamanhoDados::Pequeno, 2, true},
                                           Caso{"VendedorGrande", TamanhoDados::Grande, 5, false}),
                         [](const auto& info) { return std::string(info.param.nome); });

// Numbers read as text come in the station's format.
double Numero(const std::string& texto) { return Regiao{}.TextoParaNumero(texto); }

// The item total as the export checks it against the DAV's total.
double TotalItem(const Registro& i) {
  return TruncarDescimal(TruncarDescimal(Numero(i.at("QTDE_ITP")) * Numero(i.at("VALOR_ITP")), 2) -
                             Numero(i.at("DESC_ITP")),
                         2);
}

TEST(GeradorErpDados, EstacaoDoVendedorComPedidosQueAEmpresaConhece) {
  teste::PastaTemporaria empresa, vendedor;
  GeraPastaErp(empresa.Caminho(), Opcoes(TamanhoDados::Pequeno, 9, 0));
  GeraPastaErp(vendedor.Caminho(), Opcoes(TamanhoDados::Pequeno, 9, 2));

  // Only its own rep and that rep's clients.
  const auto reps = Registros(vendedor.Caminho(), "VENDEDOR");
  ASSERT_EQ(reps.size(), 1u);
  EXPECT_EQ(reps[0].at("CODIGO_VEN"), "00002");
  EXPECT_GT(Registros(empresa.Caminho(), "VENDEDOR").size(), 1u);
  std::map<std::string, Registro> clientesEmpresa;
  for (auto& c : Registros(empresa.Caminho(), "CLIENTES")) clientesEmpresa[c.at("CODIGO_CLI")] = c;
  std::set<std::string> produtosAtivos;
  for (const auto& p : Registros(empresa.Caminho(), "ITEM")) {
    if (p.at("STATUS_ITM") == "A") produtosAtivos.insert(p.at("CODITEM"));
  }
  for (const auto& c : Registros(vendedor.Caminho(), "CLIENTES")) {
    EXPECT_EQ(c.at("VENDEDOR"), "00002");
    EXPECT_EQ(clientesEmpresa.at(c.at("CODIGO_CLI")).at("NOME_CLI"), c.at("NOME_CLI"));
  }

  // DAVs: fixed-width codes, the rep's active clients and products, totals
  // equal to the sum of their items; some still to be sent.
  std::map<std::string, double> somaItens;
  std::map<std::string, int> itens;
  for (const auto& i : Registros(vendedor.Caminho(), "SIITPVEN")) {
    EXPECT_EQ(produtosAtivos.count(i.at("CODPRO_ITP")), 1u) << i.at("CODPRO_ITP");
    somaItens[i.at("CODIGO_ITP")] += TotalItem(i);
    ++itens[i.at("CODIGO_ITP")];
  }
  int pendentes = 0;
  for (const auto& d : Registros(vendedor.Caminho(), "SIPVENDA")) {
    const std::string codigo = d.at("CODIGO_PVE");
    SCOPED_TRACE(codigo);
    EXPECT_EQ(codigo.size(), 6u);
    EXPECT_EQ(d.at("CDCLI_PVE").size(), 5u);
    EXPECT_EQ(d.at("COD_VE_PVE"), "00002");
    EXPECT_NE(clientesEmpresa.at(d.at("CDCLI_PVE")).at("STATUS_CLI"), "I");
    EXPECT_EQ(itens[codigo], std::stoi(d.at("QTITE_PVE")));
    EXPECT_LT(std::fabs(Numero(d.at("VRTOT_PVE")) - somaItens[codigo]), 0.005);
    pendentes += d.at("ST_SINC").empty();
  }
  EXPECT_GT(pendentes, 10);

  // New orders follow the highest number, deleted DAVs included, and move
  // the key counter.
  int maior = 0;
  for (const auto& d : Registros(vendedor.Caminho(), "SIPVENDA", true))
    maior = std::max(maior, std::stoi(d.at("CODIGO_PVE")));
  const auto novos = AcrescentaDAVs(vendedor.Caminho(), Opcoes(TamanhoDados::Pequeno, 9, 2), 3, 1);
  EXPECT_EQ(novos, (std::vector<std::string>{StrZero(maior + 1, 6, 0), StrZero(maior + 2, 6, 0),
                                             StrZero(maior + 3, 6, 0)}));
  EXPECT_EQ(std::stoi(Registros(vendedor.Caminho(), "SICHAVES").at(0).at("U_PVVEN")), maior + 3);
  for (const auto& d : Registros(vendedor.Caminho(), "SIPVENDA")) {
    if (std::stoi(d.at("CODIGO_PVE")) > maior) {
      EXPECT_EQ(d.at("ST_SINC"), "");
    }
  }
}

}  // namespace
}  // namespace kv::xbase
