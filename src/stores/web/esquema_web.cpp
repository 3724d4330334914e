/*
 * Provisions the web tables the program relies on. Cria turns each fixed table definition into a
 * CREATE TABLE script. CriaTabelasWeb, inside one retried attempt, reads the table names once,
 * creates only what is missing and rebuilds VENDEDOR when it lacks EMAIL. CriaSeFaltar absorbs
 * creation races with other stations, and its result also decides who writes the single STATUS
 * row. ChecaCampoExisteTabela is the column probe used for the VENDEDOR check; it answers true
 * when the column is absent.
 */
#include "stores/web/esquema_web.h"

#include <algorithm>
#include <exception>
#include <utility>
#include <vector>

#include "stores/sql/coluna.h"
#include "stores/sql/conflito_web.h"

namespace kv::web {
namespace {

// A table to provision. Its columns go into the CREATE statement in this order, so colunas must
// hold at least one entry: Cria takes the first as the primary key.
struct TabelaProvisionada {
  const char* nome;
  std::vector<std::pair<const char*, const char*>> colunas;  // the first is the key
};

const TabelaProvisionada kSiestcpg{"SIESTCPG",
                                   {{"CODIGO_CPG", "VARCHAR(5)"},
                                    {"NOME_CPG", "varchar(30)"},
                                    {"PARC_CPG", "varchar(1)"},
                                    {"DIA1_CPG", "varchar(3)"},
                                    {"DIA2_CPG", "varchar(3)"},
                                    {"DIA3_CPG", "varchar(3)"},
                                    {"DIA4_CPG", "varchar(3)"},
                                    {"DIA5_CPG", "varchar(3)"},
                                    {"DIA6_CPG", "varchar(3)"},
                                    {"DIA7_CPG", "varchar(3)"},
                                    {"DIA8_CPG", "varchar(3)"},
                                    {"DIA9_CPG", "varchar(3)"},
                                    {"DIA10_CPG", "varchar(3)"},
                                    {"DIA11_CPG", "varchar(3)"},
                                    {"DIA12_CPG", "varchar(3)"},
                                    {"STATUS", "varchar(1)"},
                                    {"FIXO_CPG", "varchar(1)"},
                                    {"DIAF_CPG", "varchar(1)"}}};

const TabelaProvisionada kStatus{"STATUS",
                                 {{"CODIGO", "VARCHAR(1)"}, {"EXPORTANDO", "varchar(1)"}}};

const TabelaProvisionada kVendedor{"VENDEDOR",
                                   {{"CODIGO_VEN", "integer"},
                                    {"NOME_VEN", "varchar(30)"},
                                    {"CIDADE_VEN", "varchar(30)"},
                                    {"ESTADO_VEN", "varchar(2)"},
                                    {"FONE_VEN", "varchar(30)"},
                                    {"EMAIL", "varchar(100)"},
                                    {"COMISSAO", "NUMERIC(14,2)"}}};

const TabelaProvisionada kSific[] = {
    {"SIFICMED", {{"CODIGO_MED", "integer"}, {"NOME_MED", "varchar(40)"}}},
    {"SIFICDES", {{"CODIGO_DES", "integer"}, {"NOME_DES", "varchar(40)"}}},
    {"SIFICMOD", {{"CODIGO_MOD", "integer"}, {"NOME_MOD", "varchar(40)"}}},
    {"SIFICPRO", {{"CODIGO_PRO", "integer"}, {"NOME_PRO", "varchar(40)"}}},
};

// Builds the statement as script lines, each column line ending in a comma that the PRIMARY KEY
// line closes off. For kStatus the lines are "CREATE TABLE STATUS ( ", "CODIGO VARCHAR(1),",
// "EXPORTANDO varchar(1),", "PRIMARY KEY (CODIGO)  " and ")  ".
void Cria(sql::ConexaoWeb& conexao, const TabelaProvisionada& t) {
  std::vector<std::string> linhas{std::string("CREATE TABLE ") + t.nome + " ( "};
  for (const auto& [coluna, tipo] : t.colunas)
    linhas.push_back(std::string(coluna) + " " + tipo + ",");
  linhas.push_back(std::string("PRIMARY KEY (") + t.colunas.front().first + ")  ");
  linhas.push_back(")  ");
  conexao.ExecutaScript(linhas);
}

// Matches through sql::MesmoNome rather than ==, so the spelling in the definitions need not match
// what the server lists.
bool Existe(const std::vector<std::string>& nomes, const char* tabela) {
  return std::any_of(nomes.begin(), nomes.end(),
                     [&](const std::string& n) { return sql::MesmoNome(n, tabela); });
}

// Creates a table found missing. Stations starting together on a new
// database all find it missing and all try: when the CREATE fails and the
// table is there now, another station made it first, which is as good.
// True when this call created it.
bool CriaSeFaltar(sql::ConexaoWeb& conexao, const TabelaProvisionada& t) {
  try {
    Cria(conexao, t);
    return true;
  } catch (const std::exception&) {
    // Asks the server again instead of using the caller's list, which predates the failed CREATE.
    // Any other failure is rethrown unchanged.
    if (Existe(conexao.NomesTabelas(), t.nome)) return false;
    throw;
  }
}

}  // namespace

void CriaTabelasWeb(sql::ConexaoWeb& conexao, Interacao& interacao) {
  try {
    // Each attempt looks again at what is there: whatever another station
    // created meanwhile is not created twice.
    sql::RepeteEmConflito(conexao, interacao).Executa([&] {
      // Names are read once per attempt and the checks below use this snapshot. A table another
      // station creates after this read is handled by CriaSeFaltar.
      auto nomes = conexao.NomesTabelas();
      if (!Existe(nomes, kSiestcpg.nome)) CriaSeFaltar(conexao, kSiestcpg);
      // Only the station that created STATUS writes its row, so it is written once.
      if (!Existe(nomes, kStatus.nome) && CriaSeFaltar(conexao, kStatus)) {
        conexao.ExecutaScript(
            {"insert INTO STATUS   ", " (codigo,EXPORTANDO) ", "VALUES ('1','N')"});
      }
      // ChecaCampoExisteTabela answers true when VENDEDOR's columns lack EMAIL. On an error it
      // answers false, so a VENDEDOR that cannot be read is kept.
      if (Existe(nomes, kVendedor.nome) &&
          ChecaCampoExisteTabela(conexao, interacao, "select * FROM VENDEDOR", "EMAIL")) {
        conexao.Executa("drop table VENDEDOR");
        interacao.Mensagem("Tabela Vendedor recriada\r\rExporte os Vendedores");
        // Read again so that the check just below sees VENDEDOR gone and creates it with the
        // current columns.
        nomes = conexao.NomesTabelas();
      }
      if (!Existe(nomes, kVendedor.nome)) CriaSeFaltar(conexao, kVendedor);
      for (const auto& t : kSific) {
        if (!Existe(nomes, t.nome)) CriaSeFaltar(conexao, t);
      }
    });
  } catch (const std::exception& e) {
    // Anything that escapes the retried attempt ends here as a message, and the tables not yet
    // reached stay missing.
    interacao.MensagemErro(e.what());
  }
}

// Reads only the column list of the statement's result and compares names with ==. An empty list
// also answers true.
bool ChecaCampoExisteTabela(sql::ConexaoWeb& conexao, Interacao& interacao,
                            const std::string& sTabela, const std::string& sCampo) {
  try {
    const auto colunas = conexao.Colunas(sTabela);
    return std::none_of(colunas.begin(), colunas.end(),
                        [&](const sql::ColunaSql& c) { return c.nome == sCampo; });
  } catch (const std::exception& e) {
    interacao.MensagemErro(e.what());
    return false;
  }
}

}  // namespace kv::web
