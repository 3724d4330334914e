// The real kvsinc at a tyre company's head office where the Firebird client
// library cannot be loaded (KV_FBCLIENT names a file that is not there): with
// a shop-floor database set, the start-up ends with one message saying what
// to install; without one, the program never needs the library.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "apoio/bancos_teste.h"
#include "apoio/erp_fixture.h"
#include "apoio/executa_kvsinc.h"
#include "apoio/ini_teste.h"
#include "apoio/pasta_temporaria.h"

namespace kv {
namespace {

const std::string kSemCliente = "/nao/existe/libfbclient.so.2";

class SemClienteFirebird : public ::testing::Test {
 protected:
  SemClienteFirebird() {
    dados_.CopiaFixture("erp-small");
    teste::DefineDadosSis(dados_.Caminho(), "BDWEB_PED", web_.Nome());
    teste::DefineDadosSis(dados_.Caminho(), "TIPOFAT", "SIFAT049");
    teste::AdicionaVendedor(dados_.Caminho());
  }

  // kvsinc --executa `rotina` with `pneus` (a [PNEUS] section or nothing)
  // in its kvgest.ini.
  teste::ResultadoKvsinc Executa(const std::string& rotina, const std::string& pneus) {
    const auto ini = config_.Caminho() / "kvgest.ini";
    teste::EscreveIni(ini, "s3nha", "", teste::SecaoWeb(web_.Configuracao().soquete) + pneus);
    return teste::ExecutaKvsinc(rotina, ini, dados_.Caminho(), "s3nha",
                                "KV_FBCLIENT=" + kSemCliente);
  }

  teste::PastaTemporaria dados_, config_;
  teste::BancoWebTeste web_;
};

TEST_F(SemClienteFirebird, ComChaoDeFabricaAPartidaDizOQueInstalar) {
  teste::BancoChaoFabricaTeste chao;
  const auto r = Executa("importa-coletas", "[PNEUS]\nDB_CHAOFABRICA=" + chao.Caminho() + "\n");

  EXPECT_EQ(r.saida, 2);
  ASSERT_EQ(r.mensagens.size(), 1u) << ::testing::PrintToString(r.mensagens);
  const std::string& m = r.mensagens[0];
  const std::string inicio =
      "MENSAGEM: Não foi possível carregar a biblioteca cliente do Firebird \"" + kSemCliente +
      "\" (";
  const std::string fim =
      "). Instale o cliente do Firebird 3 (libfbclient.so.2, pacote libfbclient2) para usar o "
      "banco "
      "do chão de fábrica.";
  EXPECT_EQ(m.substr(0, inicio.size()), inicio) << m;
  ASSERT_GT(m.size(), fim.size()) << m;
  EXPECT_EQ(m.substr(m.size() - fim.size()), fim) << m;
  EXPECT_EQ(std::find(r.diario.begin(), r.diario.end(), "Importando Coletas/Chão de Fabrica:"),
            r.diario.end());
  EXPECT_EQ(chao.Linhas("select count(*) from Op_EntPneu", Regiao{}),
            (std::vector<std::vector<std::string>>{{"0"}}));
}

TEST_F(SemClienteFirebird, SemChaoDeFabricaTudoFunciona) {
  const auto r = Executa("consulta-lotes", "");

  EXPECT_EQ(r.mensagens, std::vector<std::string>{});
  EXPECT_EQ(r.saida, r.SaidaSemMensagem());
  EXPECT_NE(std::find(r.diario.begin(), r.diario.end(), "Não ha Lotes para importar"),
            r.diario.end())
      << ::testing::PrintToString(r.diario);
}

}  // namespace
}  // namespace kv
