// The road of one order and the reference-data road, end to end on
// generated ERP data: the head office publishes its reference data, a
// sales-rep station imports it and exports its pending DAVs as one batch,
// the head office finds the batch and imports it as new DAVs.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <set>

#include "estacao_e2e.h"
#include "stores/xbase/tabela.h"

namespace kv::teste {
namespace {

class EstradaPedido : public ::testing::Test {
 protected:
  // The reference data the rep station needs before it takes orders.
  void PublicaEImportaCadastros() {
    for (const auto& [estacao, rotina, opcoes] :
         std::vector<std::tuple<const EstacaoE2e*, std::string, std::vector<std::string>>>{
             {&empresa_, "exporta-cadastros", kTodosOsCadastros},
             {&vendedor_, "importa-clientes", {}},
             {&vendedor_, "importa-tabelas", {}}}) {
      const auto r = estacao->Executa(rotina, opcoes);
      ASSERT_TRUE(r.Limpa()) << r.Relato();
      ASSERT_TRUE(std::filesystem::exists(r.ArquivoLog()) || rotina == "exporta-cadastros")
          << r.Relato();
    }
  }

  BancoWebTeste web_;
  EstacaoE2e empresa_{web_, 0};
  EstacaoE2e vendedor_{web_, 2};
};

// Everything the rep may sell with arrives at its station as the head
// office has it: its own active clients, the products, prices and tables.
TEST_F(EstradaPedido, CadastrosDaEmpresaChegamAoVendedor) {
  // The station's copies differ before the import.
  {
    xbase::Ambiente a;
    a.diretorio = vendedor_.Dados();
    a.codePage = vendedor_.opcoes.codePage;
    xbase::Tabela t(a);
    t.DefineNome("CLIENTES");
    t.Abre();
    t.Primeiro();
    t.Edita();
    t.DefineTexto("NOME_CLI", "ALTERADO NA ESTAÇÃO");
    t.Grava();
    t.Fecha();
    t.DefineNome("SIESTTP");
    t.AbreExclusivo();
    t.Zap();
    t.Fecha();
  }
  PublicaEImportaCadastros();

  auto clientes = [](const std::vector<RegistroErp>& registros, bool soAtivosDoVendedor2) {
    std::set<std::vector<std::string>> r;
    for (const auto& c : registros) {
      if (soAtivosDoVendedor2 && (c.at("STATUS_CLI") == "I" || c.at("VENDEDOR") != "00002"))
        continue;
      r.insert({c.at("CODIGO_CLI"), c.at("NOME_CLI"), c.at("CGC_CLI"), c.at("CPF_CLI"),
                c.at("VENDEDOR"), c.at("TP_DOC"), c.at("CIDADE_CLI"), c.at("LIM_CRED")});
    }
    return r;
  };
  const auto esperados = clientes(empresa_.Registros("CLIENTES"), true);
  ASSERT_GT(esperados.size(), 5u);
  EXPECT_EQ(clientes(vendedor_.Registros("CLIENTES"), false), esperados);

  for (const auto& [tabela, campos] : std::vector<std::pair<std::string, std::vector<std::string>>>{
           {"SIESTTP", {"CONTROLE", "CODCAD_TP", "CODITEM", "VENDANORM", "DESCONTO"}},
           {"SICADTP", {"CODIGO_TP", "NOME_TP", "DATA_INI", "DATA_FIM"}},
           {"SIESTCPG", {"CODIGO_CPG", "NOME_CPG", "PARC_CPG", "DIA1_CPG", "DIA2_CPG", "STATUS"}},
           {"SIESTUNI", {"CODIGO_UNI", "NOME_UNI"}},
           {"SIGRUPO", {"CODIGO_GRU", "NOME_GRU"}},
           {"SIESTEST", {"CODIGO_EST", "NOME_EST"}}}) {
    auto valores = [&](const EstacaoE2e& e) {
      std::set<std::vector<std::string>> r;
      for (const auto& reg : e.Registros(tabela)) {
        std::vector<std::string> l;
        for (const auto& c : campos) l.push_back(reg.at(c));
        r.insert(l);
      }
      return r;
    };
    EXPECT_EQ(valores(vendedor_), valores(empresa_)) << tabela;
  }
}

// The road of one order in DAV mode: every pending DAV of the rep becomes
// exactly one new DAV at the head office, numbered from its key counter,
// with the same values and items; the rep's DAVs are marked sent with the
// batch; each run leaves its log file.
TEST_F(EstradaPedido, DAVsPendentesViramDAVsDaEmpresaIguais) {
  PublicaEImportaCadastros();
  std::map<std::string, DAVErp> pendentes;
  for (auto& d : DAVs(vendedor_)) {
    if (d.cabecalho.at("ST_SINC").empty())
      pendentes.emplace(d.cabecalho.at("CODIGO_PVE"), std::move(d));
  }
  ASSERT_GT(pendentes.size(), 10u);
  const int ultimoDAVEmpresa = std::stoi(empresa_.Registros("SICHAVES").at(0).at("U_PVVEN"));

  const auto exporta = vendedor_.Executa("exporta-pedidos");
  ASSERT_TRUE(exporta.Limpa()) << exporta.Relato();
  EXPECT_NE(exporta.saida.find("Lote Exportado:1\n"), std::string::npos) << exporta.Relato();
  EXPECT_EQ(exporta.saida.find("Dif DAV"), std::string::npos) << exporta.Relato();
  EXPECT_TRUE(LogContem(exporta.ArquivoLog(), "Lote Exportado:1")) << exporta.Relato();

  const auto consulta = empresa_.Executa("consulta-lotes");
  ASSERT_TRUE(consulta.Limpa()) << consulta.Relato();
  EXPECT_NE(consulta.saida.find("\n1\t2\t"), std::string::npos) << consulta.Relato();

  const auto importa = empresa_.Executa("importa-lote", kTresMapas);
  ASSERT_TRUE(importa.Limpa()) << importa.Relato();
  EXPECT_NE(importa.saida.find("Sincronizado\n"), std::string::npos) << importa.Relato();
  EXPECT_TRUE(LogContem(empresa_.LogDoLote(1), "Lote Importado:1")) << importa.Relato();
  EXPECT_EQ(web_.Valor("select concat(ST_EXPORTADO, ST_IMPORTADO) from LOTE where COD_LOTE=1"),
            "SS");
  // Nothing went wrong on the whole road: nothing for the exception log.
  for (const auto* estacao : {&empresa_, &vendedor_}) {
    EXPECT_FALSE(std::filesystem::exists(estacao->RegistroExcecoes()))
        << std::ifstream(estacao->RegistroExcecoes()).rdbuf();
  }

  for (const auto& d : DAVs(vendedor_)) {
    if (pendentes.count(d.cabecalho.at("CODIGO_PVE"))) {
      EXPECT_EQ(d.cabecalho.at("ST_SINC") + "/" + d.cabecalho.at("LOTE_WEB"), "S/1")
          << d.cabecalho.at("CODIGO_PVE");
    }
  }
  std::map<std::string, int> vezes;
  std::set<int> numeros;
  for (const auto& d : DAVs(empresa_)) {
    if (d.cabecalho.at("LOTE_WEB") != "1") continue;
    const std::string ref = d.cabecalho.at("REF_PVE");
    ++vezes[ref];
    numeros.insert(std::stoi(d.cabecalho.at("CODIGO_PVE")));
    const auto p = pendentes.find(ref);
    ASSERT_NE(p, pendentes.end()) << "DAV " << ref << " não foi enviado";
    EXPECT_EQ(Diferencas(p->second, d), "") << ref;
  }
  for (const auto& [codigo, d] : pendentes) EXPECT_EQ(vezes[codigo], 1) << codigo;
  // New numbers follow the head office's counter, one each.
  ASSERT_EQ(numeros.size(), pendentes.size());
  EXPECT_EQ(*numeros.begin(), ultimoDAVEmpresa + 1);
  EXPECT_EQ(*numeros.rbegin(), ultimoDAVEmpresa + static_cast<int>(pendentes.size()));
}

}  // namespace
}  // namespace kv::teste
