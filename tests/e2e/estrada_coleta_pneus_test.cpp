// The road of a tyre collection, through the real kvsinc binary: a sales-rep
// station exports DAVs that carry tyre fields, the head office of a tyre
// company (TIPOFAT SIFAT049) imports the batch in collection mode, and the
// collections arrive in the shop-floor database as entries and tyres; the
// batch is marked imported only then.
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

using Linhas = std::vector<std::vector<std::string>>;

// Regional format of the shop-floor connection: comma as decimal separator and day-first dates,
// which is why the expected rows below read "1737,25" and "05/03/2026".
const Regiao kEstacao{',', "dd/mm/yyyy", "hh:mm:ss"};

// The tyre fields written into every item of one DAV; prefixoFogo is followed by a running count
// to form each item's fire number.
struct Pneu {
  std::string processo, medida, modelo, desenho, prefixoFogo;
};

// Each test starts with batch 1 already exported by the rep station to the web database, a head
// office set up as a tyre company on the same web database, and a shop floor that holds only the
// two clients.
class EstradaColetaTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The sales-rep station sends DAVs 000101 (three items, no collection
    // invoice) and 000102 (two items, invoice 123).
    vendedor_.CopiaFixture("erp-small");
    // Both data directories name the same web database in BDWEB_PED, so the head office finds the
    // batch the rep exported.
    teste::DefineDadosSis(vendedor_.Caminho(), "BDWEB_PED", web_.Nome());
    PreparaDAVs();
    const auto ini = configVendedor_.Caminho() / "kvgest.ini";
    teste::EscreveIni(ini, "s3nha", "SERVIDOR_DAV=dav\n",
                      teste::SecaoWeb(web_.Configuracao().soquete));
    const auto exportacao =
        teste::ExecutaKvsinc("exporta-pedidos", ini, vendedor_.Caminho(), "s3nha");
    // Any message from the export stops the setup, since every test imports batch 1.
    ASSERT_EQ(exportacao.mensagens, std::vector<std::string>{});
    // Number of orders and export flag concatenated: two orders, exported.
    ASSERT_EQ(web_.Valor("select concat(NO_PEDIDOS, ST_EXPORTADO) from LOTE where COD_LOTE=1"),
              "2S");

    // The head office, and the clients on its shop floor.
    empresa_.CopiaFixture("erp-small");
    teste::DefineDadosSis(empresa_.Caminho(), "BDWEB_PED", web_.Nome());
    teste::DefineDadosSis(empresa_.Caminho(), "TIPOFAT", "SIFAT049");
    teste::AdicionaVendedor(empresa_.Caminho());
    web_.Administra("insert into VENDEDOR (CODIGO_VEN, NOME_VEN) values (1, 'RAIMUNDO')");
    sql::ConexaoChaoFabrica c(chao_.Configuracao(), kEstacao);
    // Clients 39 and 41 are the ones the expected entries carry: DAV 000101 arrives as client 39's
    // entry and 000102 as client 41's.
    c.Executa("insert into clientes (codigo_cli, nome_cli, promot_cli) values (39, 'A', 3)");
    c.Executa("insert into clientes (codigo_cli, nome_cli, promot_cli) values (41, 'B', 4)");
  }

  void PreparaDAVs() {
    xbase::Ambiente a = teste::AmbienteFixture(vendedor_.Caminho());
    xbase::Tabela t(a);
    t.DefineNome("SIPVENDA");
    t.Abre();
    for (t.Primeiro(); !t.Fim(); t.Proximo()) {
      const std::string dav = t.Texto("CODIGO_PVE");
      t.Edita();
      // Every other DAV is marked "S", leaving exactly the two pending for the export.
      t.DefineTexto("ST_SINC", dav == "000101" || dav == "000102" ? "" : "S");
      // Only 000102 gets a collection invoice, which is why client 41's entry has NUMNOTA 123,
      // NFREMESSA N and an entry date, while client 39's has NFREMESSA S and nulls.
      if (dav == "000102") {
        t.DefineTexto("NO_NF_COL", "123");
        t.DefineTexto("DT_NF_COL", "05/03/2026");
      }
      t.Grava();
    }
    t.Fecha();
    t.DefineNome("SIITPVEN");
    t.Abre();
    // The counter runs across both DAVs' items in physical order, so fire numbers go A1, A2, A3,
    // then B4, B5 rather than restarting at 1.
    int n = 0;
    for (t.Primeiro(); !t.Fim(); t.Proximo()) {
      const std::string dav = t.Texto("CODIGO_ITP");
      if (dav != "000101" && dav != "000102") continue;
      const Pneu p = dav == "000101" ? Pneu{"REC", "295", "X1", "LISO", "A"}
                                     : Pneu{"VUL", "215", "X2", "BORR", "B"};
      t.Edita();
      t.DefineTexto("PROC_ITP", p.processo);
      t.DefineTexto("MEDI_ITP", p.medida);
      t.DefineTexto("MODE_ITP", p.modelo);
      t.DefineTexto("DESEN_ITP", p.desenho);
      t.DefineTexto("NOFOGO_ITP", p.prefixoFogo + std::to_string(++n));
      t.Grava();
    }
  }

  // Rewrites the head office's kvgest.ini on each call, with a [PNEUS] section naming
  // `bancoChaoFabrica`, so a test can point it at a missing file; `interrupcao` is handed on to
  // ExecutaKvsinc, as KV_MORRE_EM=point in the kill test.
  teste::ResultadoKvsinc ImportaLote(const std::string& bancoChaoFabrica,
                                     const std::string& interrupcao = "") {
    const auto ini = configEmpresa_.Caminho() / "kvgest.ini";
    teste::EscreveIni(ini, "s3nha", "",
                      teste::SecaoWeb(web_.Configuracao().soquete) +
                          "[PNEUS]\nDB_CHAOFABRICA=" + bancoChaoFabrica + "\nSENHA_CF=masterkey\n");
    return teste::ExecutaKvsinc("importa-lote", ini, empresa_.Caminho(), "s3nha", interrupcao);
  }

  // Rows are read with the same regional format, so numbers and dates compare as text.
  Linhas ChaoFabrica(const std::string& sql) { return chao_.Linhas(sql, kEstacao); }

  teste::BancoWebTeste web_;
  teste::BancoChaoFabricaTeste chao_;
  teste::PastaTemporaria vendedor_, configVendedor_, empresa_, configEmpresa_;
};

