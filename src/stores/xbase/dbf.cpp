/*
 * Reads and writes the bytes of dBase, FoxPro and Visual FoxPro table files. Cabecalho::Interpreta
 * checks the header and field descriptors and builds an Estrutura giving each field's type, width
 * and offset in the record, where byte 0 is the delete flag. It also records which bit of the
 * _NullFlags field marks each nullable field. Le, VistaBruta and ProblemaConteudo read a field
 * from a record buffer. Grava, GravaBytes and EscreveBytes write one, refusing values that do not
 * fit with errors that name the table, field and record. Monta builds a new header, and
 * GravaContagem updates the record count and the last-update date.
 */
#include "stores/xbase/dbf.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstring>
#include <limits>

#include "core/erro.h"
#include "core/texto.h"

namespace kv::xbase::dbf {
namespace {

// Little-endian, the byte order of DBF header integers and binary fields.
std::uint16_t Le16(const std::uint8_t* p) { return static_cast<std::uint16_t>(p[0] | (p[1] << 8)); }
std::uint32_t Le32(const std::uint8_t* p) {
  return static_cast<std::uint32_t>(p[0]) | (static_cast<std::uint32_t>(p[1]) << 8) |
         (static_cast<std::uint32_t>(p[2]) << 16) | (static_cast<std::uint32_t>(p[3]) << 24);
}
// Low 32-bit half first, then the high half shifted up.
std::uint64_t Le64(const std::uint8_t* p) {
  return static_cast<std::uint64_t>(Le32(p)) | (static_cast<std::uint64_t>(Le32(p + 4)) << 32);
}
// Keeps only the low 16 bits of v.
void Grava16(std::uint8_t* p, std::uint32_t v) {
  p[0] = static_cast<std::uint8_t>(v);
  p[1] = static_cast<std::uint8_t>(v >> 8);
}
void Grava32(std::uint8_t* p, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<std::uint8_t>(v >> (8 * i));
}
void Grava64(std::uint8_t* p, std::uint64_t v) {
  for (int i = 0; i < 8; ++i) p[i] = static_cast<std::uint8_t>(v >> (8 * i));
}

// Every structural problem becomes a kv::Erro of type Corrupcao that names the file.
[[noreturn]] void Corrompido(const std::string& arquivo, const std::string& detalhe) {
  throw Erro(TipoErro::Corrupcao, "Tabela " + arquivo + " danificada: " + detalhe);
}

// Used when there are too few bytes even for the fixed 32-byte part.
[[noreturn]] void CabecalhoFixoIncompleto(const std::string& arquivo, std::size_t tamanho) {
  Corrompido(arquivo, "o arquivo termina dentro do cabeçalho: tem " + std::to_string(tamanho) +
                          " bytes de " + std::to_string(kTamanhoCabecalhoFixo));
}

// For example, "VALOR (N 12,2)" for a numeric field of width 12 with 2 decimals; the decimals are
// left out when zero.
std::string DescreveCampo(const Campo& c) {
  std::string s = c.nome + " (" + std::string(1, c.tipo) + " " + std::to_string(c.tamanho);
  if (c.decimais != 0) s += "," + std::to_string(c.decimais);
  return s + ")";
}

// Locates a value for error messages by field, table and record number.
std::string Onde(const Campo& c, const Contexto& ctx) {
  return "no campo " + DescreveCampo(c) + " da tabela " + std::string(ctx.tabela) + ", registro " +
         std::to_string(ctx.recno);
}

// A value refused with its field and record already named, so that the
// writer's catch-all for conversion errors does not name them twice.
class ValorRecusado : public Erro {
 public:
  // Still of type Conversao; Grava rethrows it unchanged, while other conversion errors get the
  // location appended.
  ValorRecusado(const std::string& mensagem,
                std::source_location onde = std::source_location::current())
      : Erro(TipoErro::Conversao, mensagem, onde) {}
};

[[noreturn]] void ValorNaoCabe(const Campo& c, const Contexto& ctx, const std::string& valor) {
  throw ValorRecusado("O valor " + valor + " não cabe " + Onde(c, ctx));
}

[[noreturn]] void TipoNaoAceito(const Campo& c, const Contexto& ctx, const std::string& valor) {
  throw ValorRecusado("O valor '" + valor + "' não pode ser gravado " + Onde(c, ctx));
}

// std::strchr also finds the string's terminating NUL, so '\0' is excluded explicitly.
bool TipoConhecido(char t) { return std::strchr("CNFDLIYTBMGP0", t) != nullptr && t != '\0'; }

// Fixed-size types and their width.
int TamanhoFixo(char t) {
  // 0 means the width comes from the descriptor (C, N, F and memo fields).
  switch (t) {
    case 'D':
      return 8;
    case 'L':
      return 1;
    case 'I':
      return 4;
    case 'Y':
    case 'T':
    case 'B':
      return 8;
    default:
      return 0;
  }
}

// Field types whose bytes point into a memo file.
bool Memo(char t) { return t == 'M' || t == 'G' || t == 'P'; }

// Binary fields are zero-filled when blank; the others take blanks.
bool Binario(const Campo& c) {
  // A memo field of width 4 holds a binary block number; one of width 10 holds digits and takes
  // blanks.
  return c.tipo == 'I' || c.tipo == 'Y' || c.tipo == 'T' || c.tipo == 'B' || c.tipo == '0' ||
         (Memo(c.tipo) && c.tamanho == 4);
}

// The field's bytes inside the record, with no trimming.
std::string_view Bytes(const Campo& c, const std::uint8_t* registro) {
  return {reinterpret_cast<const char*>(registro + c.deslocamento), c.tamanho};
}

// An empty view also counts as blank.
bool Branco(std::string_view s) { return s.find_first_not_of(' ') == std::string_view::npos; }

// Example: v = -12345 and decimais = 4 give m = 12345, then "1.2345", then "-1.2345". For v = 5
// the digits are padded to "00005", giving "0.0005". The -(v+1)+1 form takes the magnitude of the
// most negative int64 without overflow.
std::string Decimal64(std::int64_t v, int decimais) {
  // v / 10^decimais written exactly
  const bool negativo = v < 0;
  std::uint64_t m =
      negativo ? static_cast<std::uint64_t>(-(v + 1)) + 1 : static_cast<std::uint64_t>(v);
  std::string d = std::to_string(m);
  const auto casas = static_cast<size_t>(std::max(decimais, 0));
  if (casas > 0) {
    if (d.size() <= casas) d = std::string(casas + 1 - d.size(), '0') + d;
    d = d.substr(0, d.size() - casas) + "." + d.substr(d.size() - casas);
  }
  return negativo ? "-" + d : d;
}

// std::to_chars with no format gives the shortest text that reads back as the same double, and 64
// bytes holds any such text.
std::string DoubleCurto(double v) {
  char buf[64];
  auto r = std::to_chars(buf, buf + sizeof buf, v);
  return std::string(buf, r.ptr);
}

// For values 0 to 99.
std::string DoisDigitos(int v) {
  return std::string(1, static_cast<char>('0' + v / 10)) + static_cast<char>('0' + v % 10);
}

// Pads the year to four digits (year 99 gives "0099"), giving the 8-character AAAAMMDD form.
std::string DataAaaammdd(const kv::Data& d) {
  std::string a = std::to_string(d.ano);
  if (a.size() < 4) a.insert(0, 4 - a.size(), '0');
  return a + DoisDigitos(d.mes) + DoisDigitos(d.dia);
}

// Each of the 4, 2 and 2 character parts must be consumed whole by std::from_chars. Month and day
// get only a range check here; DataDoCalendario does the calendar check.
bool LeDataAaaammdd(std::string_view s, kv::Data& d) {
  if (s.size() != 8) return false;
  int v[3] = {0, 0, 0};
  const int tam[3] = {4, 2, 2};
  size_t pos = 0;
  for (int i = 0; i < 3; ++i) {
    auto r = std::from_chars(s.data() + pos, s.data() + pos + tam[i], v[i]);
    if (r.ec != std::errc() || r.ptr != s.data() + pos + tam[i]) return false;
    pos += static_cast<size_t>(tam[i]);
  }
  if (v[1] < 1 || v[1] > 12 || v[2] < 1 || v[2] > 31) return false;
  d = {v[0], v[1], v[2]};
  return true;
}

// A day that exists: 2023-02-31 does not come back from its day number.
bool DataDoCalendario(const kv::Data& d) {
  // Round trip through the day number; the year must be 1 to 9999.
  return d.ano >= 1 && d.ano <= 9999 && kv::Data::DeJuliano(d.Juliano()) == d;
}

// A VFP date-time that names a day of years 1 to 9999 and a time of that
// day (both zero is blank).
bool DiaEHoraValidos(std::uint32_t dia, std::uint32_t ms) {
  // dia is a Julian day number and ms the milliseconds since midnight, so ms must be below
  // 86,400,000. The first and last allowed days are computed once.
  if (dia == 0 && ms == 0) return true;
  static const std::int64_t inicio = kv::Data{1, 1, 1}.Juliano(),
                            fim = kv::Data{9999, 12, 31}.Juliano();
  return static_cast<std::int64_t>(dia) >= inicio && static_cast<std::int64_t>(dia) <= fim &&
         ms < 86400000u;
}

// Stored number text as xBase writes it: blanks around, an optional minus
// sign, digits with at most one decimal point.
bool NumeroDecimal(std::string_view s) {
  // Accepts " -12.50 " and all blanks (a blank number). Refuses "1.2.3", "1e5" and "+3", and also
  // a lone "-" or "." since neither has a digit.
  const std::string_view t = SemBrancos(s);
  std::size_t i = (!t.empty() && t[0] == '-') ? 1 : 0;
  bool digito = false, ponto = false;
  for (; i < t.size(); ++i) {
    if (t[i] >= '0' && t[i] <= '9') {
      digito = true;
    } else if (t[i] == '.' && !ponto) {
      ponto = true;
    } else {
      return false;
    }
  }
  return digito || t.empty();
}

// Writes `texto` right-aligned in the field, or refuses when it does not fit.
void GravaAlinhado(const Campo& c, std::uint8_t* registro, const std::string& texto,
                   const Contexto& ctx) {
  // Example: "12.50" in a field of width 8 is stored as "   12.50".
  if (texto.size() > c.tamanho) ValorNaoCabe(c, ctx, texto);
  std::uint8_t* p = registro + c.deslocamento;
  const size_t brancos = c.tamanho - texto.size();
  std::memset(p, ' ', brancos);
  std::memcpy(p + brancos, texto.data(), texto.size());
}

// "-0.00" becomes "0.00", so a negative value that rounds to zero is not stored with a sign.
std::string SemZeroNegativo(std::string s) {
  if (!s.empty() && s[0] == '-' && s.find_first_not_of("-0.") == std::string::npos) s.erase(0, 1);
  return s;
}

}  // namespace

// True for each of the Visual FoxPro version bytes.
bool VersaoVfp(std::uint8_t versao) {
  return versao == kVersaoVfp || versao == kVersaoVfpAutoinc || versao == kVersaoVfpVarchar;
}

// Reads only the header length from the fixed part, so a caller knows how many bytes to read
// before calling Interpreta.
std::size_t Cabecalho::TamanhoDeclarado(std::span<const std::uint8_t> bytes32,
                                        const std::string& arquivo) {
  if (bytes32.size() < kTamanhoCabecalhoFixo) CabecalhoFixoIncompleto(arquivo, bytes32.size());
  return Le16(bytes32.data() + kPosTamanhoCabecalho);
}

// Only the version bytes listed below are accepted; any other is reported in hexadecimal.
Cabecalho Cabecalho::Interpreta(std::span<const std::uint8_t> bytes, const std::string& arquivo) {
  if (bytes.size() < kTamanhoCabecalhoFixo) CabecalhoFixoIncompleto(arquivo, bytes.size());
  const std::uint8_t* b = bytes.data();
  Cabecalho c;
  c.versao = b[kPosVersao];
  if (c.versao != kVersaoDbase3 && c.versao != kVersaoDbase3Memo &&
      c.versao != kVersaoFoxPro2Memo && !VersaoVfp(c.versao)) {
    Corrompido(
        arquivo, "versão desconhecida 0x" + [&] {
          static const char* h = "0123456789ABCDEF";
          return std::string{h[c.versao >> 4], h[c.versao & 15]};
        }());
  }
  // A year byte below 80 is taken as 2000 plus the byte, and any other as 1900 plus the byte.
  const int anoBruto = b[kPosData];
  c.ultimaAtualizacao = {anoBruto + (anoBruto < 80 ? 2000 : 1900), b[kPosData + 1],
                         b[kPosData + 2]};
  c.registros = Le32(b + kPosRegistros);
  c.tamanhoCabecalho = Le16(b + kPosTamanhoCabecalho);
  c.tamanhoRegistro = Le16(b + kPosTamanhoRegistro);
  c.flags = b[kPosFlags];
  c.marcaCodePage = b[kPosMarcaCodePage];

  // The smallest possible header holds the fixed part, one descriptor and the terminator byte.
  if (c.tamanhoCabecalho < kTamanhoCabecalhoFixo + kTamanhoDescritor + 1) {
    Corrompido(arquivo, "tamanho de cabeçalho " + std::to_string(c.tamanhoCabecalho) + " inválido");
  }
  if (bytes.size() < c.tamanhoCabecalho) {
    Corrompido(arquivo, "o arquivo termina dentro do cabeçalho: tem " +
                            std::to_string(bytes.size()) + " bytes e o cabeçalho declara " +
                            std::to_string(c.tamanhoCabecalho));
  }
  // A record needs at least the delete flag and one byte of data.
  if (c.tamanhoRegistro < 2) {
    Corrompido(arquivo, "tamanho de registro " + std::to_string(c.tamanhoRegistro) + " inválido");
  }

  std::uint32_t deslocamento = 1;  // byte 0 is the delete flag
  int nulaveis = 0;
  bool terminou = false;
  // Descriptors are walked in order, and each field starts where the previous one ends. Fields of
  // widths 10 and 8 start at 1 and 11.
  for (std::size_t pos = kTamanhoCabecalhoFixo; pos < c.tamanhoCabecalho;
       pos += kTamanhoDescritor) {
    if (b[pos] == kFimDescritores) {
      terminou = true;
      c.fimDescritores = static_cast<std::uint32_t>(pos);
      break;
    }
    // A partial descriptor at the end is not parsed. The loop then ends without a terminator,
    // which is reported below.
    if (pos + kTamanhoDescritor > c.tamanhoCabecalho) break;
    const std::uint8_t* d = b + pos;
    Campo campo;
    const auto* nome = reinterpret_cast<const char*>(d + kPosNomeCampo);
    campo.nome.assign(nome, strnlen(nome, kTamanhoNomeCampo));
    campo.tipo = static_cast<char>(d[kPosTipoCampo]);
    campo.tamanho = d[kPosTamanhoCampo];
    campo.decimais = d[kPosDecimaisCampo];
    campo.flags = d[kPosFlagsCampo];
    campo.deslocamento = deslocamento;
    const std::string qual =
        "campo " + std::to_string((pos - kTamanhoCabecalhoFixo) / kTamanhoDescritor + 1);
    // Names must not be empty and must not hold blanks or control characters.
    if (campo.nome.empty()) Corrompido(arquivo, qual + " sem nome");
    for (char ch : campo.nome) {
      if (static_cast<unsigned char>(ch) <= ' ') Corrompido(arquivo, qual + " com nome inválido");
    }
    if (!TipoConhecido(campo.tipo))
      Corrompido(arquivo, "campo " + campo.nome + " de tipo desconhecido");
    // Fixed-size types must have their exact width and memo fields 4 or 10. For N and F fields,
    // nonzero decimals must be fewer than the width.
    const int fixo = TamanhoFixo(campo.tipo);
    if (campo.tamanho == 0 || (fixo != 0 && campo.tamanho != fixo) ||
        (Memo(campo.tipo) && campo.tamanho != 4 && campo.tamanho != 10) ||
        ((campo.tipo == 'N' || campo.tipo == 'F') && campo.decimais >= campo.tamanho &&
         campo.decimais != 0)) {
      Corrompido(arquivo, "campo " + campo.nome + " com tamanho inválido");
    }
    deslocamento += campo.tamanho;
    if (deslocamento > c.tamanhoRegistro) {
      Corrompido(arquivo,
                 "os campos não cabem no tamanho de registro " + std::to_string(c.tamanhoRegistro));
    }
    // The _NullFlags field is kept out of the visible field list; only its offset and width are
    // recorded, and a second one is refused.
    if (campo.tipo == '0') {
      if (c.deslocamentoNulos_ != 0) Corrompido(arquivo, "mais de um campo _NullFlags");
      c.deslocamentoNulos_ = campo.deslocamento;
      c.tamanhoNulos_ = campo.tamanho;
      continue;
    }
    // Each nullable field of a VFP table takes the next bit in order, and every other field gets
    // -1. The first and third fields, if nullable, get bits 0 and 1.
    c.bitNulo_.push_back((campo.flags & kCampoNulavel) != 0 && c.Vfp() ? nulaveis++ : -1);
    c.estrutura.campos.push_back(std::move(campo));
  }
  if (!terminou) Corrompido(arquivo, "fim da lista de campos não encontrado");
  if (c.estrutura.campos.empty()) Corrompido(arquivo, "nenhum campo");
  // The bits must fit in the _NullFlags bytes: 9 nullable fields need at least 2 bytes.
  if (nulaveis > 0 &&
      (c.deslocamentoNulos_ == 0 || static_cast<std::uint32_t>(nulaveis) > 8 * c.tamanhoNulos_)) {
    Corrompido(arquivo, "campo _NullFlags ausente ou curto");
  }
  c.estrutura.tamanhoRegistro = c.tamanhoRegistro;
  return c;
}

// For a VFP table with nullable fields, adds a _NullFlags field of (n+7)/8 bytes. It then writes
// the descriptors with offsets assigned as Interpreta derives them, and starts with a record count
// of zero.
std::vector<std::uint8_t> Cabecalho::Monta(std::uint8_t versao, std::vector<Campo> campos,
                                           std::uint8_t marcaCodePage, const kv::Data& hoje) {
  const bool vfp = VersaoVfp(versao);
  int nulaveis = 0;
  for (const auto& c : campos) nulaveis += (vfp && (c.flags & kCampoNulavel)) ? 1 : 0;
  if (nulaveis > 0) {
    Campo nulos;
    nulos.nome = "_NullFlags";
    nulos.tipo = '0';
    nulos.tamanho = static_cast<std::uint8_t>((nulaveis + 7) / 8);
    nulos.flags = kCampoSistema | kCampoBinario;
    campos.push_back(nulos);
  }
  // VFP headers end with the terminator and the backlink area; others with the terminator and one
  // more byte. For three fields outside VFP: fixed part + 3 descriptors + 2.
  const std::size_t tamanho =
      kTamanhoCabecalhoFixo + kTamanhoDescritor * campos.size() + (vfp ? 1 + kTamanhoBacklink : 2);
  if (campos.empty() || tamanho > kMaiorCabecalho)
    throw Erro(TipoErro::Uso, "Estrutura de tabela inválida");
  std::vector<std::uint8_t> b(tamanho, 0);
  b[kPosVersao] = versao;
  std::uint32_t deslocamento = 1;
  bool memo = false;
  for (std::size_t i = 0; i < campos.size(); ++i) {
    Campo& c = campos[i];
    if (c.nome.empty() || c.nome.size() > 10 || c.tamanho == 0 || !TipoConhecido(c.tipo)) {
      throw Erro(TipoErro::Uso, "Campo inválido na estrutura: '" + c.nome + "'");
    }
    memo = memo || Memo(c.tipo);
    c.deslocamento = deslocamento;
    std::uint8_t* d = b.data() + kTamanhoCabecalhoFixo + kTamanhoDescritor * i;
    std::memcpy(d + kPosNomeCampo, c.nome.data(), c.nome.size());
    d[kPosTipoCampo] = static_cast<std::uint8_t>(c.tipo);
    // Only VFP descriptors carry the field's offset and its flags; other versions get zeros there.
    if (vfp) Grava32(d + kPosDeslocamentoCampo, deslocamento);
    d[kPosTamanhoCampo] = c.tamanho;
    d[kPosDecimaisCampo] = c.decimais;
    d[kPosFlagsCampo] = vfp ? c.flags : 0;
    deslocamento += c.tamanho;
  }
  // The record length must fit the header's 16-bit field.
  if (deslocamento > 0xFFFF) throw Erro(TipoErro::Uso, "Registro grande demais");
  b[kTamanhoCabecalhoFixo + kTamanhoDescritor * campos.size()] = kFimDescritores;
  Grava16(b.data() + kPosTamanhoCabecalho, static_cast<std::uint32_t>(tamanho));
  Grava16(b.data() + kPosTamanhoRegistro, deslocamento);
  b[kPosFlags] = memo ? kFlagMemo : 0;
  b[kPosMarcaCodePage] = marcaCodePage;
  GravaContagem(b.data(), 0, hoje);
  return b;
}

// Two header lengths are accepted: one ending right after the terminator, or one ending after the
// terminator plus the backlink (VFP) or plus one byte (other versions).
std::string Cabecalho::ProblemaTamanhoCabecalho() const {
  const std::uint32_t depoisDaMarca = fimDescritores + 1;
  const bool cabe = tamanhoCabecalho == depoisDaMarca ||
                    tamanhoCabecalho == depoisDaMarca + (Vfp() ? kTamanhoBacklink : 1);
  if (cabe) return {};
  return "o cabeçalho declara " + std::to_string(tamanhoCabecalho) +
         " bytes e a lista de campos termina no byte " + std::to_string(fimDescritores);
}

// Returns an empty string when the field is null or its bytes are valid for its type; otherwise
// describes the bytes, with control characters shown as '?'. Types with no case here (C, I, Y)
// always pass.
std::string Cabecalho::ProblemaConteudo(int campo, const std::uint8_t* registro) const {
  if (Nulo(campo, registro)) return {};
  const Campo& c = estrutura.campos[static_cast<size_t>(campo)];
  const std::string_view s = Bytes(c, registro);
  const std::uint8_t* p = registro + c.deslocamento;
  auto invalido = [&](const char* oque) {
    std::string visivel;
    for (char ch : s) visivel += (static_cast<unsigned char>(ch) < ' ' || ch == 0x7F) ? '?' : ch;
    return "'" + visivel + "' " + oque;
  };
  switch (c.tipo) {
    case 'N':
    case 'F':
      return NumeroDecimal(s) ? std::string() : invalido("não é um número");
    case 'D': {
      kv::Data d;
      if (Branco(s) || (LeDataAaaammdd(s, d) && DataDoCalendario(d))) return {};
      return invalido("não é uma data do calendário");
    }
    case 'L':
      // Accepts T, Y, F, N in either case, '?' or a blank. std::strchr also matches NUL, so a zero
      // byte is excluded by the s[0] test.
      return std::strchr("TtYyFfNn? ", s[0]) && s[0] ? std::string()
                                                     : invalido("não é um valor lógico");
    case 'B': {
      double v;
      const std::uint64_t bits = Le64(p);
      std::memcpy(&v, &bits, sizeof v);
      return std::isfinite(v) ? std::string()
                              : "o valor " + DoubleCurto(v) + " não é um número finito";
    }
    case 'T': {
      const std::uint32_t dia = Le32(p), ms = Le32(p + 4);
      if (DiaEHoraValidos(dia, ms)) return {};
      return "o dia " + std::to_string(dia) + " e a hora " + std::to_string(ms) +
             " ms não são uma data e hora";
    }
    case 'M':
    case 'G':
    case 'P': {
      // A width-4 memo holds any binary number. A width-10 memo must hold only digits after
      // trimming, and all blanks are allowed.
      if (c.tamanho == 4) return {};
      const std::string_view t = SemBrancos(s);
      return t.find_first_not_of("0123456789") == std::string_view::npos
                 ? std::string()
                 : invalido("não é um número de bloco");
    }
    default:
      return {};
  }
}

// Counts only complete records. Example: header 360, record 50, file 1385 gives (1385-360)/50 =
// 20, and the last 25 bytes are ignored. The result is capped at UINT32_MAX.
std::uint32_t Cabecalho::RegistrosInteiros(std::uint64_t tamanhoArquivo) const {
  if (tamanhoArquivo <= tamanhoCabecalho) return 0;
  const std::uint64_t n = (tamanhoArquivo - tamanhoCabecalho) / tamanhoRegistro;
  return static_cast<std::uint32_t>(std::min<std::uint64_t>(n, UINT32_MAX));
}

std::uint32_t Cabecalho::ContagemDeclarada(const std::uint8_t* bytes32) {
  return Le32(bytes32 + kPosRegistros);
}

// The year is stored as years since 1900, clamped to 0..255.
void Cabecalho::GravaContagem(std::uint8_t* bytes32, std::uint32_t registros,
                              const kv::Data& hoje) {
  bytes32[kPosData] = static_cast<std::uint8_t>(std::clamp(hoje.ano - 1900, 0, 255));
  bytes32[kPosData + 1] = static_cast<std::uint8_t>(hoje.mes);
  bytes32[kPosData + 2] = static_cast<std::uint8_t>(hoje.dia);
  Grava32(bytes32 + kPosRegistros, registros);
}

// A new record: blanks everywhere, including the delete flag, with binary fields and _NullFlags
// zero-filled.
std::vector<std::uint8_t> Cabecalho::RegistroVazio() const {
  std::vector<std::uint8_t> r(tamanhoRegistro, ' ');
  for (const auto& c : estrutura.campos) {
    if (Binario(c)) std::memset(r.data() + c.deslocamento, 0, c.tamanho);
  }
  if (deslocamentoNulos_ != 0) std::memset(r.data() + deslocamentoNulos_, 0, tamanhoNulos_);
  return r;
}

// Bit b lives in byte b/8 of _NullFlags at position b%8 from the low end. Bit 10 is byte 1, mask
// 0x04. Fields with no bit are never null.
bool Cabecalho::Nulo(int campo, const std::uint8_t* registro) const {
  const int bit = bitNulo_[static_cast<size_t>(campo)];
  if (bit < 0) return false;
  return (registro[deslocamentoNulos_ + static_cast<std::uint32_t>(bit / 8)] >> (bit % 8)) & 1;
}

// Does nothing for fields that have no null bit.
void Cabecalho::DefineNulo(int campo, std::uint8_t* registro, bool nulo) const {
  const int bit = bitNulo_[static_cast<size_t>(campo)];
  if (bit < 0) return;
  std::uint8_t& b = registro[deslocamentoNulos_ + static_cast<std::uint32_t>(bit / 8)];
  const auto mascara = static_cast<std::uint8_t>(1u << (bit % 8));
  b = nulo ? static_cast<std::uint8_t>(b | mascara) : static_cast<std::uint8_t>(b & ~mascara);
}

// Copies the view so the result outlives the record and the scratch string.
std::string Cabecalho::TextoBruto(int campo, const std::uint8_t* registro) const {
  std::string apoio;
  return std::string(VistaBruta(campo, registro, apoio));
}

// Returns a view into the record or into apoio, so it is valid while both live. A 'T' field gives
// AAAAMMDDHHMMSS: ms 45,296,000 gives 45296 seconds, so 12:34:56 and "123456".
std::string_view Cabecalho::VistaBruta(int campo, const std::uint8_t* registro,
                                       std::string& apoio) const {
  const Campo& c = estrutura.campos[static_cast<size_t>(campo)];
  const std::string_view s = Bytes(c, registro);
  const std::uint8_t* p = registro + c.deslocamento;
  switch (c.tipo) {
    case 'C':
      return SemBrancosDireita(s);
    case 'N':
    case 'F':
    case 'D':
      return SemBrancos(s);
    case 'L':
      if (std::strchr("TtYy", s[0]) && s[0]) return "T";
      if (std::strchr("FfNn", s[0]) && s[0]) return "F";
      return "?";
    case 'I':
      // Signed 32-bit value.
      return apoio = std::to_string(static_cast<std::int32_t>(Le32(p)));
    case 'Y':
      // A 64-bit count of ten-thousandths: a stored 123456 gives "12.3456".
      return apoio = Decimal64(static_cast<std::int64_t>(Le64(p)), 4);
    case 'B': {
      double v;
      const std::uint64_t bits = Le64(p);
      std::memcpy(&v, &bits, sizeof v);
      return apoio = DoubleCurto(v);
    }
    case 'T': {
      const std::uint32_t dia = Le32(p), ms = Le32(p + 4);
      if (dia == 0 && ms == 0) return {};
      const kv::Data d = kv::Data::DeJuliano(dia);
      const std::uint32_t seg = ms / 1000;
      return apoio = DataAaaammdd(d) + DoisDigitos(static_cast<int>(seg / 3600 % 24)) +
                     DoisDigitos(static_cast<int>(seg / 60 % 60)) +
                     DoisDigitos(static_cast<int>(seg % 60));
    }
    default:  // memo pointers
      if (c.tamanho == 4) return apoio = std::to_string(Le32(p));
      return SemBrancos(s);
  }
}

// Null fields and blank N, F, D values give an empty Valor. Bytes that ProblemaConteudo would flag
// throw Corrupcao naming the field and record, instead of being returned.
kv::Valor Cabecalho::Le(int campo, const std::uint8_t* registro, CodePage cp,
                        const Contexto& ctx) const {
  if (Nulo(campo, registro)) return {};
  const Campo& c = estrutura.campos[static_cast<size_t>(campo)];
  const std::string_view s = Bytes(c, registro);
  // What kvdbf check calls damage is refused here too, in its words: a run
  // never carries nan, 1e+300 or the 31st of February on as a value.
  auto invalido = [&]() {
    throw Erro(TipoErro::Corrupcao,
               "Conteúdo inválido " + Onde(c, ctx) + ": " + ProblemaConteudo(campo, registro));
  };
  switch (c.tipo) {
    case 'C':
      return kv::Valor::Texto(ParaUtf8(SemBrancosDireita(s), cp));
    case 'N':
    case 'F': {
      const std::string_view t = SemBrancos(s);
      if (t.empty()) return {};
      // Text with no decimal point is read exactly as int64. "42" in N(5,0) gives Inteiro 42, and
      // in N(6,2) gives Decimal 42.0. Text too large for int64 falls through to the double path.
      if (t.find('.') == std::string_view::npos) {
        std::int64_t i = 0;
        auto r = std::from_chars(t.data(), t.data() + t.size(), i);
        if (r.ec == std::errc() && r.ptr == t.data() + t.size()) {
          return c.decimais == 0 ? kv::Valor::Inteiro(i)
                                 : kv::Valor::Decimal(static_cast<double>(i));
        }
      }
      double v = 0;
      if (!NumeroDecimal(t)) invalido();
      auto r = std::from_chars(t.data(), t.data() + t.size(), v);
      if (r.ec != std::errc() || r.ptr != t.data() + t.size()) invalido();
      return kv::Valor::Decimal(v);
    }
    case 'D': {
      if (Branco(s)) return {};
      kv::Data d;
      if (!LeDataAaaammdd(s, d) || !DataDoCalendario(d)) invalido();
      return kv::Valor::DeData(d);
    }
    case 'L': {
      const std::string t = TextoBruto(campo, registro);
      if (t == "?") return {};
      return kv::Valor::Logico(t == "T");
    }
    case 'I':
      return kv::Valor::Inteiro(static_cast<std::int32_t>(Le32(registro + c.deslocamento)));
    case 'Y':
      // The stored count of ten-thousandths is divided back into units.
      return kv::Valor::Decimal(
          static_cast<double>(static_cast<std::int64_t>(Le64(registro + c.deslocamento))) /
          10000.0);
    case 'B': {
      double v;
      const std::uint64_t bits = Le64(registro + c.deslocamento);
      std::memcpy(&v, &bits, sizeof v);
      if (!std::isfinite(v)) invalido();
      return kv::Valor::Decimal(v);
    }
    case 'T': {
      const std::uint32_t dia = Le32(registro + c.deslocamento),
                          ms = Le32(registro + c.deslocamento + 4);
      // Validity is checked first; both halves zero is valid and means blank.
      if (!DiaEHoraValidos(dia, ms)) invalido();
      if (dia == 0 && ms == 0) return {};
      return kv::Valor::DeDataHora({kv::Data::DeJuliano(dia), ms});
    }
    default:
      return kv::Valor::Texto(TextoBruto(campo, registro));
  }
}

namespace {

// Names the field and record of a change, once there is one to tell.
void Identifica(AlteracaoTexto& a, const Campo& c, const Contexto& ctx) {
  // Fills in the location only when there is something to report.
  if (!a) return;
  a.tabela = ctx.tabela;
  a.campo = c.nome;
  a.recno = ctx.recno;
  a.largura = c.tamanho;
}

}  // namespace

// Copies at most the field's width and pads with blanks, clearing the null bit. It reports the
// length without trailing blanks and whether text was cut. "ABC   " into width 2 gives caracteres
// 3, cortado true.
AlteracaoTexto Cabecalho::EscreveBytes(int campo, std::uint8_t* registro,
                                       std::string_view bytes) const {
  const Campo& c = estrutura.campos[static_cast<size_t>(campo)];
  const size_t n = std::min<size_t>(bytes.size(), c.tamanho);
  std::memcpy(registro + c.deslocamento, bytes.data(), n);
  std::memset(registro + c.deslocamento + n, ' ', c.tamanho - n);
  DefineNulo(campo, registro, false);
  AlteracaoTexto a;
  // Blanks past the width are the padding the field has anyway.
  a.caracteres = SemBrancosDireita(bytes).size();
  a.cortado = a.caracteres > c.tamanho;
  return a;
}

AlteracaoTexto Cabecalho::GravaBytes(int campo, std::uint8_t* registro, std::string_view bytes,
                                     const Contexto& ctx) const {
  AlteracaoTexto a = EscreveBytes(campo, registro, bytes);
  Identifica(a, estrutura.campos[static_cast<size_t>(campo)], ctx);
  return a;
}

// Memo fields are refused. Null, or blank text for a non-C field, stores blanks (zeros for binary
// fields), and sets the null bit only for a null value. Conversion errors from Valor get the field
// and record appended.
AlteracaoTexto Cabecalho::Grava(int campo, std::uint8_t* registro, const kv::Valor& valor,
                                CodePage cp, const kv::Regiao& regiao, const Contexto& ctx) const {
  const Campo& c = estrutura.campos[static_cast<size_t>(campo)];
  std::uint8_t* p = registro + c.deslocamento;
  using T = kv::Valor::Tipo;
  const T tipo = valor.TipoValor();
  // Blank text into a D field means empty. Into a C field it is written as blanks through
  // EscreveBytes.
  const bool vazio =
      tipo == T::Nulo ||
      (tipo == T::Texto && SemBrancos(valor.ComoTexto(regiao)).empty() && c.tipo != 'C');
  if (Memo(c.tipo)) {
    throw Erro(TipoErro::Uso,
               "Campos memo não são gravados por este programa (" + Onde(c, ctx) + ")");
  }
  if (vazio) {
    std::memset(p, Binario(c) ? 0 : ' ', c.tamanho);
    DefineNulo(campo, registro, tipo == T::Nulo);
    return {};
  }
  DefineNulo(campo, registro, false);
  auto texto = [&] { return valor.ComoTexto(regiao); };
  try {
    switch (c.tipo) {
      case 'C': {
        const std::string texto = valor.ComoTexto(regiao);
        const std::string bytes = DeUtf8(texto, cp);
        AlteracaoTexto a = EscreveBytes(campo, registro, bytes);
        // The code page's stand-in for what it lacks is '?', in every one.
        a.foraDoCodePage = std::count(bytes.begin(), bytes.end(), '?') >
                           std::count(texto.begin(), texto.end(), '?');
        Identifica(a, c, ctx);
        return a;
      }
      case 'N':
      case 'F': {
        std::string s;
        // Integers are written exactly, with the decimals filled as zeros: 7 into N(6,2) gives
        // "7.00", stored as "  7.00".
        if (tipo == T::Inteiro) {
          s = Decimal64(valor.ComoInteiro(regiao), 0);
          if (c.decimais > 0) {
            s += '.';
            s.append(c.decimais, '0');
          }
        } else if (tipo == T::Decimal || tipo == T::Texto) {
          const double v = valor.ComoReal(regiao);
          if (!std::isfinite(v)) TipoNaoAceito(c, ctx, texto());
          // Non-integer values go through TextoFixo with the field's decimals, and too wide a
          // result is refused by GravaAlinhado.
          s = SemZeroNegativo(TextoFixo(v, c.decimais));
        } else {
          TipoNaoAceito(c, ctx, texto());
        }
        GravaAlinhado(c, registro, s, ctx);
        return {};
      }
      case 'D': {
        if (tipo != T::Texto && tipo != T::Data && tipo != T::DataHora)
          TipoNaoAceito(c, ctx, texto());
        const kv::Data d = valor.ComoData(regiao);
        // The year range keeps DataAaaammdd at exactly the 8 bytes copied.
        if (d.ano < 1 || d.ano > 9999) ValorNaoCabe(c, ctx, texto());
        const std::string s = DataAaaammdd(d);
        std::memcpy(p, s.data(), 8);
        return {};
      }
      case 'L': {
        if (tipo == T::Texto) {
          const std::string_view t = SemBrancos(texto());
          // Text must be a single letter among T, Y, S, F, N in either case; Logico and Inteiro
          // values are also accepted. ComoLogico then picks 'T' or 'F'.
          if (t.size() != 1 || !std::strchr("TtYySsFfNn", t[0])) TipoNaoAceito(c, ctx, texto());
        } else if (tipo != T::Logico && tipo != T::Inteiro) {
          TipoNaoAceito(c, ctx, texto());
        }
        p[0] = valor.ComoLogico() ? 'T' : 'F';
        return {};
      }
      case 'I': {
        if (tipo == T::Data || tipo == T::DataHora || tipo == T::Logico)
          TipoNaoAceito(c, ctx, texto());
        std::int64_t v;
        if (tipo == T::Inteiro) {
          v = valor.ComoInteiro(regiao);
        } else {
          const double d = valor.ComoReal(regiao);
          // 9.2e18 stays below the int64 limit, so llround cannot overflow; the int32 range is
          // checked next.
          if (!std::isfinite(d) || std::fabs(d) > 9.2e18) ValorNaoCabe(c, ctx, texto());
          v = std::llround(d);
        }
        if (v < std::numeric_limits<std::int32_t>::min() ||
            v > std::numeric_limits<std::int32_t>::max()) {
          ValorNaoCabe(c, ctx, texto());
        }
        Grava32(p, static_cast<std::uint32_t>(static_cast<std::int32_t>(v)));
        return {};
      }
      case 'Y': {
        if (tipo == T::Data || tipo == T::DataHora || tipo == T::Logico)
          TipoNaoAceito(c, ctx, texto());
        // Scaled to ten-thousandths and rounded: 12.34567 gives 123456.7, stored as 123457.
        const double d = valor.ComoReal(regiao) * 10000.0;
        if (!std::isfinite(d) || std::fabs(d) > 9.2e18) ValorNaoCabe(c, ctx, texto());
        Grava64(p, static_cast<std::uint64_t>(std::llround(d)));
        return {};
      }
      case 'B': {
        if (tipo == T::Data || tipo == T::DataHora || tipo == T::Logico)
          TipoNaoAceito(c, ctx, texto());
        // Stored as the double's own bits, little-endian.
        const double d = valor.ComoReal(regiao);
        std::uint64_t bits;
        std::memcpy(&bits, &d, sizeof d);
        Grava64(p, bits);
        return {};
      }
      case 'T': {
        if (tipo != T::Texto && tipo != T::Data && tipo != T::DataHora)
          TipoNaoAceito(c, ctx, texto());
        const kv::DataHora dh = valor.ComoDataHora(regiao);
        // Julian day number in the first four bytes, milliseconds since midnight in the next four.
        Grava32(p, static_cast<std::uint32_t>(dh.data.Juliano()));
        Grava32(p + 4, static_cast<std::uint32_t>(dh.ms));
        return {};
      }
      default:
        TipoNaoAceito(c, ctx, texto());
    }
  } catch (const ValorRecusado&) {
    throw;
  } catch (const Erro& e) {
    if (e.Tipo() != TipoErro::Conversao) throw;
    throw Erro(TipoErro::Conversao, std::string(e.what()) + " (" + Onde(c, ctx) + ")");
  }
  return {};
}

// Joins the cut-text and code-page notices with "; " after the table, field and record.
std::string Descreve(const AlteracaoTexto& a) {
  std::string o;
  if (a.cortado) {
    o = "texto de " + std::to_string(a.caracteres) + " caracteres cortado em " +
        std::to_string(a.largura);
  }
  if (a.foraDoCodePage) {
    if (!o.empty()) o += "; ";
    o += "caracteres fora da página de código gravados como ?";
  }
  return "Texto alterado na tabela " + a.tabela + ", campo " + a.campo + ", registro " +
         std::to_string(a.recno) + ": " + o;
}

}  // namespace kv::xbase::dbf
