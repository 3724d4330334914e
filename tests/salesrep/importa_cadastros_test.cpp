// The sales-rep station's imports of clients, price tables and catalogue
// tables, against a real web database and copies of the ERP fixture tables;
// and the round trip from the head office's export.
#include <gtest/gtest.h>

#include <map>

#include "apoio/erp_fixture.h"
#include "apoio/executa_kvsinc.h"
#include "apoio/ini_teste.h"
#include "core/texto.h"
#include "headoffice/estacao_referencia.h"
#include "headoffice/exporta_cadastros.h"
#include "salesrep/importa_clientes.h"
#include "salesrep/importa_tabelas.h"
#include "stores/xbase/verificacao.h"

namespace kv::salesrep {
namespace {

using teste::EstacaoReferencia;
using Linhas = std::vector<std::vector<std::string>>;

const std::string kExportando = "A Empresa esta exportando as informações\r\rTente mais tarde";

class ImportaCadastros : public ::testing::Test {
 protected:
  void ImportaClientes() {
    e.porta.linhas.clear();
    e.porta.mensagens.clear();
    btnImportaClientes1Click(e.c);
  }
  void ImportaTabelas() {
    e.porta.linhas.clear();
    e.porta.mensagens.clear();
    cxButton1Click(e.c);
  }
  size_t Registros(const std::string& tabela) { return e.Registros(tabela, {}).size(); }
  // Every tag of the table agrees with its records.
  void ConfereIndices(const std::string& tabela) {
    xbase::Ambiente a = teste::AmbienteErp(e.dados.Caminho());
    a.ocultaApagados = false;
    xbase::Tabela t(a);
    t.DefineNome(tabela);
    t.Abre();
    const auto r = xbase::VerificaTabela(t);
    EXPECT_TRUE(r.ok) << tabela << ": " << (r.linhas.empty() ? "" : r.linhas.back());
  }
  std::filesystem::path Log(const std::string& prefixo) {
    return e.dados.Caminho() / "lote" / (prefixo + "_00000000_2026_12_1005.txt");
  }