TEST_F(EstradaColetaTest, ColetasChegamAoChaoDeFabricaEOLoteFicaImportado) {
  const auto r = ImportaLote(chao_.Caminho());

  EXPECT_EQ(r.mensagens, std::vector<std::string>{});
  // The whole output equals the output with messages removed: nothing was reported.
  EXPECT_EQ(r.saida, r.SaidaSemMensagem());
  EXPECT_EQ(web_.Valor("select ST_IMPORTADO from LOTE where COD_LOTE=1"), "S");
  EXPECT_EQ(ChaoFabrica("select COD_CLI, NUMNOTA, NFREMESSA, VR_NFENT, DATAENTNF, QTDPNEU "
                        "from Op_EntPneu order by COD_CLI"),
            (Linhas{{"39", "", "S", "<nulo>", "<nulo>", "3"},
                    {"41", "123", "N", "1737,25", "05/03/2026", "2"}}));
  // One Op_CadPneu row per item, joined to its entry; order by 2 sorts on NUMPNEU.
  EXPECT_EQ(ChaoFabrica("select e.COD_CLI, p.NUMPNEU, p.COD_PROCESSO, p.COD_FABRICANTE, "
                        "p.COD_MEDIDA, p.COD_MODELO, p.COD_DESENHO from Op_CadPneu p "
                        "join Op_EntPneu e on e.COD_ENTRADA = p.COD_ENTRADA order by 2"),
            (Linhas{{"39", "A1", "REC", "REC", "295", "X1", "LISO"},
                    {"39", "A2", "REC", "REC", "295", "X1", "LISO"},
                    {"39", "A3", "REC", "REC", "295", "X1", "LISO"},
                    {"41", "B4", "VUL", "VUL", "215", "X2", "BORR"},
                    {"41", "B5", "VUL", "VUL", "215", "X2", "BORR"}}));
}

