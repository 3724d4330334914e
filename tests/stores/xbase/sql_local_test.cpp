// Local SQL over the reference tables: the statements the runs issue, the
// comparison rules, and the statements it must refuse.
#include "stores/xbase/sql_local.h"

#include <gtest/gtest.h>

#include "apoio/pasta_temporaria.h"
#include "core/erro.h"

namespace kv::xbase {
namespace {

// Members are built in declaration order, so `pasta` exists before `conexao`; `Base` is static so
// the initializer can call it. The path is set only after the fixture is copied.
class SqlLocal : public ::testing::Test {
 protected:
  SqlLocal() : conexao(Base()) {
    pasta.CopiaFixture("erp-small");
    conexao.DefineCaminho(pasta.Caminho());
  }
  static Ambiente Base() {
    Ambiente a;
    a.codePage = CodePage::Cp850;
    return a;
  }
  // Rows the statement returns (for COUNT, the count it reports).
  std::int64_t Linhas(const std::string& sql) {
    // For a `COUNT` query it returns the single row's first column. For any other query it walks
    // the rows and checks that the walk agrees with `ContaRegistros`.
    ConsultaLocal q(conexao);
    q.DefineTexto(sql);
    q.Abre();
    std::string minusculas = sql;
    // The cast to unsigned char keeps `tolower` defined for bytes above 127 in the query text.
    for (auto& c : minusculas) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (minusculas.find("count(") != std::string::npos) {
      EXPECT_EQ(q.ContaRegistros(), 1u);
      return q.Inteiro(q.Colunas()[0]);
    }
    std::int64_t n = 0;
    for (q.Primeiro(); !q.Fim(); q.Proximo()) ++n;
    EXPECT_EQ(n, q.ContaRegistros()) << sql;
    return n;
  }

