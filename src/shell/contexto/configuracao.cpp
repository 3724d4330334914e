/*
 * Reads kvgest.ini the way Windows reads a profile file and turns it into a Configuracao.
 * LeValores decodes the file as UTF-8, or from code page 1252 when it is not valid UTF-8, trims
 * each line and feeds the lines through LeLinha to the ini parser. The parser's GuardaValor
 * callback stores each value under its upper-cased section and key. LeConfiguracao then reads each
 * setting through Leitura with its default and converts and range-checks it. A bad value throws a
 * Configuracao error naming the file, section, key and value; a missing file yields every default.
 */
#include "shell/contexto/configuracao.h"

#include <ini.h>

#include <cstring>
#include <fstream>
#include <map>
#include <sstream>
#include <utility>
#include <vector>

#ifdef _WIN32
#include <windows.h>
#endif

#include "shell/core/erro.h"
#include "shell/core/texto.h"

namespace kv {
namespace {

// Only ASCII letters are raised; accented letters stay as they are.
std::string Maiusculas(std::string_view s) {
  std::string r(s);
  for (char& c : r) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return r;
}

bool Utf8Valido(std::string_view s) {
  for (size_t i = 0; i < s.size();) {
    const auto c = static_cast<unsigned char>(s[i]);
    // The lead byte tells how many continuation bytes follow; 4 marks a byte that cannot start a
    // character, such as a stray continuation byte or 0xF8 and above.
    const size_t seguintes = c < 0x80           ? 0
                             : (c >> 5) == 0x6  ? 1
                             : (c >> 4) == 0xE  ? 2
                             : (c >> 3) == 0x1E ? 3
                                                : 4;
    // The (seguintes == 0) term lets a one-byte character sit at the last position, while a
    // multi-byte one must end inside the text.
    if (seguintes == 4 || i + seguintes >= s.size() + (seguintes == 0)) return false;
    for (size_t k = 1; k <= seguintes; ++k) {
      // Example: cp1252 "é" is the single byte 0xE9, read as a lead byte expecting two
      // continuation bytes; the next byte fails this test, so the file is taken as ANSI.
      if ((static_cast<unsigned char>(s[i + k]) & 0xC0) != 0x80) return false;
    }
    i += seguintes + 1;
  }
  return true;
}

// The file's lines as the parser gets them. Leading blanks are dropped here:
// Windows reads an indented line as an ordinary key, where the parser would
// take it as the continuation of the previous value.
struct Leitor {
  std::vector<std::string> linhas;
  size_t proxima = 0;
  int linhaLonga = 0;  // first line too long to be taken whole (1-based)
};

char* LeLinha(char* destino, int tamanho, void* fluxo) {
  auto* leitor = static_cast<Leitor*>(fluxo);
  // Returning nullptr tells the parser the stream has ended.
  if (leitor->proxima >= leitor->linhas.size()) return nullptr;
  const std::string& linha = leitor->linhas[leitor->proxima++];
  // The parser strips the trailing line feed; it must fit with it and the NUL.
  if (static_cast<int>(linha.size()) + 2 > tamanho) {
    // proxima was already advanced, so it is this line's 1-based number; only the first long line
    // is recorded.
    if (leitor->linhaLonga == 0) leitor->linhaLonga = static_cast<int>(leitor->proxima);
    destino[0] = '\0';  // read as an empty line
    return destino;
  }
  std::memcpy(destino, linha.data(), linha.size());
  destino[linha.size()] = '\n';
  destino[linha.size() + 1] = '\0';
  return destino;
}

using Chave = std::pair<std::string, std::string>;  // section, key (upper case)
using Valores = std::map<Chave, std::string>;

int GuardaValor(void* usuario, const char* secao, const char* nome, const char* valor) {
  auto* valores = static_cast<Valores*>(usuario);
  std::string v = valor;
  // Only one pair of matching quotes is removed: 'abc' gives abc, while "abc' and a lone " stay as
  // written.
  if (v.size() >= 2 && (v.front() == '"' || v.front() == '\'') && v.back() == v.front()) {
    v = v.substr(1, v.size() - 2);
  }
  // First occurrence wins, as Windows reads it; a continuation line of the
  // parser's multi-line values (same key again) is ignored that way too.
  valores->emplace(Chave{Maiusculas(SemBrancos(secao)), Maiusculas(nome)}, std::move(v));
  // A nonzero return tells the parser to go on.
  return 1;
}

class Leitura {
 public:
  Leitura(const std::filesystem::path& arquivo, Valores valores)
      : arquivo_(arquivo), valores_(std::move(valores)) {}

  // The section is looked up as given, so callers pass it in upper case; only the key is raised
  // here.
  std::string Texto(const char* secao, const std::string& chave, std::string padrao) const {
    auto it = valores_.find({secao, Maiusculas(chave)});
    return it == valores_.end() ? padrao : it->second;
  }

  [[noreturn]] void Invalido(const char* secao, const char* chave, const std::string& valor,
                             const std::string& esperado) const {
    throw Erro(TipoErro::Configuracao, "Configuração inválida em " + arquivo_.string() + ": [" +
                                           secao + "] " + chave + "=" + valor + " (" + esperado +
                                           ")");
  }