TEST_F(EstradaColetaTest, ChaoDeFabricaInacessivelDeixaOLotePendente) {
  // A database file that does not exist makes the shop floor unreachable.
  const auto r = ImportaLote((empresa_.Caminho() / "nao-existe.fdb").string());

  EXPECT_FALSE(r.mensagens.empty());
  EXPECT_NE(std::find(r.diario.begin(), r.diario.end(), "-------------------- "), r.diario.end());
  // The batch stays pending and no entry was written.
  EXPECT_NE(web_.Valor("select ST_IMPORTADO from LOTE where COD_LOTE=1"), "S");
  EXPECT_EQ(ChaoFabrica("select count(*) from Op_EntPneu"), (Linhas{{"0"}}));
}

// The import dies between the shop-floor commit and the web mark, or just
// before the shop-floor commit: importing the batch again leaves each
// collection on the shop floor once, and marks the batch.
TEST_F(EstradaColetaTest, ImportacaoMortaEntreOsDoisCommitsNaoDuplicaColetas) {
  struct Caso {
    const char* ponto;
    const char* coletasAntes;  // Op_EntPneu rows after the killed run
    bool jaGravadas;           // the retry finds them written
  };
  // "coletas-confirmadas" dies after the shop-floor commit, leaving both entries (2);
  // "coletas-registradas" dies before it, leaving none (0).
  const Caso casos[] = {{"coletas-confirmadas", "2", true}, {"coletas-registradas", "0", false}};
  // The batch's collection record in the head office's lote folder: present after a killed run,
  // removed once an import completes.
  const auto registro = empresa_.Caminho() / "lote" / "Coletas_Lote_00000001.txt";
  for (const Caso& caso : casos) {
    SCOPED_TRACE(caso.ponto);
    // Each case starts from a pending batch and an empty shop floor; tyres point at entries
    // through COD_ENTRADA, so they are deleted first.
    web_.Administra("update LOTE set ST_IMPORTADO=''");
    sql::ConexaoChaoFabrica(chao_.Configuracao(), kEstacao).Executa("delete from Op_CadPneu");
    sql::ConexaoChaoFabrica(chao_.Configuracao(), kEstacao).Executa("delete from Op_EntPneu");

    const auto morta = ImportaLote(chao_.Caminho(), std::string("KV_MORRE_EM=") + caso.ponto);
    EXPECT_TRUE(morta.morto);
    EXPECT_EQ(ChaoFabrica("select count(*) from Op_EntPneu"), (Linhas{{caso.coletasAntes}}));
    // The killed run never reached the web mark.
    EXPECT_EQ(web_.Valor("select ST_IMPORTADO from LOTE where COD_LOTE=1"), "");
    EXPECT_TRUE(std::filesystem::exists(registro));

    const auto r = ImportaLote(chao_.Caminho());
    EXPECT_EQ(r.mensagens, std::vector<std::string>{});
    EXPECT_EQ(web_.Valor("select ST_IMPORTADO from LOTE where COD_LOTE=1"), "S");
    // Whatever the killed run left, the retry ends with one entry per DAV and five tyres.
    EXPECT_EQ(ChaoFabrica("select COD_CLI, QTDPNEU from Op_EntPneu order by COD_CLI"),
              (Linhas{{"39", "3"}, {"41", "2"}}));
    EXPECT_EQ(ChaoFabrica("select count(*) from Op_CadPneu"), (Linhas{{"5"}}));
    // The retry names the collections as already written only when the killed run had committed
    // them.
    const bool linhaJaGravadas =
        std::any_of(r.diario.begin(), r.diario.end(), [](const std::string& l) {
          return l.starts_with("Coletas do Lote:1 já gravadas no Chão de Fabrica");
        });
    EXPECT_EQ(linhaJaGravadas, caso.jaGravadas);
    EXPECT_FALSE(std::filesystem::exists(registro));
  }
}

}  // namespace
}  // namespace kv
