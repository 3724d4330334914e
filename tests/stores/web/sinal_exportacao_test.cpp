// The export flag read by the sales-rep imports and written by the head
// office's export, on a real web database.
#include "stores/web/sinal_exportacao.h"

#include <gtest/gtest.h>

#include "apoio/bancos_teste.h"
#include "core/portas.h"
#include "stores/web/esquema_web.h"

namespace kv::web {
namespace {

using teste::BancoWebTeste;

// The exact text the import must show the user while the head office is exporting.
const std::string kExportando = "A Empresa esta exportando as informações\r\rTente mais tarde";

class SinalExportacao : public ::testing::Test {
 protected:
  void SetUp() override { CriaTabelasWeb(c, interacao); }
  BancoWebTeste banco;
  sql::ConexaoWeb c{banco.Configuracao()};
  PortaGravadora porta;
  RelogioFixo relogio{DataHora{Data{2025, 1, 2}, 0}};
  // Members are built in declaration order and this one is built from porta and relogio, so it
  // must stay declared after them.
  Interacao interacao{porta, relogio};
};

TEST_F(SinalExportacao, LeituraDoSinal) {
  struct Caso {
    const char* preparo;
    bool pode;
    bool mensagem;
  };
  // Only an uppercase 'S' blocks the import; 'N', NULL, a lowercase 's' and a missing STATUS row
  // all let it go ahead.
  for (const Caso& caso : {Caso{"update STATUS set EXPORTANDO='S'", false, true},
                           Caso{"update STATUS set EXPORTANDO='N'", true, false},
                           Caso{"update STATUS set EXPORTANDO=NULL", true, false},
                           Caso{"update STATUS set EXPORTANDO='s'", true, false},
                           Caso{"delete from STATUS", true, false}}) {
    banco.Administra(caso.preparo);
    // The port keeps what it received across iterations, so without clearing it the message of the
    // first case would show up in the later ones.
    porta.mensagens.clear();
    porta.mensagensErro.clear();
    EXPECT_EQ(ChecaStatusImportaTabela(c, interacao), caso.pode) << caso.preparo;
    EXPECT_EQ(porta.mensagens,
              caso.mensagem ? std::vector<std::string>{kExportando} : std::vector<std::string>{})
        << caso.preparo;
    // Whatever goes to the user also goes to the error messages: both stay empty or both hold
    // kExportando.
    EXPECT_EQ(porta.mensagensErro, porta.mensagens) << caso.preparo;
  }
  // Reading the flag writes nothing to the log in any of these cases.
  EXPECT_TRUE(porta.linhas.empty());
}

TEST_F(SinalExportacao, ErroVaiAoDiarioSemMensagemEImpedeAImportacao) {
  // With the table gone the read fails; the database's own error text goes to the log, not to the
  // user, and the import is refused.
  banco.Administra("drop table STATUS");
  EXPECT_FALSE(ChecaStatusImportaTabela(c, interacao));
  EXPECT_TRUE(porta.mensagens.empty());
  EXPECT_EQ(porta.linhas,
            (std::vector<std::string>{"Table '" + banco.Nome() + ".STATUS' doesn't exist"}));
}

TEST_F(SinalExportacao, LevantaEBaixaSemLerAntes) {
  // False here means the row was already there; when the row is missing the call returns true (see
  // below).
  EXPECT_FALSE(LevantaSinalExportacao(c));
  EXPECT_EQ(banco.Valor("select EXPORTANDO from STATUS where CODIGO='1'"), "S");
  EXPECT_FALSE(ChecaStatusImportaTabela(c, interacao));
  EXPECT_FALSE(LevantaSinalExportacao(c));  // raising twice is harmless
  BaixaSinalExportacao(c);
  EXPECT_EQ(banco.Valor("select EXPORTANDO from STATUS where CODIGO='1'"), "N");
  EXPECT_TRUE(ChecaStatusImportaTabela(c, interacao));

  // Without the row raising puts it back, so the flag holds the stations.
  banco.Administra("delete from STATUS");
  EXPECT_TRUE(LevantaSinalExportacao(c));
  EXPECT_EQ(banco.Valor("select count(*) from STATUS"), "1");
  EXPECT_FALSE(ChecaStatusImportaTabela(c, interacao));
  BaixaSinalExportacao(c);
  EXPECT_TRUE(ChecaStatusImportaTabela(c, interacao));
}

}  // namespace
}  // namespace kv::web
