/*
 * Checks how LeConfiguracao reads a kvgest.ini: defaults, Windows-style leniency in names, the
 * skin lookup by trimmed user, compression and table-wait settings, date formats that are accepted
 * or refused, ';' and '#' kept inside values, values of any length, and UTF-16 or UTF-8 byte order
 * marks. Each test writes raw bytes through the fixture's Escreve into a fresh temporary folder.
 * Bad values must raise an Erro of type Configuracao naming both the key and the file.
 */
#include "station/configuracao.h"

#include <gtest/gtest.h>

#include <fstream>

#include "apoio/pasta_temporaria.h"
#include "core/erro.h"

namespace kv {
namespace {

class ConfiguracaoTest : public ::testing::Test {
 protected:
  // Binary mode keeps "\r\n", byte order marks and UTF-16 bytes exactly as given.
  std::filesystem::path Escreve(const std::string& conteudo) {
    const auto arquivo = pasta_.Caminho() / "kvgest.ini";
    std::ofstream(arquivo, std::ios::binary) << conteudo;
    return arquivo;
  }
  teste::PastaTemporaria pasta_;
};

// With no file, compression is on and the table wait is 30, along with the other defaults.
TEST_F(ConfiguracaoTest, SemArquivoTodosOsPadroes) {
  const Configuracao c = LeConfiguracao(pasta_.Caminho() / "nao-existe.ini", "JOAO");
  EXPECT_EQ(c.skin, "Office2007Black");
  EXPECT_FALSE(c.Vendedor());
  EXPECT_EQ(c.dbChaoFabrica, "");
  EXPECT_EQ(c.senhaChaoFabrica, "masterkey");
  EXPECT_EQ(c.webServidor, "localhost");
  EXPECT_EQ(c.webPorta, 3306u);
  EXPECT_EQ(c.webTempoLimite, 30u);
  EXPECT_TRUE(c.webCompressao);
  EXPECT_EQ(c.esperaTabelas, 30u);
  EXPECT_EQ(c.webSoquete, "");
  EXPECT_EQ(c.webSenha, "qm7065xd");
  EXPECT_EQ(c.codePage, CodePage::Cp1252);
  EXPECT_EQ(c.bloqueio, xbase::EsquemaBloqueio::FoxPro);
  EXPECT_EQ(c.senhaAcessoHash, "");
  EXPECT_EQ(c.regiao.formatoData, "dd/mm/yyyy");
  EXPECT_EQ(c.regiao.separadorDecimal, ',');
}

// Besides the case and padding rules and the first PORTA beating the second, "n" must turn
// compression off and Espera_Tabelas=0 must be accepted. Zero is allowed here, unlike
// TEMPO_LIMITE.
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
      "compressao=n\r\n"
      "# outro comentario\r\n"
      "[geral]\r\n"
      "servidor_dav = http://dav\r\n"
      "Espera_Tabelas=0\r\n"
      "CODEPAGE=850\r\n"
      "BLOQUEIO=clipper\r\n"
      "FORMATO_DATA=dd-mm-yyyy\r\n"
      "SEPARADOR_DECIMAL=.\r\n");
  // The padded user name must match "skin_Joao da Silva" after trimming.
  const Configuracao c = LeConfiguracao(arquivo, "  Joao da Silva ");
  EXPECT_EQ(c.skin, "Office2007Blue");
  EXPECT_EQ(c.dbChaoFabrica, "/dados/chao fabrica.fdb");
  EXPECT_EQ(c.senhaChaoFabrica, "segredo");
  EXPECT_EQ(c.webServidor, "web.exemplo");
  EXPECT_EQ(c.webPorta, 3307u);
  EXPECT_EQ(c.webSoquete, "/tmp/s.sock");
  EXPECT_EQ(c.webTempoLimite, 45u);
  EXPECT_EQ(c.esperaTabelas, 0u);
  EXPECT_FALSE(c.webCompressao);
  EXPECT_TRUE(c.Vendedor());
  EXPECT_EQ(c.servidorDav, "http://dav");
  EXPECT_EQ(c.codePage, CodePage::Cp850);
  EXPECT_EQ(c.bloqueio, xbase::EsquemaBloqueio::Clipper);
  EXPECT_EQ(c.regiao.formatoData, "dd-mm-yyyy");
  EXPECT_EQ(c.regiao.separadorDecimal, '.');
}

