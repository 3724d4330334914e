// The station's settings: kvgest.ini beside the program (or --ini), read as
// Windows reads INI files: names without case, blanks around names and values
// dropped, a value runs to the end of its line (';' too) and loses one pair of
// matching quotes, the first occurrence of a key wins; ANSI, UTF-8 and UTF-16
// with its byte order mark. A missing file gives every default. The file is
// only read, never written.
//
// Secrets are settings here: the web and shop-floor passwords default to the
// values the ERP's installations use today, and the launch password is
// checked against a salted hash (senha_acesso.h).
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include "core/codepage.h"
#include "core/valor.h"
#include "stores/xbase/ambiente.h"

namespace kv {

inline constexpr const char* kSkinPadrao = "Office2007Black";

struct Configuracao {
  // [SKIN] SKIN_<user name without surrounding blanks>
  std::string skin = kSkinPadrao;
  // [GERAL] SERVIDOR_DAV: not empty = Vendedor station.
  std::string servidorDav;
  // [PNEUS] DB_CHAOFABRICA and SENHA_CF: the shop-floor database.
  std::string dbChaoFabrica;
  std::string senhaChaoFabrica = "masterkey";
  // [WEB] SERVIDOR, PORTA, SOQUETE, SENHA: the web server. A socket, when
  // set, is used instead of host and port.
  std::string webServidor = "localhost";
  unsigned webPorta = 3306;
  std::string webSoquete;
  std::string webSenha = "qm7065xd";
  // [WEB] TEMPO_LIMITE: seconds a statement (and, up to its own 10, a
  // connect) may wait on a silent server.
  unsigned webTempoLimite = 30;
  // [WEB] COMPRESSAO: S (compressed protocol) or N.
  bool webCompressao = true;
  // [GERAL] ESPERA_TABELAS: seconds a run waits for another program (an
  // open window of this station, the ERP) to let go of a table it must
  // hold alone, before it gives up and says so.
  unsigned esperaTabelas = 30;
  // [GERAL] CODEPAGE of the ERP's text fields (1252 or 850).
  CodePage codePage = CodePage::Cp1252;
  // [GERAL] BLOQUEIO: lock offsets of the ERP's programs (FoxPro or Clipper).
  xbase::EsquemaBloqueio bloqueio = xbase::EsquemaBloqueio::FoxPro;
  // [GERAL] SENHA_ACESSO: salted hash of the launch password; empty = none.
  std::string senhaAcessoHash;
  // [GERAL] FORMATO_DATA and SEPARADOR_DECIMAL: the station's formats.
  Regiao regiao;

  bool Vendedor() const { return !servidorDav.empty(); }
};

// Reads `arquivo` for the ERP user `usuario`. A missing file gives the
// defaults. Throws kv::Erro (Configuracao) for a file that cannot be read
// (UTF-16 without its mark: says so), or a value that makes no sense (port,
// code page, lock scheme, a date format that cannot carry a date), naming
// the file, section and key.
Configuracao LeConfiguracao(const std::filesystem::path& arquivo, std::string_view usuario);

// kvgest.ini in the folder of the running executable.
std::filesystem::path CaminhoIniPadrao();

}  // namespace kv
