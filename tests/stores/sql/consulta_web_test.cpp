// Web queries: values written by name and read back under the station's
// regional formats, rows sent at once by insert and edit, cached buffers.
#include "stores/sql/consulta_web.h"

#include <gtest/gtest.h>

#include <limits>

#include "apoio/bancos_teste.h"
#include "core/erro.h"

namespace kv::sql {
namespace {

using teste::BancoWebTeste;

// Station formats used by every conversion in this file: a comma as the decimal mark and day-first
// dates, so the text "1234,56" means 1234.56 and "05/03/2024" means the 5th of March.
const Regiao kEstacao{',', "dd/mm/yyyy", "hh:mm:ss"};

// Two result columns with one name: the first is the one a name finds,
// whatever was read before it.
TEST(ConsultaWeb, NomeRepetidoAchaAPrimeiraColuna) {
  BancoWebTeste banco;
  ConexaoWeb c(banco.Configuracao(), kEstacao);
  ConsultaWeb q(c);
  // Columns B and b share a name once case is ignored, so a lookup of either must land on B, the
  // first of the two, and give 2, never 3.
  q.Texto("select 1 as a, 2 as B, 3 as b, 4 as c");
  q.Abre();
  ASSERT_FALSE(q.Fim());
  // The second pass repeats every lookup after all the others have run, so a result that depended
  // on which name was read before would show up here.
  for (int volta = 0; volta < 2; ++volta) {
    // "A" finds column a: lookups by name ignore case.
    EXPECT_EQ(q.Campo("A").ComoInteiro(kEstacao), 1);
    EXPECT_EQ(q.Campo("b").ComoInteiro(kEstacao), 2);
    EXPECT_EQ(q.Campo("B").ComoInteiro(kEstacao), 2);
    EXPECT_EQ(q.Campo("c").ComoInteiro(kEstacao), 4);
  }
}

TEST(ConsultaWeb, TextoDificilNumerosEDatasVoltamIguais) {
  BancoWebTeste banco;
  ConexaoWeb c(banco.Configuracao(), kEstacao);
  ConsultaWeb q(c);
  q.Texto("select * from clientes");
  q.Abre();
  // Quotes, a backslash, double quotes, a semicolon, a comment marker and accented letters all
  // have to come back byte for byte, which holds only if the value travels as a value and not as
  // part of the statement text.
  const std::string nome = "D'Ávila \\ \"Çã\" ; -- ' OR 1=1";
  q.Insere();
  // Values are set the way the runs set them: as texts of the station.
  q.Define("CODIGO_CLI", Valor::Texto("  042"));
  // Column names are matched without regard to case, so nome_cli sets NOME_CLI.
  q.Define("nome_cli", Valor::Texto(nome));
  // The station's decimal comma: the server stores 1234.56.
  q.Define("LIM_CRED", Valor::Texto("1234,56"));
  // Read day first, this is stored as 2024-03-05, not May 3rd.
  q.Define("dtcad_cli", Valor::Texto("05/03/2024"));
  // An empty text stays an empty string at the server, not NULL.
  q.Define("CGC_CLI", Valor::Texto(""));
  // The leading zeros survive here, while the blank-padded "  042" given to CODIGO_CLI arrives as
  // the number 42.
  q.Define("vendedor", Valor::Texto("00016"));
  q.Grava();

  // What the server holds.
  const auto linha = banco.Linhas(
      "select codigo_cli, NOME_CLI, lim_cred, DTCAD_CLI, CGC_CLI, vendedor from clientes");
  // Linhas answers every row as a list of optional strings; the single insert must give exactly
  // one row.
  ASSERT_EQ(linha.size(), 1u);
  EXPECT_EQ(linha[0][0], "42");
  EXPECT_EQ(linha[0][1], nome);
  EXPECT_EQ(linha[0][2], "1234.56");
  EXPECT_EQ(linha[0][3], "2024-03-05");
  EXPECT_EQ(linha[0][4], "");
  EXPECT_EQ(linha[0][5], "00016");
  // A quoted number compares as a number.
  EXPECT_EQ(banco.Valor("select count(*) from clientes where codigo_cli>='42'"), "1");
  // With '5' the text and number orders disagree: as text "42" sorts before "5", so a count of 1
  // shows codigo_cli is compared as the number 42.
  EXPECT_EQ(banco.Valor("select count(*) from clientes where codigo_cli>='5'"), "1");

  // And what the station reads back.
  q.Texto("select * from clientes where codigo_cli=?");
  // The value bound to the ? is passed as a text, like the other values set by the station.
  q.Parametros({Valor::Texto("42")});
  q.Abre();
  ASSERT_FALSE(q.Fim());
  EXPECT_EQ(q.Quantidade(), 1u);
  EXPECT_EQ(q.Campo("codigo_cli").ComoTexto(kEstacao), "42");
  EXPECT_EQ(q.Campo("NOME_CLI").ComoTexto(kEstacao), nome);
  // The same stored 1234.56 comes back in the station's form, with a comma.
  EXPECT_EQ(q.Campo("lim_cred").ComoTexto(kEstacao), "1234,56");
  EXPECT_DOUBLE_EQ(q.Campo("lim_cred").ComoReal(kEstacao), 1234.56);
  EXPECT_EQ(q.Campo("DTCAD_CLI").ComoTexto(kEstacao), "05/03/2024");
  EXPECT_EQ(q.Campo("DTCAD_CLI").ComoData(kEstacao), (Data{2024, 3, 5}));
  // FANT_CLI was never set in the insert, so it reads as null, unlike CGC_CLI, which was set to an
  // empty text.
  EXPECT_TRUE(q.Campo("FANT_CLI").Nulo());
  // Moving past the only row sets Fim.
  q.Proximo();
  EXPECT_TRUE(q.Fim());
}

TEST(ConsultaWeb, TextoQueNaoEhNumeroOuDataFalhaNaColuna) {
  BancoWebTeste banco;
  ConexaoWeb c(banco.Configuracao(), kEstacao);
  ConsultaWeb q(c);
  q.Texto("select * from pedprod");
  q.Abre();
  q.Insere();
  // Each text fails in its own way: two decimal marks, a letter after the digits, and "1,5", which
  // is a valid station number, so its refusal by NO_DAV comes from the column not taking that
  // value.
  for (const auto& [coluna, texto] : std::vector<std::pair<std::string, std::string>>{
           {"qtde", "1.5.3"}, {"NO_LOTE", "12a"}, {"NO_DAV", "1,5"}}) {
    try {
      q.Define(coluna, Valor::Texto(texto));
      // Reached only when Define did not throw.
      ADD_FAILURE() << coluna << " aceitou " << texto;
    } catch (const Erro& e) {
      EXPECT_EQ(e.Tipo(), TipoErro::Conversao);
      // The message must name the column, so a failing field can be told apart from the others.
      EXPECT_NE(std::string(e.what()).find(coluna), std::string::npos) << e.what();
    }
  }
  // A column the query does not have also throws; its error type is not checked here.
  EXPECT_THROW(q.Define("NAO_HA", Valor::Texto("1")), Erro);
}

// A value the column cannot hold is refused when it is set, naming the
// column, instead of failing at the server (where, in a bulk load, it
// fails every row). The largest values that fit go through unchanged.
TEST(ConsultaWeb, ValorQueNaoCabeNaColunaEhRecusadoAoDefinir) {
  BancoWebTeste banco;
  // One column for each kind of limit: signed and unsigned integer ranges, decimal precision,
  // float and double range, and character lengths.
  banco.Administra(
      "create table limites (id int not null auto_increment primary key, pequeno tinyint, positivo "
      "int unsigned, "
      "inteiro int, grande bigint, valor decimal(5,2), contagem decimal(4,0), real4 float, real8 "
      "double, "
      "nome varchar(4), sigla char(2))");
  ConexaoWeb c(banco.Configuracao(), kEstacao);
  ConsultaWeb q(c);
  q.Texto("select * from limites");
  q.Abre();
  // NaN and the infinities fit no column, not even double, as the cases below show.
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  struct Caso {
    const char* coluna;
    Valor valor;
    bool cabe;
  };
  // Worked limits: tinyint holds -128..127; decimal(5,2) holds up to 999.99, so "-999,994" rounds
  // to -999.99 and fits, while 999,995 does not; bigint tops out below 1e19; float tops out near
  // 3.4e38, so 1e38 fits and 1e39 does not; -2147483648.4 rounds into int's lowest value.
  const Caso casos[] = {
      {"pequeno", Valor::Inteiro(127), true},
      {"pequeno", Valor::Inteiro(-128), true},
      {"pequeno", Valor::Inteiro(128), false},
      {"pequeno", Valor::Texto("-129"), false},
      {"positivo", Valor::Inteiro(4294967295), true},
      {"positivo", Valor::Inteiro(-1), false},
      {"inteiro", Valor::Texto("2147483648"), false},
      {"inteiro", Valor::Decimal(-2147483648.4), true},
      {"inteiro", Valor::Decimal(1e300), false},
      {"inteiro", Valor::Decimal(nan), false},
      {"grande", Valor::Decimal(1e19), false},
      {"valor", Valor::Texto("999,99"), true},
      {"valor", Valor::Texto("-999,994"), true},
      {"valor", Valor::Texto("999,995"), false},  // rounds to 1000.00: six digits
      {"valor", Valor::Texto("1e+300"), false},
      {"valor", Valor::Texto("nan"), false},
      {"valor", Valor::Decimal(-inf), false},
      {"contagem", Valor::Inteiro(9999), true},
      {"contagem", Valor::Inteiro(-10000), false},
      {"real4", Valor::Decimal(1e38), true},
      {"real4", Valor::Decimal(1e39), false},
      {"real8", Valor::Decimal(1e300), true},
      {"real8", Valor::Decimal(inf), false},
      {"nome", Valor::Texto("Çãoé"), true},  // four characters, eight bytes
      {"nome", Valor::Texto("ABCDE"), false},
      {"sigla", Valor::Texto("SP"), true},
      {"sigla", Valor::Texto("SPX"), false},
      {"sigla", Valor::Texto("SP   "), true},  // trailing blanks the server drops
  };
  q.Insere();
  for (const Caso& caso : casos) {
    // Labels any failure with the column and the value as the station would show it.
    SCOPED_TRACE(std::string(caso.coluna) + " " + caso.valor.ComoTexto(kEstacao));
    try {
      q.Define(caso.coluna, caso.valor);
      EXPECT_TRUE(caso.cabe) << "aceito";
    } catch (const Erro& e) {
      EXPECT_FALSE(caso.cabe) << e.what();
      EXPECT_EQ(e.Tipo(), TipoErro::Conversao);
      // The column has to appear in exactly the form "(coluna name)".
      EXPECT_NE(std::string(e.what()).find(std::string("(coluna ") + caso.coluna + ")"),
                std::string::npos)
          << e.what();
    }
  }
  // The first pass only probes Define; Cancela drops that row, so the server receives just the row
  // built in the second pass.
  q.Cancela();

  // The largest of each that fits reaches the server as it was.
  q.Insere();
  // Cases for the same column overwrite one another, so the row holds the last value that fits:
  // pequeno -128, valor -999.99 (from -999,994 after rounding) and sigla SP (from "SP   ").
  for (const Caso& caso : casos) {
    if (caso.cabe) q.Define(caso.coluna, caso.valor);
  }
  // Without cached updates, Grava sends the row at once, which is why banco.Linhas already sees
  // it.
  q.Grava();
  EXPECT_EQ(
      banco.Linhas("select pequeno, positivo, inteiro, valor, contagem, nome, sigla from limites"),
      (std::vector<std::vector<std::optional<std::string>>>{
          {"-128", "4294967295", "-2147483648", "-999.99", "9999", "Çãoé", "SP"}}));
}

TEST(ConsultaWeb, EdicaoGravaNaHoraPelaChaveEMantemOsOutrosCampos) {
  BancoWebTeste banco;
  banco.Administra(
      "insert into LOTE (COD_LOTE, NO_PEDIDOS, ROTAS) values (1, 3, '1/'), (2, 4, '2/');");
  ConexaoWeb c(banco.Configuracao(), kEstacao);
  ConsultaWeb q(c);
  // The order matters: Abre stands on COD_LOTE 1, and the single Proximo then stands on 2, the row
  // being edited.
  q.Texto("select * from LOTE order by COD_LOTE");
  q.Abre();
  q.Proximo();
  q.Edita();
  q.Define("rotas", Valor::Texto("1/2/"));
  // Only row 2 changes, and its NO_PEDIDOS stays 4, so the write goes through that row's key and
  // touches only the fields that were set.
  q.Define("st_importado", Valor::Texto("S"));
  q.Grava();
  // The query's own buffer already shows the new value without being reopened.
  EXPECT_EQ(q.Campo("ROTAS").ComoTexto(kEstacao), "1/2/");
  EXPECT_EQ(banco.Linhas("select COD_LOTE, NO_PEDIDOS, ROTAS, ST_IMPORTADO from LOTE order by 1"),
            (std::vector<std::vector<std::optional<std::string>>>{{"1", "3", "1/", ""},
                                                                  {"2", "4", "1/2/", "S"}}));
  // Walking back keeps the edited values.
  q.Primeiro();
  // Going back to the first row and forward again lands on row 2, which still holds the values
  // written by the edit.
  q.Proximo();
  EXPECT_EQ(q.Campo("ST_IMPORTADO").ComoTexto(kEstacao), "S");

  // A row deleted behind our back is an error, not a silent no-op.
  banco.Administra("delete from LOTE where COD_LOTE=2");
  // The row is gone from the server but is still in the buffer, so Edita and Define succeed
  // locally; the write by key then finds no row, and Grava throws.
  q.Edita();
  q.Define("ROTAS", Valor::Texto("3/"));
  EXPECT_THROW(q.Grava(), Erro);
}

TEST(ConsultaWeb, NovoLoteGuardaTextosVaziosEDataHora) {
  BancoWebTeste banco;
  ConexaoWeb c(banco.Configuracao(), kEstacao);
  ConsultaWeb q(c);
  q.Texto("select * from LOTE");
  q.Abre();
  q.Insere();
  q.Define("COD_LOTE", Valor::Inteiro(15));
  q.Define("data",
           Valor::DeDataHora(DataHora{Data{2025, 12, 31}, (23 * 3600 + 59 * 60 + 58) * 1000LL}));
  // The three empty texts are stored as "", not NULL.
  q.Define("ST_EXPORTADO", Valor::Texto(""));
  q.Define("ST_IMPORTADO", Valor::Texto(""));
  q.Define("ROTAS", Valor::Texto(""));
  q.Grava();
  EXPECT_EQ(
      banco.Linhas("select data, ST_EXPORTADO, ST_IMPORTADO, ROTAS from LOTE"),
      (std::vector<std::vector<std::optional<std::string>>>{{"2025-12-31 23:59:58", "", "", ""}}));
  // The same query object is given new text and opened again.
  q.Texto("select data from LOTE");
  q.Abre();
  // A datetime comes back as the station's date mask, a space, then its time mask.
  EXPECT_EQ(q.Campo("DATA").ComoTexto(kEstacao), "31/12/2025 23:59:58");
}

TEST(ConsultaWeb, EmCacheNaoLeLinhasNemEnviaNada) {
  BancoWebTeste banco;
  banco.Administra("insert into SIESTUNI values ('UN', 'UNIDADE')");
  ConexaoWeb c(banco.Configuracao(), kEstacao);
  ConsultaWeb q(c);
  q.AtualizacoesEmCache(true);
  q.Texto("Select * From SIESTUNI");
  // With cached updates on, Abre reads no rows at all, even though SIESTUNI already holds UN, but
  // it still learns the table's two columns.
  q.Abre();
  EXPECT_TRUE(q.Fim());
  EXPECT_EQ(q.Quantidade(), 0u);
  ASSERT_EQ(q.Colunas().size(), 2u);
  q.Insere();
  q.Define("CODIGO_UNI", Valor::Texto("KG"));
  // Grava keeps the KG row in the cache instead of sending it, so the server's count stays at 1.
  q.Grava();
  q.Insere();
  q.Define("CODIGO_UNI", Valor::Texto("LT"));
  // A row cancelled before Grava never reaches the cache, which leaves exactly one cached row.
  q.Cancela();
  EXPECT_EQ(q.LinhasEmCache().size(), 1u);
  EXPECT_EQ(banco.Valor("select count(*) from SIESTUNI"), "1");
  // The cached row is dropped without ever being sent.
  q.CancelaAtualizacoes();
  EXPECT_TRUE(q.LinhasEmCache().empty());
}

TEST(ConsultaWeb, ExecutaDevolveLinhasAfetadasEAuxiliarTiraBrancosFinais) {
  BancoWebTeste banco;
  banco.Administra("insert into SIESTUNI values ('UN ', 'UNIDADE  ')");
  ConexaoWeb c(banco.Configuracao(), kEstacao);
  ConsultaWeb q(c);
  // Adiciona appends lines to the statement, building the update in two pieces.
  q.Adiciona("update SIESTUNI");
  q.Adiciona("set NOME_UNI=?");
  q.Parametros({Valor::Texto("UNIDADE  ")});
  // The parameter equals the stored "UNIDADE  ", blanks included, so the update changes nothing.
  EXPECT_EQ(q.Executa(), 1u);  // matched, even though nothing changed
  // The setting affects reads made afterwards: the stored "UNIDADE  " is read back as "UNIDADE".
  q.RemoveBrancosFinais(true);
  q.Texto("select * from SIESTUNI");
  q.Abre();
  EXPECT_EQ(q.Campo("nome_uni").ComoTexto(kEstacao), "UNIDADE");
}

// Rows read as the walk reaches them: the same values as a stored read, a
// text longer than any first guess at its size whole, no way back, and the
// connection free again once the walk reached the end.
TEST(ConsultaWeb, LeituraContinuaTrazTudoUmaVez) {
  BancoWebTeste banco;
  // Row 1 holds 70 000 characters, row 2 holds trailing blanks and nulls, and row 3 holds 5 000
  // two-byte Ç characters followed by "fim".
  banco.Administra(
      "create table longos (id int primary key, texto mediumtext, valor decimal(12,4), dia date);"
      "insert into longos values (1, repeat('x', 70000), 1.5, '2025-03-05'), (2, 'curto  ', null, "
      "null),"
      "(3, concat(repeat('Ç', 5000), 'fim'), -2.25, '2024-12-31')");
  ConexaoWeb c(banco.Configuracao(), kEstacao);
  // Reads the whole table the same way with either mode and gives each row as its four fields
  // joined by '|', so the two modes can be compared row for row.
  auto le = [&](bool continua) {
    ConsultaWeb q(c);
    q.LeituraContinua(continua);
    q.RemoveBrancosFinais(true);
    q.Texto("select * from longos order by id");
    q.Abre();
    std::vector<std::string> linhas;
    for (q.Primeiro(); !q.Fim(); q.Proximo()) {
      std::string linha;
      for (const char* campo : {"id", "texto", "valor", "dia"})
        linha += q.Campo(campo).ComoTexto(kEstacao) + "|";
      linhas.push_back(linha);
    }
    if (continua) {
      // Once a continuous walk has ended, no rows are kept and the query cannot return to the
      // first row.
      EXPECT_EQ(q.Quantidade(), 0u);
      EXPECT_THROW(q.Primeiro(), Erro);
    }
    return linhas;
  };
  const auto armazenadas = le(false);
  ASSERT_EQ(armazenadas.size(), 3u);
  // The stored decimal 1.5 in decimal(12,4) is read as "1,5" in the station's form.
  EXPECT_EQ(armazenadas[0], "1|" + std::string(70000, 'x') + "|1,5|05/03/2025|");
  // Trailing blanks are removed, and the null valor and dia read as empty texts.
  EXPECT_EQ(armazenadas[1], "2|curto|||");
  EXPECT_EQ(le(true), armazenadas);
  // The connection that ran the continuous read must accept a new statement once the walk has
  // reached the end.
  EXPECT_EQ(c.Executa("update longos set valor=0 where id=2"), 1u);
}

}  // namespace
}  // namespace kv::sql