 private:
  std::filesystem::path arquivo_;
  Valores valores_;
};

Valores LeValores(const std::filesystem::path& arquivo) {
  std::error_code ec;
  // A file that is absent, or whose presence cannot be checked, gives no values, so every setting
  // takes its default.
  if (!std::filesystem::exists(arquivo, ec)) return {};
  // Binary mode keeps the bytes as they are for the UTF-8 test; carriage returns are dropped line
  // by line below.
  std::ifstream in(arquivo, std::ios::binary);
  if (!in) throw Erro(TipoErro::Configuracao, "Não foi possível ler " + arquivo.string());
  std::string conteudo((std::istreambuf_iterator<char>(in)), {});
  if (!Utf8Valido(conteudo)) conteudo = ParaUtf8(conteudo, CodePage::Cp1252);  // an ANSI file

  Leitor leitor;
  std::istringstream fluxo(conteudo);
  for (std::string l; std::getline(fluxo, l);) {
    if (!l.empty() && l.back() == '\r') l.pop_back();
    leitor.linhas.emplace_back(SemBrancos(l));
  }
  Valores valores;
  // Lines that are neither a section, a key nor a comment are skipped, as
  // Windows skips them; only an unreadable file is an error.
  const int r = ini_parse_stream(&LeLinha, &leitor, &GuardaValor, &valores);
  // A negative result means the parser could not read the stream; a positive one, the number of
  // the first line it could not parse, is ignored.
  if (r < 0) throw Erro(TipoErro::Configuracao, "Não foi possível ler " + arquivo.string());
  if (leitor.linhaLonga > 0) {
    throw Erro(TipoErro::Configuracao, "Linha " + std::to_string(leitor.linhaLonga) + " de " +
                                           arquivo.string() + " é longa demais");
  }
  return valores;
}

}  // namespace

Configuracao LeConfiguracao(const std::filesystem::path& arquivo, std::string_view usuario) {
  const Leitura ini(arquivo, LeValores(arquivo));
  Configuracao c;
  // Example: user " u1 " looks up key SKIN_U1 in section SKIN and falls back to kSkinPadrao.
  c.skin = ini.Texto("SKIN", "SKIN_" + std::string(SemBrancos(usuario)), kSkinPadrao);
  c.servidorDav = ini.Texto("GERAL", "SERVIDOR_DAV", "");
  c.dbChaoFabrica = ini.Texto("PNEUS", "DB_CHAOFABRICA", "");
  // A default taken from c itself keeps the value Configuracao is built with when the key is
  // absent.
  c.senhaChaoFabrica = ini.Texto("PNEUS", "SENHA_CF", c.senhaChaoFabrica);
  c.webServidor = ini.Texto("WEB", "SERVIDOR", c.webServidor);
  c.webSoquete = ini.Texto("WEB", "SOQUETE", "");
  c.webSenha = ini.Texto("WEB", "SENHA", c.webSenha);
  c.senhaAcessoHash = ini.Texto("GERAL", "SENHA_ACESSO", "");

  const std::string porta = ini.Texto("WEB", "PORTA", "3306");
  try {
    // The conversion uses a default Regiao, not the file's formats, which are read further down.
    // Any kv::Erro from it or from the range test reports PORTA as invalid, so "0" and "70000"
    // both fail.
    const std::int64_t p = Regiao{}.TextoParaInteiro(porta);
    if (p < 1 || p > 65535) throw Erro(TipoErro::Conversao, porta);
    c.webPorta = static_cast<unsigned>(p);
  } catch (const Erro&) {
    ini.Invalido("WEB", "PORTA", porta, "um número de 1 a 65535");
  }
  const std::string tempoLimite = ini.Texto("WEB", "TEMPO_LIMITE", "30");
  try {
    const std::int64_t t = Regiao{}.TextoParaInteiro(tempoLimite);
    if (t < 1 || t > 3600) throw Erro(TipoErro::Conversao, tempoLimite);
    c.webTempoLimite = static_cast<unsigned>(t);
  } catch (const Erro&) {
    ini.Invalido("WEB", "TEMPO_LIMITE", tempoLimite, "segundos, de 1 a 3600");
  }

  const std::string codepage = ini.Texto("GERAL", "CODEPAGE", "1252");
  try {
    c.codePage = CodePageDeNome(codepage);
  } catch (const Erro&) {
    ini.Invalido("GERAL", "CODEPAGE", codepage, "1252 ou 850");
  }

  const std::string bloqueio = ini.Texto("GERAL", "BLOQUEIO", "FoxPro");
  // The scheme name is compared case-insensitively, so "clipper" also selects Clipper.
  if (Maiusculas(bloqueio) == "FOXPRO") {
    c.bloqueio = xbase::EsquemaBloqueio::FoxPro;
  } else if (Maiusculas(bloqueio) == "CLIPPER") {
    c.bloqueio = xbase::EsquemaBloqueio::Clipper;
  } else {
    ini.Invalido("GERAL", "BLOQUEIO", bloqueio, "FoxPro ou Clipper");
  }

  c.regiao.formatoData = ini.Texto("GERAL", "FORMATO_DATA", c.regiao.formatoData);
  const std::string separador = ini.Texto("GERAL", "SEPARADOR_DECIMAL", ",");
  if (separador != "," && separador != ".") {
    ini.Invalido("GERAL", "SEPARADOR_DECIMAL", separador, "\",\" ou \".\"");
  }
  c.regiao.separadorDecimal = separador[0];
  return c;
}

std::filesystem::path CaminhoIniPadrao() {
#ifdef _WIN32
  wchar_t buf[MAX_PATH * 4];
  const DWORD n = GetModuleFileNameW(nullptr, buf, static_cast<DWORD>(std::size(buf)));
  return std::filesystem::path(std::wstring(buf, n)).parent_path() / "kvgest.ini";
#else
  std::error_code ec;
  const auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
  // When the executable's path cannot be read, the relative name resolves against the current
  // directory.
  if (ec) return "kvgest.ini";
  return exe.parent_path() / "kvgest.ini";
#endif
}

}  // namespace kv
