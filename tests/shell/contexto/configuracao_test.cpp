/*
 * Checks how LeConfiguracao reads a kvgest.ini for a given user. It covers the defaults when the
 * file is missing, Windows-style leniency in section and key names, the skin lookup by trimmed
 * user name, the seller switch, conversion from ANSI to UTF-8, and the refusal of bad values and
 * overlong lines. Each test writes through the fixture's Escreve into its own temporary folder,
 * always under the same file name, so a later Escreve in one test replaces the earlier content.
 */
#include "shell/contexto/configuracao.h"

#include <gtest/gtest.h>

#include <fstream>

#include "apoio/pasta_temporaria.h"
#include "shell/core/erro.h"

namespace kv {
namespace {

class ConfiguracaoTest : public ::testing::Test {
 protected:
  // Binary mode writes "\r\n" and non-ASCII bytes exactly as given, so the parser sees them
  // unchanged.
  std::filesystem::path Escreve(const std::string& conteudo) {
    const auto arquivo = pasta_.Caminho() / "kvgest.ini";
    std::ofstream(arquivo, std::ios::binary) << conteudo;
    return arquivo;
  }
  teste::PastaTemporaria pasta_;
};

// A missing file is not an error: every field keeps its default, and Vendedor is false because no
// DAV server is set.
TEST_F(ConfiguracaoTest, SemArquivoTodosOsPadroes) {
  const Configuracao c = LeConfiguracao(pasta_.Caminho() / "nao-existe.ini", "JOAO");
  EXPECT_EQ(c.skin, "Office2007Black");
  EXPECT_FALSE(c.Vendedor());
  EXPECT_EQ(c.dbChaoFabrica, "");
  EXPECT_EQ(c.senhaChaoFabrica, "masterkey");
  EXPECT_EQ(c.webServidor, "localhost");
  EXPECT_EQ(c.webPorta, 3306u);
  EXPECT_EQ(c.webTempoLimite, 30u);
  EXPECT_EQ(c.webSoquete, "");
  EXPECT_EQ(c.webSenha, "qm7065xd");
  EXPECT_EQ(c.codePage, CodePage::Cp1252);
  EXPECT_EQ(c.bloqueio, xbase::EsquemaBloqueio::FoxPro);
  EXPECT_EQ(c.senhaAcessoHash, "");
  EXPECT_EQ(c.regiao.formatoData, "dd/mm/yyyy");
  EXPECT_EQ(c.regiao.separadorDecimal, ',');
}

// The file has mixed-case and padded section names, quoted values, an indented key, ';' and '#'
// comment lines, a line with no '=', and PORTA given twice, where 3307 must beat the later 9999.
TEST_F(ConfiguracaoTest, RegrasDoWindows) {
  // Sections and keys in any case, blanks around names and values, quotes,
  // indented keys, comments, junk lines and a repeated key (the first wins).
  const auto arquivo = Escreve(
      "; kvgest\r\n"
      "[ skin ]\r\n"
      "skin_Joao da Silva = Office2007Blue\r\n"
      "[Pneus]\r\n"
      "   db_chaofabrica=  \"/dados/chao fabrica.fdb\"  \r\n"
      "SENHA_CF='segredo'\r\n"
      "isto nao e uma chave\r\n"
      "[WEB]\r\n"
      "Servidor = web.exemplo\r\n"
      "PORTA=3307\r\n"
      "porta=9999\r\n"
      "SOQUETE=/tmp/s.sock\r\n"
      "tempo_limite=45\r\n"
      "# outro comentario\r\n"
      "[geral]\r\n"
      "servidor_dav = http://dav\r\n"
      "CODEPAGE=850\r\n"
      "BLOQUEIO=clipper\r\n"
      "FORMATO_DATA=dd-mm-yyyy\r\n"
      "SEPARADOR_DECIMAL=.\r\n");
  // The padded user name must still match the key "skin_Joao da Silva", so the name is trimmed
  // before the lookup.
  const Configuracao c = LeConfiguracao(arquivo, "  Joao da Silva ");
  EXPECT_EQ(c.skin, "Office2007Blue");
  EXPECT_EQ(c.dbChaoFabrica, "/dados/chao fabrica.fdb");
  EXPECT_EQ(c.senhaChaoFabrica, "segredo");
  EXPECT_EQ(c.webServidor, "web.exemplo");
  EXPECT_EQ(c.webPorta, 3307u);
  EXPECT_EQ(c.webSoquete, "/tmp/s.sock");
  EXPECT_EQ(c.webTempoLimite, 45u);
  EXPECT_TRUE(c.Vendedor());
  EXPECT_EQ(c.servidorDav, "http://dav");
  EXPECT_EQ(c.codePage, CodePage::Cp850);
  EXPECT_EQ(c.bloqueio, xbase::EsquemaBloqueio::Clipper);
  EXPECT_EQ(c.regiao.formatoData, "dd-mm-yyyy");
  EXPECT_EQ(c.regiao.separadorDecimal, '.');
}

// The key is SKIN_ plus the trimmed user, matched without regard to case, so "  maria  " finds
// SKIN_MARIA. An unknown user falls back to the default skin.
TEST_F(ConfiguracaoTest, ChaveDaSkinIgnoraBrancosDoUsuario) {
  const auto arquivo = Escreve("[SKIN]\nSKIN_MARIA=Black\n");
  for (const char* usuario : {"MARIA", " MARIA", "MARIA  ", "  maria  "}) {
    SCOPED_TRACE(usuario);
    EXPECT_EQ(LeConfiguracao(arquivo, usuario).skin, "Black");
  }
  EXPECT_EQ(LeConfiguracao(arquivo, "JOSE").skin, "Office2007Black");
}

// Vendedor is true only when SERVIDOR_DAV has non-blank content; a value of blanks only counts as
// empty.
TEST_F(ConfiguracaoTest, ServidorDavVazioEhEmpresa) {
  EXPECT_FALSE(LeConfiguracao(Escreve("[GERAL]\nSERVIDOR_DAV=\n"), "").Vendedor());
  EXPECT_FALSE(LeConfiguracao(Escreve("[GERAL]\nSERVIDOR_DAV=   \n"), "").Vendedor());
  EXPECT_TRUE(LeConfiguracao(Escreve("[GERAL]\nSERVIDOR_DAV=x\n"), "").Vendedor());
}

// The two single-byte accented characters in the file must come back as the UTF-8 text of the
// expected path.
TEST_F(ConfiguracaoTest, ArquivoAnsiViraUtf8) {
  const auto arquivo = Escreve("[PNEUS]\nDB_CHAOFABRICA=C:\\Produ\xE7\xE3o\\cf.fdb\n");
  EXPECT_EQ(LeConfiguracao(arquivo, "").dbChaoFabrica, "C:\\Produção\\cf.fdb");
}

// Each case holds one bad value. The error must be of type Configuracao and name both the
// offending key and kvgest.ini. PORTA=70000 lies past the highest port, 65535, and TEMPO_LIMITE=0
// shows the timeout must be positive. The separator case looks only for the key, since ";;" is
// more than one character.
TEST_F(ConfiguracaoTest, ValoresInvalidosNomeiamChave) {
  struct Caso {
    const char* ini;
    const char* chave;
  };
  const Caso casos[] = {
      {"[WEB]\nPORTA=abc\n", "PORTA=abc"},
      {"[WEB]\nPORTA=70000\n", "PORTA=70000"},
      {"[WEB]\nTEMPO_LIMITE=0\n", "TEMPO_LIMITE=0"},
      {"[WEB]\nTEMPO_LIMITE=meio\n", "TEMPO_LIMITE=meio"},
      {"[GERAL]\nCODEPAGE=437\n", "CODEPAGE=437"},
      {"[GERAL]\nBLOQUEIO=dbase\n", "BLOQUEIO=dbase"},
      {"[GERAL]\nSEPARADOR_DECIMAL=;;\n", "SEPARADOR_DECIMAL"},
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(c.ini);
    try {
      LeConfiguracao(Escreve(c.ini), "");
      ADD_FAILURE() << "aceitou";
    } catch (const Erro& e) {
      EXPECT_EQ(e.Tipo(), TipoErro::Configuracao);
      EXPECT_NE(std::string(e.what()).find(c.chave), std::string::npos) << e.what();
      EXPECT_NE(std::string(e.what()).find("kvgest.ini"), std::string::npos) << e.what();
    }
  }
}

// A 300-character value makes the read throw rather than come back cut short.
TEST_F(ConfiguracaoTest, LinhaLongaDemaisNaoEhCortadaEmSilencio) {
  const auto arquivo = Escreve("[PNEUS]\nDB_CHAOFABRICA=" + std::string(300, 'x') + "\n");
  EXPECT_THROW(LeConfiguracao(arquivo, ""), Erro);
}

}  // namespace
}  // namespace kv