// "  maria  " finds SKIN_MARIA, so the user is trimmed and matched without regard to case. JOSE
// has no key and gets the default skin.
TEST_F(ConfiguracaoTest, ChaveDaSkinIgnoraBrancosDoUsuario) {
  const auto arquivo = Escreve("[SKIN]\nSKIN_MARIA=Black\n");
  for (const char* usuario : {"MARIA", " MARIA", "MARIA  ", "  maria  "}) {
    SCOPED_TRACE(usuario);
    EXPECT_EQ(LeConfiguracao(arquivo, usuario).skin, "Black");
  }
  EXPECT_EQ(LeConfiguracao(arquivo, "JOSE").skin, "Office2007Black");
}

// A SERVIDOR_DAV of blanks only counts as empty, so it leaves Vendedor false.
TEST_F(ConfiguracaoTest, ServidorDavVazioEhEmpresa) {
  EXPECT_FALSE(LeConfiguracao(Escreve("[GERAL]\nSERVIDOR_DAV=\n"), "").Vendedor());
  EXPECT_FALSE(LeConfiguracao(Escreve("[GERAL]\nSERVIDOR_DAV=   \n"), "").Vendedor());
  EXPECT_TRUE(LeConfiguracao(Escreve("[GERAL]\nSERVIDOR_DAV=x\n"), "").Vendedor());
}

// The two single-byte accented characters must come back as the UTF-8 text of the expected path.
TEST_F(ConfiguracaoTest, ArquivoAnsiViraUtf8) {
  const auto arquivo = Escreve("[PNEUS]\nDB_CHAOFABRICA=C:\\Produ\xE7\xE3o\\cf.fdb\n");
  EXPECT_EQ(LeConfiguracao(arquivo, "").dbChaoFabrica, "C:\\Produção\\cf.fdb");
}

// ESPERA_TABELAS refuses -1 and 3601, while 0 is accepted elsewhere. The COMPRESSAO case expects
// "TALVEZ" in capitals, so the message shows that value upper-cased. A date format must hold day,
// month and a yyyy or yy year: "aaaa" is no year, and an empty value is refused as well.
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
      {"[GERAL]\nESPERA_TABELAS=-1\n", "ESPERA_TABELAS=-1"},
      {"[WEB]\nCOMPRESSAO=talvez\n", "COMPRESSAO=TALVEZ"},
      {"[GERAL]\nESPERA_TABELAS=3601\n", "ESPERA_TABELAS=3601"},
      {"[GERAL]\nCODEPAGE=437\n", "CODEPAGE=437"},
      {"[GERAL]\nBLOQUEIO=dbase\n", "BLOQUEIO=dbase"},
      {"[GERAL]\nSEPARADOR_DECIMAL=;;\n", "SEPARADOR_DECIMAL"},
      // Date formats that cannot carry a date.
      {"[GERAL]\nFORMATO_DATA=dd/mm/aaaa\n", "FORMATO_DATA=dd/mm/aaaa"},
      {"[GERAL]\nFORMATO_DATA=mm/yyyy\n", "FORMATO_DATA=mm/yyyy"},
      {"[GERAL]\nFORMATO_DATA=dd/mm\n", "FORMATO_DATA=dd/mm"},
      {"[GERAL]\nFORMATO_DATA=\n", "FORMATO_DATA="},
  };
  // Reaching ADD_FAILURE means the bad value was accepted. Any other exception type escapes the
  // catch and fails the test.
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

// Accepted formats may use any separator or none, and one-letter day and month or a yy year. Each
// one is stored exactly as written.
TEST_F(ConfiguracaoTest, FormatosDeDataQueServem) {
  for (const char* formato : {"dd/mm/yyyy", "d/m/yy", "yyyy-mm-dd", "mm.dd.yyyy", "yyyymmdd"}) {
    SCOPED_TRACE(formato);
    EXPECT_EQ(LeConfiguracao(Escreve(std::string("[GERAL]\nFORMATO_DATA=") + formato + "\n"), "")
                  .regiao.formatoData,
              formato);
  }
}

// A 3000-character value comes back whole, so no line length limit cuts it.
TEST_F(ConfiguracaoTest, LinhaLongaLidaInteira) {
  const std::string longo(3000, 'x');
  EXPECT_EQ(LeConfiguracao(Escreve("[PNEUS]\nDB_CHAOFABRICA=" + longo + "\n"), "").dbChaoFabrica,
            longo);
}