  EstacaoReferencia e{Modo::Vendedor};
};

// The journal's lines that say a text was cut or had characters replaced.
std::vector<std::string> TextosAlterados(const std::vector<std::string>& linhas) {
  std::vector<std::string> alterados;
  for (const auto& l : linhas) {
    if (l.starts_with("Texto alterado ")) alterados.push_back(l);
  }
  return alterados;
}

TEST_F(ImportaCadastros, SinalErguidoRecusaAsDuasImportacoes) {
  e.banco.Administra(
      "update STATUS set EXPORTANDO='S'; insert into SIESTEST values ('ZZ', 'NOVO')");
  const Linhas clientes = e.Registros("CLIENTES", {"CODIGO_CLI", "NOME_CLI"});
  ImportaClientes();
  EXPECT_EQ(e.porta.mensagens, std::vector<std::string>{kExportando});
  EXPECT_TRUE(e.porta.linhas.empty());
  EXPECT_TRUE(e.porta.diarioVisivel);
  EXPECT_FALSE(std::filesystem::exists(Log("ImpClientes")));

  ImportaTabelas();
  EXPECT_EQ(e.porta.mensagens, std::vector<std::string>{kExportando});
  ASSERT_EQ(e.porta.linhas.size(), 3u);
  EXPECT_EQ(e.porta.linhas[1], "Tempo Gasto:00:00:01");
  EXPECT_EQ(e.porta.linhas[2], Log("ImpTabelas").string());
  EXPECT_TRUE(std::filesystem::exists(Log("ImpTabelas")));
  EXPECT_EQ(e.Registros("CLIENTES", {"CODIGO_CLI", "NOME_CLI"}), clientes);
  EXPECT_EQ(Registros("SIESTEST"), 27u);
}

TEST_F(ImportaCadastros, SemClientesPedeOsClientesPrimeiro) {
  e.AlteraErp("CLIENTES", [](xbase::Tabela& t) { t.Zap(); });
  e.banco.Administra("insert into SIESTEST values ('ZZ', 'NOVO')");
  ImportaTabelas();
  EXPECT_EQ(e.porta.mensagens, std::vector<std::string>{"Favor importar os Clientes primeiro"});
  EXPECT_EQ(e.porta.mensagensErro, e.porta.mensagens);
  EXPECT_EQ(Registros("SIESTEST"), 27u);
  EXPECT_EQ(Registros("SIESTTP"), e.Registros("SIESTTP", {}).size());
  EXPECT_TRUE(std::filesystem::exists(Log("ImpTabelas")));
}

TEST_F(ImportaCadastros, ClientesDoVendedorComCodigosDoErp) {
  e.banco.Administra(
      "insert into clientes (codigo_cli, NOME_CLI, vendedor, lim_cred, DTCAD_CLI, STATUS_CLI) "
      "values "
      "(120, 'CENTO E VINTE', '00001', 1500.25, '2024-02-29', 'A'), (7, 'SETE', '00001', 0, null, "
      "'A'), "
      "(8, 'OUTRO VENDEDOR', '00002', 0, null, 'A')");
  ImportaClientes();
  EXPECT_TRUE(e.porta.mensagens.empty());
  EXPECT_EQ(
      e.Registros("CLIENTES", {"CODIGO_CLI", "NOME_CLI", "VENDEDOR", "LIM_CRED", "DTCAD_CLI"}),
      (Linhas{{"    7", "SETE", "00001", "0.00", ""},
              {"  120", "CENTO E VINTE", "00001", "1500.25", "20240229"}}));
  ConfereIndices("CLIENTES");
  ASSERT_GE(e.porta.linhas.size(), 5u);
  EXPECT_EQ(e.porta.linhas[0], "select * from clientes where vendedor='00001'");
  const size_t n = e.porta.linhas.size();
  EXPECT_EQ(e.porta.linhas[n - 5], "");
  EXPECT_EQ(e.porta.linhas[n - 4], "Registros Importado:2");
  EXPECT_EQ(e.porta.linhas[n - 2], "Tempo Gasto:00:00:01");
  EXPECT_EQ(e.porta.linhas[n - 1], Log("ImpClientes").string());
  EXPECT_TRUE(std::filesystem::exists(Log("ImpClientes")));
  EXPECT_TRUE(e.porta.diarioVisivel);
  // The ERP finds them by its own key.
  xbase::Ambiente a = teste::AmbienteErp(e.dados.Caminho());
  xbase::Tabela t(a);
  t.DefineNome("CLIENTES");
  t.DefineOrdem("INDCODCL");
  t.Abre();
  EXPECT_TRUE(t.Busca("  120"));
  EXPECT_EQ(t.Texto("NOME_CLI"), "CENTO E VINTE");
}

// A client whose texts the local table cannot take as they are (a web
// column wider than the field, a character its code page lacks) is
// imported as xBase writes it, and the journal says so, one line per field.
TEST_F(ImportaCadastros, TextoCortadoOuForaDoCodePageEhDito) {
  e.banco.Administra(
      "alter table clientes modify NOME_CLI varchar(80); "
      "insert into clientes (codigo_cli, NOME_CLI, FANT_CLI, vendedor, lim_cred, STATUS_CLI) "
      "values "
      "(7, 'SETE', 'SETE ✓', '00001', 0, 'A'), "
      "(8, 'OITO COMERCIO DE PECAS E SERVICOS AUTOMOTIVOS DO INTERIOR LTDA', 'OITO', '00001', 0, "
      "'A'), "
      "(9, 'NOVE', 'NOVE', '00001', 0, 'A')");
  ImportaClientes();
  EXPECT_EQ(
      TextosAlterados(e.porta.linhas),
      (std::vector<std::string>{
          "Texto alterado na tabela CLIENTES, campo FANT_CLI, registro 1: caracteres fora da "
          "página de código gravados como ?",
          "Texto alterado na tabela CLIENTES, campo NOME_CLI, registro 2: texto de 62 caracteres "
          "cortado em 50"}));
  EXPECT_EQ(e.Registros("CLIENTES", {"CODIGO_CLI", "NOME_CLI", "FANT_CLI"}),
            (Linhas{{"    7", "SETE", "SETE ?"},
                    {"    8", "OITO COMERCIO DE PECAS E SERVICOS AUTOMOTIVOS DO I", "OITO"},
                    {"    9", "NOVE", "NOVE"}}));
}

// The same for a catalogue table, whose rows are copied column by column:
// the changed texts are said, as warnings that do not make the run fail.
TEST_F(ImportaCadastros, TextoCortadoOuForaDoCodePageNoCadastroEhDito) {
  e.banco.Administra(
      "alter table SIGRUPO modify NOME_GRU varchar(40); "
      "insert into SIGRUPO values ('0001', 'PNEUS DE CARGA PARA RODOVIAS LONGAS'), "
      "('0002', 'CAMARAS ✓'), ('0003', 'CAMARAS')");
  const int erros = e.r.interacao.ErrosRelatados();
  ImportaTabelas();
  EXPECT_TRUE(e.porta.mensagens.empty()) << e.porta.mensagens.front();
  EXPECT_EQ(TextosAlterados(e.porta.linhas),
            (std::vector<std::string>{
                "Texto alterado na tabela SIGRUPO, campo NOME_GRU, registro 1: texto de 35 "
                "caracteres cortado em 30",
                "Texto alterado na tabela SIGRUPO, campo NOME_GRU, registro 2: caracteres fora da "
                "página de código gravados como ?"}));
  EXPECT_EQ(e.r.interacao.ErrosRelatados(), erros);
  EXPECT_EQ(
      e.Registros("SIGRUPO", {"CODIGO_GRU", "NOME_GRU"}),
      (Linhas{
          {"0001", "PNEUS DE CARGA PARA RODOVIAS L"}, {"0002", "CAMARAS ?"}, {"0003", "CAMARAS"}}));
}

TEST_F(ImportaCadastros, SemClientesDoVendedorDeixaATabelaVazia) {
  ImportaClientes();
  EXPECT_EQ(Registros("CLIENTES"), 0u);
  EXPECT_TRUE(std::find(e.porta.linhas.begin(), e.porta.linhas.end(), "Registros Importado:0") !=
              e.porta.linhas.end());
  ImportaTabelas();
  EXPECT_EQ(e.porta.mensagens, std::vector<std::string>{"Favor importar os Clientes primeiro"});
}

TEST_F(ImportaCadastros, ConsultaWebQueFalhaNaoTocaNaTabela) {
  const Linhas antes = e.Registros("CLIENTES", {"CODIGO_CLI", "NOME_CLI"});
  e.banco.Administra("drop table clientes");
  EXPECT_THROW(ImportaClientes(), std::exception);
  EXPECT_TRUE(e.porta.diarioVisivel);
  EXPECT_EQ(e.Registros("CLIENTES", {"CODIGO_CLI", "NOME_CLI"}), antes);
  EXPECT_FALSE(std::filesystem::exists(e.dados.Caminho() / "~recarga_CLIENTES"));

  // The table run: a catalogue whose web table is gone keeps its rows, the
  // others are refreshed.
  e.banco.Administra("drop table SIGRUPO; insert into SIESTUNI values ('XX', 'NOVA')");
  const Linhas grupos = e.Registros("SIGRUPO", {"CODIGO_GRU", "NOME_GRU"});
  ImportaTabelas();
  ASSERT_EQ(e.porta.mensagens.size(), 1u);
  EXPECT_NE(e.porta.mensagens[0].find("SIGRUPO"), std::string::npos);
  EXPECT_EQ(e.Registros("SIGRUPO", {"CODIGO_GRU", "NOME_GRU"}), grupos);
  EXPECT_EQ(e.Registros("SIESTUNI", {"CODIGO_UNI", "NOME_UNI"}), (Linhas{{"XX", "NOVA"}}));
}

TEST_F(ImportaCadastros, RecargaQueFalhaNoMeioMantemAsLinhasAnteriores) {
  // A line whose code is not a number fails the price-line step after
  // some lines were already copied.
  e.banco.Administra(
      "alter table SIESTTP modify controle varchar(10); "
      "insert into SIESTTP values ('1', 1, 501, 10, 0), ('2', 1, 502, 10, 0), ('X3', 1, 503, 10, "
      "0); "
      "insert into SICADTP values (1, 'NOVA', '2026-01-01', '2026-12-31')");
  const Linhas antes = e.Registros("SIESTTP", {"CONTROLE", "CODITEM", "VENDANORM"});
  ImportaTabelas();
  ASSERT_EQ(e.porta.mensagens.size(), 1u);
  EXPECT_EQ(e.Registros("SIESTTP", {"CONTROLE", "CODITEM", "VENDANORM"}), antes);
  ConfereIndices("SIESTTP");
  EXPECT_TRUE(std::filesystem::exists(Log("Erro")));
  // The run went on: headers and catalogues were refreshed.
  EXPECT_EQ(e.Registros("SICADTP", {"CODIGO_TP", "NOME_TP", "DATA_INI", "DATA_FIM"}),
            (Linhas{{"00001", "NOVA", "20260101", "20261231"}}));
  EXPECT_EQ(Registros("SIESTEST"), 0u);
}

TEST_F(ImportaCadastros, MilharesDeLinhasEmVariosLotesEUmaRuimDepoisDeles) {
  // More lines than several batches of the reading thread: all of them
  // arrive, in order; then a bad line after those batches leaves the
  // table as it was.
  e.banco.Administra(
      "set max_recursive_iterations = 10000; insert into SIESTTP with recursive n(i) as (select 1 "
      "union all select i + 1 from n where i < 10000) "
      "select i, 1 + i % 7, i % 9000, i / 100, 0 from n");
  ImportaTabelas();
  EXPECT_TRUE(e.porta.mensagens.empty()) << e.porta.mensagens.front();
  const Linhas linhas = e.Registros("SIESTTP", {"CONTROLE", "CODCAD_TP", "CODITEM"});
  ASSERT_EQ(linhas.size(), 10000u);
  EXPECT_EQ(linhas.front(), (std::vector<std::string>{"000001", "00002", "    1"}));
  EXPECT_EQ(linhas[8999], (std::vector<std::string>{"009000", "00006", "    0"}));
  EXPECT_EQ(linhas.back(), (std::vector<std::string>{"010000", "00005", " 1000"}));
  ConfereIndices("SIESTTP");

  e.banco.Administra(
      "alter table SIESTTP modify controle varchar(10); insert into SIESTTP values ('X', 1, 1, 1, "
      "0)");
  ImportaTabelas();
  ASSERT_EQ(e.porta.mensagens.size(), 1u);
  EXPECT_EQ(e.Registros("SIESTTP", {"CONTROLE", "CODCAD_TP", "CODITEM"}), linhas);
  ConfereIndices("SIESTTP");
}

TEST_F(ImportaCadastros, ConversoesDasTabelasDePreco) {
  e.banco.Administra(
      "insert into SIESTTP values (123, 12, 501, 19.9, 2.5), (0, null, null, null, null), "
      "(-5, -3, -7, -1.5, 0), (1234567, 123456, 123456, 123456789.1234, 99999.99)");
  ImportaTabelas();
  EXPECT_TRUE(e.porta.mensagens.empty()) << e.porta.mensagens.front();
  // The codes as StrZero / StrBrancos write them, cut at the field's width.
  const auto zeros = [](double v, int w, std::size_t campo) {
    return StrZero(v, w, 0).substr(0, campo);
  };
  const auto brancos = [](double v) { return StrBrancos(v, 5, 0).substr(0, 5); };
  EXPECT_EQ(e.Registros("SIESTTP", {"CONTROLE", "CODCAD_TP", "CODITEM", "VENDANORM", "DESCONTO"}),
            (Linhas{{"000123", "00012", "  501", "19.9000", "2.50"},
                    {"000000", "00000", "    0", "0.0000", "0.00"},
                    {zeros(-5, 6, 6), zeros(-3, 5, 5), brancos(-7), "-1.5000", "0.00"},
                    {zeros(1234567, 6, 6), zeros(123456, 5, 5), brancos(123456), "123456789.1234",
                     "99999.99"}}));
  ConfereIndices("SIESTTP");
  // The codes cut to their field are said, one line per field: only those
  // of the fourth row.
  EXPECT_EQ(
      TextosAlterados(e.porta.linhas),
      (std::vector<std::string>{
          "Texto alterado na tabela SIESTTP, campo CONTROLE, registro 4: texto de 7 caracteres "
          "cortado em 6",
          "Texto alterado na tabela SIESTTP, campo CODCAD_TP, registro 4: texto de 6 caracteres "
          "cortado em 5",
          "Texto alterado na tabela SIESTTP, campo CODITEM, registro 4: texto de 6 caracteres "
          "cortado em 5"}));
  for (const char* linha :
       {"Excluindo Registros Tabela de Preços", "Importando Cadastro das Tabelas/Produtos/Preços",
        "Cadastro das Tabelas/Produtos Importado", "Importando Cadastro das Tabelas",
        "Cadastro das Tabelas Importado", "Importando Cadastro:SIGRUEMP",
        "Cadastro:SIESTCPG Importado"}) {
    EXPECT_TRUE(e.TemLinha(linha)) << linha;
  }
}

TEST_F(ImportaCadastros, PneusPreenchemOsCodigosSific) {
  e.r.estado.TIPONF = "SINF073";
  e.r.estado.TIPOFAT = "SIFAT049";
  e.banco.Administra(
      "insert into SIFICMED values (7, 'MEDIDA SETE'); insert into SICADTP (CODIGO_TP) values (9)");
  const size_t tabelas = Registros("SICADTP");
  ImportaTabelas();
  EXPECT_TRUE(e.porta.mensagens.empty()) << e.porta.mensagens.front();
  EXPECT_EQ(e.Registros("SIFICMED", {"CODIGO_MED", "NOME_MED"}), (Linhas{{"7", "MEDIDA SETE"}}));
  ConfereIndices("SIFICMED");
  EXPECT_EQ(Registros("SICADTP"), tabelas);  // price tables left alone
  EXPECT_EQ(Registros("SIFICPRO"), 0u);
}

// A web column the station's table lacks: every row fails it, so the
// refresh would give the station less than it has. The table keeps its
// rows, and the journal says so with an error line.
TEST_F(ImportaCadastros, ColunaQueOErpNaoTemMantemACatalogoAnterior) {
  const Linhas antes = e.Registros("SIESTUNI", {"CODIGO_UNI", "NOME_UNI"});
  e.banco.Administra(
      "alter table SIESTUNI add EXTRA varchar(3); "
      "insert into SIESTUNI values ('UN', 'UNIDADE', 'a'), ('KG', 'QUILO', 'b'); "
      "insert into SIESTEST values ('ZZ', 'NOVO')");
  ImportaTabelas();
  EXPECT_TRUE(e.porta.mensagens.empty());
  EXPECT_EQ(e.Registros("SIESTUNI", {"CODIGO_UNI", "NOME_UNI"}), antes);
  ConfereIndices("SIESTUNI");
  EXPECT_EQ(std::count_if(e.porta.linhas.begin(), e.porta.linhas.end(),
                          [](const std::string& l) {
                            return l.rfind("Erro:", 0) == 0 &&
                                   l.find(" Campo:EXTRAConteudo:") != std::string::npos;
                          }),
            2);
  EXPECT_TRUE(
      e.TemLinha("Erro:Tabela SIESTUNI mantida como estava: 2 registro(s) não importado(s)"));
  EXPECT_FALSE(e.TemLinha("Cadastro:SIESTUNI Importado"));
  // The other tables are refreshed.
  EXPECT_EQ(e.Registros("SIESTEST", {"CODIGO_EST"}), (Linhas{{"ZZ"}}));
}

// Clients: one that cannot be copied keeps the previous table whole and
// counts nothing as imported.
TEST_F(ImportaCadastros, ClienteQueNaoCopiaMantemOsClientesAnteriores) {
  const Linhas antes = e.Registros("CLIENTES", {"CODIGO_CLI", "NOME_CLI"});
  ASSERT_FALSE(antes.empty());
  e.banco.Administra(
      "alter table clientes add EXTRA varchar(3); "
      "insert into clientes (codigo_cli, NOME_CLI, vendedor, EXTRA) values (120, 'CENTO E VINTE', "
      "'00001', 'x')");
  ImportaClientes();
  EXPECT_EQ(e.Registros("CLIENTES", {"CODIGO_CLI", "NOME_CLI"}), antes);
  ConfereIndices("CLIENTES");
  EXPECT_TRUE(e.TemLinha("Registro não exportado:120"));
  EXPECT_TRUE(
      e.TemLinha("Erro:Tabela CLIENTES mantida como estava: 1 registro(s) não importado(s)"));
  EXPECT_TRUE(e.TemLinha("Registros Importado:0"));
  EXPECT_FALSE(std::filesystem::exists(e.dados.Caminho() / "~recarga_CLIENTES"));

  // Once the web and the station agree again, the refresh goes through.
  e.banco.Administra("alter table clientes drop column EXTRA");
  ImportaClientes();
  EXPECT_EQ(e.Registros("CLIENTES", {"CODIGO_CLI", "NOME_CLI"}),
            (Linhas{{"  120", "CENTO E VINTE"}}));
  EXPECT_TRUE(e.TemLinha("Registros Importado:1"));
}

// The head office exports its ERP tables; a station that had other data
// imports them and ends with the same values.
TEST(IdaEVolta, AEstacaoRecebeOQueAEmpresaPublicou) {
  EstacaoReferencia empresa{Modo::Empresa};
  EstacaoReferencia estacao{Modo::Vendedor, &empresa.banco};
  for (int k = 0; k < kNumCaixas; ++k) empresa.controles.Marca(static_cast<Caixa>(k));
  empresa.controles.Marca(Caixa::cClientesTodos, false);
  headoffice::btnExportaClientes1Click(empresa.c);
  ASSERT_TRUE(empresa.porta.mensagens.empty()) << empresa.porta.mensagens.front();

  // The station's own copies differ before the import.
  estacao.AlteraErp("SIESTTP", [](xbase::Tabela& t) { t.Zap(); });
  estacao.AlteraErp("CLIENTES", [](xbase::Tabela& t) {
    t.Primeiro();
    t.Edita();
    t.DefineTexto("NOME_CLI", "ALTERADO NA ESTACAO");
    t.Grava();
  });
  btnImportaClientes1Click(estacao.c);
  cxButton1Click(estacao.c);
  ASSERT_TRUE(estacao.porta.mensagens.empty()) << estacao.porta.mensagens.front();

  const std::vector<std::string> camposClientes = {
      "CODIGO_CLI", "NOME_CLI", "CGC_CLI",  "FANT_CLI", "CPF_CLI",    "STATUS_CLI",
      "USUARIO",    "LIM_CRED", "VENDEDOR", "TP_DOC",   "CIDADE_CLI", "DTCAD_CLI"};
  Linhas ativos;
  for (auto& l : empresa.Registros("CLIENTES", camposClientes)) {
    if (l[5] != "I") ativos.push_back(l);
  }
  Linhas recebidos = estacao.Registros("CLIENTES", camposClientes);
  std::sort(ativos.begin(), ativos.end());
  std::sort(recebidos.begin(), recebidos.end());
  EXPECT_EQ(recebidos, ativos);

  auto Ordenados = [](Linhas l) {
    std::sort(l.begin(), l.end());
    return l;
  };
  const std::map<std::string, std::vector<std::string>> tabelas = {
      {"SIESTTP", {"CONTROLE", "CODCAD_TP", "CODITEM", "VENDANORM", "DESCONTO"}},
      {"SICADTP", {"CODIGO_TP", "NOME_TP", "DATA_INI", "DATA_FIM"}},
      {"SIESTEST", {"CODIGO_EST", "NOME_EST"}},
      {"SIESTUNI", {"CODIGO_UNI", "NOME_UNI"}},
      {"SIGRUPO", {"CODIGO_GRU", "NOME_GRU"}},
      {"SIGRUEMP", {"CODIGO_GEM", "NOME_GEM"}},
      {"SIESTCPG",
       {"CODIGO_CPG", "NOME_CPG", "PARC_CPG", "DIA1_CPG", "DIA2_CPG", "DIA12_CPG", "STATUS",
        "FIXO_CPG", "DIAF_CPG"}},
  };
  for (const auto& [tabela, campos] : tabelas) {
    EXPECT_EQ(Ordenados(estacao.Registros(tabela, campos)),
              Ordenados(empresa.Registros(tabela, campos)))
        << tabela;
  }
  const std::vector<std::string> camposItem = {"CODITEM",    "DESCRICAO",  "DESCNUM", "STATUS_ITM",
                                               "CODIGO_UNI", "CODIGO_GRU", "PRECO"};
  Linhas itens;
  for (auto& l : empresa.Registros("ITEM", camposItem)) {
    if (l[3] != "I") itens.push_back(l);
  }
  EXPECT_EQ(Ordenados(estacao.Registros("ITEM", camposItem)), Ordenados(itens));
}

// The station's DADOSSIS names the test's web database, and kvgest.ini
// holds its socket and the launch password "s3nha".
class ImportaCadastrosKvsinc : public ImportaCadastros {
 protected:
  void SetUp() override {
    e.AlteraErp("DADOSSIS", [&](xbase::Tabela& t) {
      t.Primeiro();
      t.Edita();
      t.DefineTexto("BDWEB_PED", e.banco.Nome());
      t.Grava();
    });
    teste::EscreveIni(Ini(), "s3nha", "SERVIDOR_DAV=dav\n",
                      teste::SecaoWeb(e.banco.Configuracao().soquete));
  }
  std::filesystem::path Ini() const { return config.Caminho() / "kvgest.ini"; }

