// "kvsinc --executa importa-coletas" as the real program: a tyre company's
// head office (TIPOFAT SIFAT049) writes the batch staged in the fixture's
// SIPEDW / SIIPEDW into its shop-floor database.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "apoio/bancos_teste.h"
#include "apoio/erp_fixture.h"
#include "apoio/executa_kvsinc.h"
#include "apoio/ini_teste.h"
#include "apoio/pasta_temporaria.h"
#include "stores/sql/consulta_chaofabrica.h"

namespace kv {
namespace {

// The region the rows are read back in, so the carcass value prints with a decimal comma, as in
// "11465,66".
const Regiao kEstacao{',', "dd/mm/yyyy", "hh:mm:ss"};

TEST(ImportaColetasKvsinc, GravaOLoteEncenadoNoChaoDeFabrica) {
  teste::PastaTemporaria dados, config;
  dados.CopiaFixture("erp-small");
  teste::BancoWebTeste web;
  teste::BancoChaoFabricaTeste chao;
  // BDWEB_PED names the web database, and TIPOFAT SIFAT049 selects the collections mode that
  // writes to the shop floor.
  teste::DefineDadosSis(dados.Caminho(), "BDWEB_PED", web.Nome());
  teste::DefineDadosSis(dados.Caminho(), "TIPOFAT", "SIFAT049");
  teste::AdicionaVendedor(dados.Caminho());
  {
    sql::ConexaoChaoFabrica c(chao.Configuracao(), kEstacao);
    c.Executa("insert into clientes (codigo_cli, nome_cli, promot_cli) values (2, 'A', 3)");
    c.Executa("insert into clientes (codigo_cli, nome_cli, promot_cli) values (32, 'B', 4)");
    c.Executa("insert into clientes (codigo_cli, nome_cli, promot_cli) values (45, 'C', 5)");
  }  // the engine is embedded: the program must find the file free
  const auto ini = config.Caminho() / "kvgest.ini";
  // [PNEUS] DB_CHAOFABRICA points the program at the test shop-floor database prepared above.
  teste::EscreveIni(ini, "s3nha", "",
                    teste::SecaoWeb(web.Configuracao().soquete) +
                        "[PNEUS]\nDB_CHAOFABRICA=" + chao.Caminho() + "\nSENHA_CF=masterkey\n");

  const auto r = teste::ExecutaKvsinc("importa-coletas", ini, dados.Caminho(), "s3nha");

  EXPECT_EQ(r.mensagens, std::vector<std::string>{});
  EXPECT_EQ(r.saida, r.SaidaSemMensagem());
  // The start-up may journal its own lines first.
  auto diario = r.diario;
  // Drops any start-up lines before the header. If the header is missing, find returns end, the
  // whole journal is erased, and the comparison fails.
  diario.erase(diario.begin(),
               std::find(diario.begin(), diario.end(), "Importando Coletas/Chão de Fabrica:"));
  EXPECT_EQ(diario, (std::vector<std::string>{
                        "Importando Coletas/Chão de Fabrica:",
                        "",
                        "Reg Coleta:1->Col Vendedor:007001",
                        "OS:1 Pneu ->    7",
                        "OS:2 Pneu ->    9",
                        "",
                        "Reg Coleta:2->Col Vendedor:007002",
                        "OS:3 Pneu ->   60",
                        "OS:4 Pneu ->    5",
                        "",
                        "Reg Coleta:3->Col Vendedor:007003",
                        "OS:5 Pneu ->    9",
                        "OS:6 Pneu ->   21",
                        "OS:7 Pneu ->   21",
                    }));

  sql::ConexaoChaoFabrica c(chao.Configuracao(), kEstacao);
  sql::ConsultaChaoFabrica q(c);
  // The left join, grouped per entry, counts the tyre rows actually written, so they can be
  // checked against the declared QTDPNEU.
  q.Texto(
      "select e.COD_ENTRADA, e.COD_CLI, e.COD_REPRE, e.VRUNITCARCA, e.QTDPNEU, "
      "count(p.COD_PNEU) from Op_EntPneu e left join Op_CadPneu p "
      "on p.COD_ENTRADA = e.COD_ENTRADA group by 1, 2, 3, 4, 5 order by 1");
  q.Abre();
  std::vector<std::string> entradas;
  for (; !q.Fim(); q.Proximo()) {
    std::string l;
    // Every column is followed by a space, hence the trailing space in each expected row.
    for (const auto& col : q.Colunas()) l += q.Campo(col.nome).ComoTexto(kEstacao) + " ";
    entradas.push_back(l);
  }
  // For example, "1 2 3 11465,66 2 2 " is entry 1 for client 2 with representative 3 (promot_cli
  // above), with two tyres declared and two found.
  EXPECT_EQ(entradas, (std::vector<std::string>{"1 2 3 11465,66 2 2 ", "2 32 4 9175,34 2 2 ",
                                                "3 45 5 7110,91 3 3 "}));
}

}  // namespace
}  // namespace kv