// As Windows' profile functions read a value: to the end of its line, a ';'
// or '#' in it included; only a whole line starting with ';' is a comment.
TEST_F(ConfiguracaoTest, PontoEVirgulaNoValorFazParteDele) {
  // The line starting with ';' is skipped, so webServidor keeps its default. The quotes around
  // "x;y" and the blank after them are removed, while ';' and '#' inside values stay.
  const auto arquivo = Escreve(
      "[WEB]\n"
      "SENHA=ab;cd ; ef\n"
      ";SERVIDOR=comentado\n"
      "[PNEUS]\n"
      "SENHA_CF=\"x;y\" \n"
      "DB_CHAOFABRICA=srv:/dados/cf.fdb #nao e comentario\n");
  const Configuracao c = LeConfiguracao(arquivo, "");
  EXPECT_EQ(c.webSenha, "ab;cd ; ef");
  EXPECT_EQ(c.webServidor, "localhost");
  EXPECT_EQ(c.senhaChaoFabrica, "x;y");
  EXPECT_EQ(c.dbChaoFabrica, "srv:/dados/cf.fdb #nao e comentario");
}

// Notepad's "Unicode" (UTF-16 with its byte order mark) is read as Windows
// reads it; UTF-16 without the mark is refused, saying so.
TEST_F(ConfiguracaoTest, ArquivoUtf16) {
  // The DAV value holds a ';' and a non-ASCII character, so the UTF-16 path is tested on both the
  // value rules and the character conversion.
  const std::string texto = "[GERAL]\r\nSERVIDOR_DAV=Produção;1\r\n[WEB]\r\nPORTA=3310\r\n";
  // Builds UTF-16 code units from this UTF-8 text by decoding one- and two-byte sequences only.
  // For example, ç is C3 A7, which gives ((0xC3 & 0x1F) << 6) | (0xA7 & 0x3F) = 0xC0 | 0x27 =
  // 0xE7.
  auto utf16 = [&](bool bigEndian, bool marca) {
    std::u16string u;
    for (size_t i = 0; i < texto.size();) {
      // The text is Latin-1 range UTF-8 here: one or two bytes per character.
      const auto c = static_cast<unsigned char>(texto[i]);
      if (c < 0x80) {
        u += static_cast<char16_t>(c);
        i += 1;
      } else {
        u += static_cast<char16_t>(((c & 0x1F) << 6) |
                                   (static_cast<unsigned char>(texto[i + 1]) & 0x3F));
        i += 2;
      }
    }
    // FF FE is the little-endian byte order mark and FE FF the big-endian one. Without a mark,
    // only the code units are written.
    std::string bytes = marca ? (bigEndian ? "\xFE\xFF" : "\xFF\xFE") : "";
    for (char16_t ch : u) {
      // Each unit is split into its high and low byte, and the two are written in the chosen byte
      // order.
      const char alto = static_cast<char>(ch >> 8), baixo = static_cast<char>(ch & 0xFF);
      bytes += bigEndian ? std::string{alto, baixo} : std::string{baixo, alto};
    }
    return bytes;
  };
  // Both byte orders must decode when the mark is present.
  for (const bool bigEndian : {false, true}) {
    SCOPED_TRACE(bigEndian);
    const Configuracao c = LeConfiguracao(Escreve(utf16(bigEndian, true)), "");
    EXPECT_EQ(c.servidorDav, "Produção;1");
    EXPECT_EQ(c.webPorta, 3310u);
  }
  // Little-endian text without a mark must be refused, with a message naming UTF-16 and the file.
  try {
    LeConfiguracao(Escreve(utf16(false, false)), "");
    ADD_FAILURE() << "aceitou";
  } catch (const Erro& e) {
    EXPECT_EQ(e.Tipo(), TipoErro::Configuracao);
    EXPECT_NE(std::string(e.what()).find("UTF-16"), std::string::npos) << e.what();
    EXPECT_NE(std::string(e.what()).find("kvgest.ini"), std::string::npos) << e.what();
  }
  // A UTF-8 mark is not part of the first line.
  EXPECT_EQ(LeConfiguracao(Escreve("\xEF\xBB\xBF[WEB]\nPORTA=3311\n"), "").webPorta, 3311u);
}

}  // namespace
}  // namespace kv
