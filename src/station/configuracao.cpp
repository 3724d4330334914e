#include "station/configuracao.h"

#include <cstdint>
#include <fstream>
#include <map>
#include <optional>
#include <sstream>
#include <utility>
#include <vector>

#ifdef _WIN32
#include <windows.h>
#endif

#include "core/erro.h"
#include "core/texto.h"

namespace kv {
namespace {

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
    const size_t seguintes = c < 0x80           ? 0
                             : (c >> 5) == 0x6  ? 1
                             : (c >> 4) == 0xE  ? 2
                             : (c >> 3) == 0x1E ? 3
                                                : 4;
    if (seguintes == 4 || i + seguintes >= s.size() + (seguintes == 0)) return false;
    for (size_t k = 1; k <= seguintes; ++k) {
      if ((static_cast<unsigned char>(s[i + k]) & 0xC0) != 0x80) return false;
    }
    i += seguintes + 1;
  }
  return true;
}

using Chave = std::pair<std::string, std::string>;  // section, key (upper case)
using Valores = std::map<Chave, std::string>;

// A value as Windows returns it: blanks around it dropped, then one pair of
// matching quotes around the whole of it.
std::string SemAspas(std::string_view valor) {
  std::string v(SemBrancos(valor));
  if (v.size() >= 2 && (v.front() == '"' || v.front() == '\'') && v.back() == v.front()) {
    v = v.substr(1, v.size() - 2);
  }
  return v;
}

// The lines of the file as Windows' profile functions read them: "[name]"
// opens a section, "key=value" is a key (the value runs to the end of the
// line: a ';' inside it is part of it), anything else is skipped. Names are
// taken without case or surrounding blanks, and the first occurrence of a
// key wins.
Valores LeLinhas(const std::string& conteudo) {
  Valores valores;
  std::string secao;
  bool emSecao = false;
  std::istringstream fluxo(conteudo);
  for (std::string l; std::getline(fluxo, l);) {
    if (!l.empty() && l.back() == '\r') l.pop_back();
    const std::string_view linha = SemBrancos(l);
    if (linha.empty() || linha.front() == ';') continue;
    if (linha.front() == '[') {
      const auto fim = linha.find(']');
      secao =
          Maiusculas(SemBrancos(linha.substr(1, fim == std::string_view::npos ? fim : fim - 1)));
      emSecao = true;
      continue;
    }
    const auto igual = linha.find('=');
    if (!emSecao || igual == std::string_view::npos) continue;
    valores.emplace(Chave{secao, Maiusculas(SemBrancos(linha.substr(0, igual)))},
                    SemAspas(linha.substr(igual + 1)));
  }
  return valores;
}

// UTF-16 text (little- or big-endian, after its byte order mark) as UTF-8.
// Empty when the bytes are not well-formed UTF-16.
std::optional<std::string> Utf16ParaUtf8(std::string_view bytes, bool bigEndian) {
  if (bytes.size() % 2 != 0) return std::nullopt;
  auto unidade = [&](size_t i) -> std::uint32_t {
    const auto a = static_cast<unsigned char>(bytes[i]),
               b = static_cast<unsigned char>(bytes[i + 1]);
    return bigEndian ? (a << 8 | b) : (b << 8 | a);
  };
  std::string out;
  for (size_t i = 0; i < bytes.size(); i += 2) {
    std::uint32_t cp = unidade(i);
    if (cp >= 0xDC00 && cp <= 0xDFFF) return std::nullopt;
    if (cp >= 0xD800 && cp <= 0xDBFF) {
      if (i + 3 >= bytes.size()) return std::nullopt;
      const std::uint32_t baixo = unidade(i + 2);
      if (baixo < 0xDC00 || baixo > 0xDFFF) return std::nullopt;
      cp = 0x10000 + ((cp - 0xD800) << 10) + (baixo - 0xDC00);
      i += 2;
    }
    if (cp < 0x80) {
      out += static_cast<char>(cp);
    } else if (cp < 0x800) {
      out += static_cast<char>(0xC0 | cp >> 6);
      out += static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
      out += static_cast<char>(0xE0 | cp >> 12);
      out += static_cast<char>(0x80 | (cp >> 6 & 0x3F));
      out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
      out += static_cast<char>(0xF0 | cp >> 18);
      out += static_cast<char>(0x80 | (cp >> 12 & 0x3F));
      out += static_cast<char>(0x80 | (cp >> 6 & 0x3F));
      out += static_cast<char>(0x80 | (cp & 0x3F));
    }
  }
  return out;
}

// The file's text in UTF-8. Windows reads a file that starts with a UTF-16
// byte order mark as Unicode and any other as ANSI; a UTF-8 mark is
// dropped. A file with NUL bytes and no mark (UTF-16 saved without one) is
// refused: read as ANSI, every key would silently be missing.
std::string TextoDoArquivo(const std::filesystem::path& arquivo, std::string bytes) {
  const bool le = bytes.starts_with("\xFF\xFE"), be = bytes.starts_with("\xFE\xFF");
  if (le || be) {
    auto texto = Utf16ParaUtf8(std::string_view(bytes).substr(2), be);
    if (!texto) {
      throw Erro(TipoErro::Configuracao, "Não foi possível ler " + arquivo.string() +
                                             ": o texto UTF-16 do arquivo está corrompido");
    }
    return *texto;
  }
  if (bytes.find('\0') != std::string::npos) {
    throw Erro(TipoErro::Configuracao,
               "Não foi possível ler " + arquivo.string() +
                   ": o arquivo parece estar em UTF-16 sem a marca de ordem dos "
                   "bytes (BOM); salve-o como ANSI, UTF-8 ou Unicode");
  }
  if (bytes.starts_with("\xEF\xBB\xBF")) bytes.erase(0, 3);
  if (!Utf8Valido(bytes)) return ParaUtf8(bytes, CodePage::Cp1252);  // an ANSI file
  return bytes;
}