  // Runs `kvsinc --executa rotina` with `interrupcao` (VAR=value, or empty).
  teste::ResultadoKvsinc Executa(const std::string& rotina, const std::string& interrupcao = "") {
    return teste::ExecutaKvsinc(rotina, Ini(), e.dados.Caminho(), "s3nha", interrupcao);
  }

  teste::PastaTemporaria config;
};

TEST_F(ImportaCadastrosKvsinc, PeloExecutavelSemJanela) {
  e.banco.Administra(
      "insert into clientes (codigo_cli, NOME_CLI, vendedor) values (42, 'QUARENTA E DOIS', "
      "'00001')");
  for (const char* rotina : {"importa-clientes", "importa-tabelas"}) {
    const auto r = Executa(rotina);
    EXPECT_EQ(r.saida, 0) << rotina << "\n" << r.Texto();
  }
  EXPECT_EQ(e.Registros("CLIENTES", {"CODIGO_CLI", "NOME_CLI"}),
            (Linhas{{"   42", "QUARENTA E DOIS"}}));
  EXPECT_EQ(Registros("SIESTEST"), 0u);
}

// Killed while the refilled copy's files replace the table's (the index
// files renamed, the records not yet): the next open rebuilds the indexes
// from the records in place, and the next import completes the refresh.
TEST_F(ImportaCadastrosKvsinc, MortaNaTrocaDosArquivosNaoDeixaIndiceErrado) {
  e.banco.Administra(
      "insert into clientes (codigo_cli, NOME_CLI, vendedor) values (42, 'QUARENTA E DOIS', "
      "'00001')");
  const Linhas antes = e.Registros("CLIENTES", {"CODIGO_CLI", "NOME_CLI"});
  const auto morta = Executa("importa-clientes", "KV_MORRE_EM=recarga-substitui");
  ASSERT_TRUE(morta.morto) << morta.Texto();

  ConfereIndices("CLIENTES");
  EXPECT_EQ(e.Registros("CLIENTES", {"CODIGO_CLI", "NOME_CLI"}), antes);

  const auto depois = Executa("importa-clientes");
  ASSERT_EQ(depois.saida, 0) << depois.Texto();
  ConfereIndices("CLIENTES");
  EXPECT_EQ(e.Registros("CLIENTES", {"CODIGO_CLI", "NOME_CLI"}),
            (Linhas{{"   42", "QUARENTA E DOIS"}}));
}

}  // namespace
}  // namespace kv::salesrep