  teste::PastaTemporaria pasta;
  ConexaoLocal conexao;
};

TEST_F(SqlLocal, ContagensDasRotinas) {
  ConsultaLocal q(conexao);
  q.DefineTexto("select count(codigo_pve) As Total from sipvenda where NOT st_sinc='S'");
  q.Abre();  // connects the connection
  EXPECT_TRUE(conexao.Conectada());
  // The alias keeps the case it was written with. The lookups below use other cases, so column
  // names are matched without regard to case.
  ASSERT_EQ(q.Colunas(), std::vector<std::string>{"Total"});
  EXPECT_EQ(q.ContaRegistros(), 1u);
  q.Primeiro();
  ASSERT_FALSE(q.Fim());
  EXPECT_EQ(q.Inteiro("TOTAL"), 28);  // 13 blank + 5 "1" + 7 "2" + 3 "N"; deleted DAVs hidden
  EXPECT_EQ(q.Texto("total"), "28");
  q.Proximo();
  EXPECT_TRUE(q.Fim());
  q.Fecha();

  // A `COUNT` that matches nothing still returns one row, with the value 0.
  q.DefineTexto("select count(codigo_map) as codigo from simapa where codigo_map='000003'");
  q.Abre();
  EXPECT_EQ(q.Inteiro("codigo"), 1);
  q.Fecha();
  q.DefineTexto("select count(codigo_map) as codigo from simapa where codigo_map='000012'");
  q.Abre();
  EXPECT_EQ(q.Inteiro("codigo"), 0);
}

struct Caso {
  const char* sql;
  std::int64_t linhas;
};

// These counts fit together. With 40 visible rows, `S` or `N` gives 15, and NOT of that gives 25.
// The `<>`/`!=` form gives the same 25, so a blank text field compares as empty text. For
// `LOTE_WEB`, the 8 blank rows match neither `= 0` nor `NOT = 0` nor their OR (8 + 24 = 32), so a
// blank number acts as null. Dates are given as dd/mm/yyyy, and a trailing semicolon is accepted.
TEST_F(SqlLocal, RegrasDeComparacao) {
  const Caso casos[] = {
      {"Select * From SIPVENDA", 40},
      {"Select * From ITEM WHERE not STATUS_ITM='I'", 36},
      {"Select * From SIESTTP WHERE CODITEM='   36'", 3},
      {"Select * From SIESTTP WHERE CODITEM='   36   '", 3},  // trailing blanks ignored
      {"Select * From SIESTTP WHERE CODITEM='36'", 0},        // leading blanks count
      {"Select * From SIESTTP WHERE CODITEM='  501'", 0},
      {"select count(*) from sipvenda where st_sinc=''", 13},
      {"select count(*) from sipvenda where st_sinc='S' or st_sinc='N'", 15},
      {"select count(*) from sipvenda where not (st_sinc='S' or st_sinc='N')", 25},
      {"select count(*) from sipvenda where st_sinc<>'S' and st_sinc!='N'", 25},
      {"SELECT COUNT(*) FROM SIPVENDA WHERE DATA_PVE >= '05/03/2025' AND DATA_PVE <= '10/03/2025'",
       13},
      {"select count(*) from sipvenda where vrtot_pve > 30000", 10},
      {"select count(*) from sipvenda where vrtot_pve > 30000.00 and vrtot_pve < -1", 0},
      // LOTE_WEB: 8 blank (null), 8 zero, 24 batch numbers.
      {"select count(*) from sipvenda where lote_web = 0", 8},
      {"select count(*) from sipvenda where not lote_web = 0", 24},
      {"select count(*) from sipvenda where lote_web = 0 or lote_web <> 0", 32},
      {"select count(*) from sipvenda where codigo_pve < 'A' and codigo_pve >= '000101';", 40},
      {"select count(*) from sipvenda where '1' = '1'", 40},
  };
  for (const auto& c : casos) EXPECT_EQ(Linhas(c.sql), c.linhas) << c.sql;
}

TEST_F(SqlLocal, LinhasDeSelectEstrela) {
  ConsultaLocal q(conexao);
  q.DefineTexto("Select * From SIPVENDA WHERE CODIGO_PVE='000102'");
  q.Abre();
  ASSERT_EQ(q.ContaRegistros(), 1u);
  EXPECT_EQ(q.Colunas().front(), "CODIGO_PVE");
  EXPECT_EQ(q.Texto("codigo_pve"), "000102");
  // Values come back as text: dates in dd/mm/yyyy form, and character fields decoded from the
  // CP850 code page.
  EXPECT_EQ(q.Texto("DATA_PVE"), "02/03/2025");
  EXPECT_EQ(q.Inteiro("QTITE_PVE"), 2);
  EXPECT_EQ(q.Texto("OBS_PVE"), "PEDIDO Nº 4521 DO CLIENTE");
  EXPECT_THROW(q.Texto("NAO_EXISTE"), Erro);
}

// Each case must be refused with `Sintaxe` and leave the query closed. This covers unsupported
// statements, incomplete expressions, type mismatches, unknown fields, an impossible date, `==`,
// trailing clauses and a second statement.
TEST_F(SqlLocal, ForaDasFormasEhErroDeSintaxe) {
  const char* const casos[] = {
      "",
      "delete from sipvenda",
      "select codigo_pve from sipvenda",
      "select count(codigo_pve), count(*) from sipvenda",
      "select * from sipvenda where",
      "select * from sipvenda where st_sinc",
      "select * from sipvenda where st_sinc = 'S",
      "select * from sipvenda where (st_sinc='S'",
      "select * from sipvenda where st_sinc='S' order by codigo_pve",
      "select * from sipvenda where st_sinc='S' extra",
      "select * from sipvenda where codigo_pve = 5",
      "select * from sipvenda where vrtot_pve = '5'",
      "select * from sipvenda where nao_existe = '1'",
      "select count(nao_existe) from sipvenda",
      "select * from sipvenda where data_pve = '31/02/2025'",
      "select * from sipvenda where impres_pve = 'T'",
      "select * from sipvenda where st_sinc == 'S'",
      "select * from sipvenda; select * from simapa",
  };
  for (const char* sql : casos) {
    // A new query for each case, so a failed `Abre` cannot leave state behind for the next case.
    ConsultaLocal q(conexao);
    q.DefineTexto(sql);
    try {
      q.Abre();
      ADD_FAILURE() << "aceitou: " << sql;
    } catch (const Erro& e) {
      EXPECT_EQ(e.Tipo(), TipoErro::Sintaxe) << sql << ": " << e.what();
    }
    EXPECT_FALSE(q.Aberta()) << sql;
  }
  ConsultaLocal q(conexao);
  // An unknown table is reported as not found rather than as a syntax error.
  q.DefineTexto("select * from naoexiste");
  try {
    q.Abre();
    ADD_FAILURE();
  } catch (const Erro& e) {
    EXPECT_EQ(e.Tipo(), TipoErro::NaoEncontrado) << e.what();
  }
}

}  // namespace
}  // namespace kv::xbase
