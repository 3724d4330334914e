// The shop-floor connection on embedded Firebird databases: transactions
// kept open by commit and rollback retaining, generator numbers, rows
// inserted and edited in a table, values under the station's formats.
#include <gtest/gtest.h>

#include <chrono>

#include "apoio/bancos_teste.h"
#include "core/erro.h"
#include "stores/sql/consulta_chaofabrica.h"
#include "stores/sql/tabela_chaofabrica.h"

namespace kv::sql {
namespace {

using teste::BancoChaoFabricaTeste;

// The station formats for this file. Decimal-comma text such as "1234,5" and dd/mm/yyyy dates are
// parsed on write and rendered the same way on read.
const Regiao kEstacao{',', "dd/mm/yyyy", "hh:mm:ss"};

// Opens the query and reads the named column of its first row as an integer. The callers pass the
// column name in three casings, so field lookup must ignore case.
std::int64_t Gerador(ConexaoChaoFabrica& c, const std::string& sql, const std::string& coluna) {
  ConsultaChaoFabrica q(c);
  q.Texto(sql);
  q.Abre();
  return q.Campo(coluna).ComoInteiro(kEstacao);
}

// The count is aliased N but read as "n", which again relies on case-insensitive field names.
std::int64_t Conta(ConexaoChaoFabrica& c, const std::string& tabela) {
  ConsultaChaoFabrica q(c);
  q.Texto("select count(*) as N from " + tabela);
  q.Abre();
  return q.Campo("n").ComoInteiro(kEstacao);
}

// Posts one entry row with the same number in COD_ENTRADA and NUMCOLETA.
void InsereEntrada(TabelaChaoFabrica& t, std::int64_t codigo) {
  t.Insere();
  t.Define("COD_ENTRADA", Valor::Inteiro(codigo));
  t.Define("NUMCOLETA", Valor::Inteiro(codigo));
  t.Grava();
}

TEST(ChaoFabrica, ConfirmaEDesfazRetendoComNumerosDosGeradores) {
  BancoChaoFabricaTeste banco;
  ConexaoChaoFabrica c(banco.Configuracao(), kEstacao);
  TabelaChaoFabrica entradas(c, "Op_EntPneu");
  entradas.Abre();
  // GEN_ID(…,1) advances the generator and returns the new value; on a fresh database the first
  // call gives 1.
  const std::string gerador = "select  GEN_ID(GEN_OP_ENTPNEU_ID,1) as CodColeta from rdb$database";

  c.IniciaTransacao();
  const auto a = Gerador(c, gerador, "CodColeta");
  EXPECT_EQ(a, 1);
  InsereEntrada(entradas, a);
  // Commits while keeping a transaction open, as the next check shows.
  c.ConfirmaRetendo();
  EXPECT_TRUE(c.EmTransacao());

  const auto b = Gerador(c, gerador, "CODCOLETA");
  InsereEntrada(entradas, b);
  c.DesfazRetendo();  // b's row goes, b's number stays used
  EXPECT_TRUE(c.EmTransacao());
  const auto d = Gerador(c, gerador, "codcoleta");
  // The generator is not rolled back with the row: d is b + 1, so b's number is never reused.
  EXPECT_EQ(d, b + 1);
  InsereEntrada(entradas, d);
  c.Confirma();
  EXPECT_FALSE(c.EmTransacao());

  // Seen from another connection.
  ConexaoChaoFabrica outra(banco.Configuracao(), kEstacao);
  // Another connection sees only a and d, because b's row was rolled back.
  ConsultaChaoFabrica q(outra);
  q.Texto("select COD_ENTRADA from Op_EntPneu order by 1");
  q.Abre();
  std::vector<std::int64_t> codigos;
  for (; !q.Fim(); q.Proximo()) codigos.push_back(q.Campo("cod_entrada").ComoInteiro(kEstacao));
  EXPECT_EQ(codigos, (std::vector<std::int64_t>{a, d}));
}

TEST(ChaoFabrica, DesconectarOuDesfazerDescartaATransacao) {
  BancoChaoFabricaTeste banco;
  ConexaoChaoFabrica c(banco.Configuracao(), kEstacao);
  TabelaChaoFabrica entradas(c, "Op_EntPneu");
  entradas.Abre();
  c.IniciaTransacao();
  InsereEntrada(entradas, 1);
  // Disconnecting with the transaction open discards row 1.
  c.Desconecta();
  EXPECT_EQ(Conta(c, "Op_EntPneu"), 0);  // reconnects on demand
  c.IniciaTransacao();
  InsereEntrada(entradas, 2);
  c.Desfaz();
  EXPECT_EQ(Conta(c, "Op_EntPneu"), 0);
}

TEST(ChaoFabrica, InsereEditaComValoresDaEstacao) {
  BancoChaoFabricaTeste banco;
  ConexaoChaoFabrica c(banco.Configuracao(), kEstacao);
  // The ? placeholders take the values in order, and the statement runs outside any explicit
  // transaction.
  c.Executa("insert into clientes (codigo_cli, nome_cli, promot_cli) values (?, ?, ?)",
            {Valor::Texto("   42"), Valor::Texto("JOÃO D'ÁVILA \\"), Valor::Inteiro(7)});
  TabelaChaoFabrica t(c, "Op_EntPneu");
  t.Abre();
  c.IniciaTransacao();
  t.Insere();
  t.Define("COD_ENTRADA", Valor::Inteiro(10));
  // The padded text "   42" is read back as 42 and must still join to clientes.codigo_cli below.
  t.Define("cod_cli", Valor::Texto("   42"));
  t.Define("VRUNITCARCA", Valor::Texto("1234,5"));
  t.Define("DATAENTNF", Valor::Texto("05/03/2024"));
  // 10 × 3600000 ms is 10:00, so this value reads back as "01/03/2024 10:00:00".
  t.Define("DTEMISSAO", Valor::DeDataHora(DataHora{Data{2024, 3, 1}, 10 * 3600000LL}));
  // An empty text is stored as empty, not NULL, while VR_NFENT, never set, is NULL.
  t.Define("NUMNOTA", Valor::Texto(""));
  t.Define("NFREMESSA", Valor::Texto("S"));
  t.Define("QTDPNEU", Valor::Inteiro(1));
  t.Grava();
  // Edits the row just posted; after the commit the table's current row must show QTDPNEU 3.
  t.Edita();
  t.Define("QTDPNEU", Valor::Inteiro(3));
  t.Grava();
  c.Confirma();
  EXPECT_EQ(t.Campo("qtdpneu").ComoInteiro(kEstacao), 3);

  ConsultaChaoFabrica q(c);
  q.Texto(
      "select e.*, c.nome_cli, c.promot_cli as CodReprese from Op_EntPneu e "
      "join clientes c on c.codigo_cli = e.cod_cli where e.COD_ENTRADA = ?");
  // The integer key is given as the text "10".
  q.Parametros({Valor::Texto("10")});
  q.Abre();
  ASSERT_FALSE(q.Fim());
  EXPECT_EQ(q.Campo("COD_CLI").ComoInteiro(kEstacao), 42);
  EXPECT_EQ(q.Campo("VRUNITCARCA").ComoTexto(kEstacao), "1234,5");
  EXPECT_EQ(q.Campo("DATAENTNF").ComoTexto(kEstacao), "05/03/2024");
  EXPECT_EQ(q.Campo("DTEMISSAO").ComoTexto(kEstacao), "01/03/2024 10:00:00");
  EXPECT_EQ(q.Campo("NUMNOTA").ComoTexto(kEstacao), "");
  EXPECT_FALSE(q.Campo("NUMNOTA").Nulo());
  EXPECT_TRUE(q.Campo("VR_NFENT").Nulo());
  EXPECT_EQ(q.Campo("NFREMESSA").ComoTexto(kEstacao), "S");
  EXPECT_EQ(q.Campo("QTDPNEU").ComoInteiro(kEstacao), 3);
  EXPECT_EQ(q.Campo("nome_cli").ComoTexto(kEstacao), "JOÃO D'ÁVILA \\");
  EXPECT_EQ(q.Campo("codreprese").ComoInteiro(kEstacao), 7);
  // Exactly one row matches.
  q.Proximo();
  EXPECT_TRUE(q.Fim());
}

TEST(ChaoFabrica, FalhasTrazemAMensagemDoMotor) {
  BancoChaoFabricaTeste banco;
  auto semArquivo = banco.Configuracao();
  // Points at a database file that does not exist; the engine's message must name the path.
  semArquivo.banco = banco.Caminho() + ".nao-existe";
  ConexaoChaoFabrica c1(semArquivo);
  try {
    c1.Conecta();
    ADD_FAILURE() << "conectou a um arquivo inexistente";
  } catch (const Erro& e) {
    EXPECT_EQ(e.Tipo(), TipoErro::Servidor);
    EXPECT_NE(std::string(e.what()).find("nao-existe"), std::string::npos) << e.what();
  }
  EXPECT_FALSE(c1.Conectada());

  // Through a server that is not there: the client's message, at once.
  auto semServidor = banco.Configuracao();
  // Reaches the database through a host/port prefix on a port with no server. The failure must
  // name the host and come within 15 s.
  semServidor.banco =
      "127.0.0.1/" + std::to_string(teste::PortaSemServidor()) + ":" + banco.Caminho();
  ConexaoChaoFabrica c3(semServidor);
  const auto inicio = std::chrono::steady_clock::now();
  try {
    c3.Conecta();
    ADD_FAILURE() << "conectou a um servidor inexistente";
  } catch (const Erro& e) {
    EXPECT_EQ(e.Tipo(), TipoErro::Servidor);
    EXPECT_NE(std::string(e.what()).find("127.0.0.1"), std::string::npos) << e.what();
  }
  EXPECT_LT(std::chrono::steady_clock::now() - inicio, std::chrono::seconds(15));

  ConexaoChaoFabrica c2(banco.Configuracao());
  ConsultaChaoFabrica q(c2);
  q.Texto("select * from OP_NAOEXISTE");
  try {
    q.Abre();
    ADD_FAILURE() << "abriu tabela inexistente";
  } catch (const Erro& e) {
    EXPECT_EQ(e.Tipo(), TipoErro::Servidor);
    EXPECT_NE(std::string(e.what()).find("OP_NAOEXISTE"), std::string::npos) << e.what();
  }
  // A tyre pointing at a missing entry is refused by the database.
  TabelaChaoFabrica pneus(c2, "Op_CadPneu");
  pneus.Abre();
  c2.IniciaTransacao();
  pneus.Insere();
  pneus.Define("COD_PNEU", Valor::Inteiro(1));
  // Entry 99 does not exist, so the database refuses this tyre when it is posted, and the
  // transaction is then rolled back.
  pneus.Define("COD_ENTRADA", Valor::Texto("99"));
  EXPECT_THROW(pneus.Grava(), Erro);
  c2.Desfaz();
}

}  // namespace
}  // namespace kv::sql