class Leitura {
 public:
  Leitura(const std::filesystem::path& arquivo, Valores valores)
      : arquivo_(arquivo), valores_(std::move(valores)) {}

  std::string Texto(const char* secao, const std::string& chave, std::string padrao) const {
    auto it = valores_.find({secao, Maiusculas(chave)});
    return it == valores_.end() ? padrao : it->second;
  }

  // A whole number from `minimo` to `maximo`; anything else is refused
  // naming the key and what it takes (`esperado`).
  unsigned Numero(const char* secao, const char* chave, const char* padrao, std::int64_t minimo,
                  std::int64_t maximo, const std::string& esperado) const {
    const std::string valor = Texto(secao, chave, padrao);
    try {
      const std::int64_t n = Regiao{}.TextoParaInteiro(valor);
      if (n >= minimo && n <= maximo) return static_cast<unsigned>(n);
    } catch (const Erro&) {
      // not a number: refused below, like one out of range
    }
    Invalido(secao, chave, valor, esperado);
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
  if (!std::filesystem::exists(arquivo, ec)) return {};
  std::ifstream in(arquivo, std::ios::binary);
  if (!in) throw Erro(TipoErro::Configuracao, "Não foi possível ler " + arquivo.string());
  std::string bytes((std::istreambuf_iterator<char>(in)), {});
  if (in.bad()) throw Erro(TipoErro::Configuracao, "Não foi possível ler " + arquivo.string());
  return LeLinhas(TextoDoArquivo(arquivo, std::move(bytes)));
}

// Whether dates written with the station's format read back as the same
// dates: a format missing the day, month or year, or with letters that are
// none of them (the Portuguese "aaaa"), cannot carry a date.
bool FormatoDataUtil(const Regiao& regiao) {
  for (const Data d : {Data{2013, 12, 31}, Data{2001, 2, 3}}) {
    try {
      if (regiao.TextoParaData(regiao.DataParaTexto(d)) != d) return false;
    } catch (const Erro&) {
      return false;
    }
  }
  return true;
}

}  // namespace

Configuracao LeConfiguracao(const std::filesystem::path& arquivo, std::string_view usuario) {
  const Leitura ini(arquivo, LeValores(arquivo));
  Configuracao c;
  c.skin = ini.Texto("SKIN", "SKIN_" + std::string(SemBrancos(usuario)), kSkinPadrao);
  c.servidorDav = ini.Texto("GERAL", "SERVIDOR_DAV", "");
  c.dbChaoFabrica = ini.Texto("PNEUS", "DB_CHAOFABRICA", "");
  c.senhaChaoFabrica = ini.Texto("PNEUS", "SENHA_CF", c.senhaChaoFabrica);
  c.webServidor = ini.Texto("WEB", "SERVIDOR", c.webServidor);
  c.webSoquete = ini.Texto("WEB", "SOQUETE", "");
  c.webSenha = ini.Texto("WEB", "SENHA", c.webSenha);
  c.senhaAcessoHash = ini.Texto("GERAL", "SENHA_ACESSO", "");

  c.webPorta = ini.Numero("WEB", "PORTA", "3306", 1, 65535, "um número de 1 a 65535");
  c.webTempoLimite = ini.Numero("WEB", "TEMPO_LIMITE", "30", 1, 3600, "segundos, de 1 a 3600");
  c.esperaTabelas = ini.Numero("GERAL", "ESPERA_TABELAS", "30", 0, 3600, "segundos, de 0 a 3600");

  const std::string compressao = Maiusculas(ini.Texto("WEB", "COMPRESSAO", "S"));
  if (compressao != "S" && compressao != "N")
    ini.Invalido("WEB", "COMPRESSAO", compressao, "S ou N");
  c.webCompressao = compressao == "S";

  const std::string codepage = ini.Texto("GERAL", "CODEPAGE", "1252");
  try {
    c.codePage = CodePageDeNome(codepage);
  } catch (const Erro&) {
    ini.Invalido("GERAL", "CODEPAGE", codepage, "1252 ou 850");
  }

  const std::string bloqueio = ini.Texto("GERAL", "BLOQUEIO", "FoxPro");
  if (Maiusculas(bloqueio) == "FOXPRO") {
    c.bloqueio = xbase::EsquemaBloqueio::FoxPro;
  } else if (Maiusculas(bloqueio) == "CLIPPER") {
    c.bloqueio = xbase::EsquemaBloqueio::Clipper;
  } else {
    ini.Invalido("GERAL", "BLOQUEIO", bloqueio, "FoxPro ou Clipper");
  }

  c.regiao.formatoData = ini.Texto("GERAL", "FORMATO_DATA", c.regiao.formatoData);
  if (!FormatoDataUtil(c.regiao)) {
    ini.Invalido("GERAL", "FORMATO_DATA", c.regiao.formatoData,
                 "um formato de data com dia, mês e ano, como dd/mm/yyyy");
  }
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
  if (ec) return "kvgest.ini";
  return exe.parent_path() / "kvgest.ini";
#endif
}

}  // namespace kv
