// The DBF format beyond the ERP's dBase III tables: Visual FoxPro field
// types and null flags, memo pointers kept, and damaged files.
#include "stores/xbase/dbf.h"

#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <limits>

#include "apoio/pasta_temporaria.h"
#include "core/erro.h"
#include "stores/xbase/dump.h"
#include "stores/xbase/tabela.h"

namespace kv::xbase {
namespace {

// Truncates the file and writes the bytes in one call; the unnamed stream is closed, and so
// flushed, at the end of the statement.
void GravaArquivo(const std::filesystem::path& p, const std::vector<std::uint8_t>& b) {
  std::ofstream(p, std::ios::binary)
      .write(reinterpret_cast<const char*>(b.data()), static_cast<std::streamsize>(b.size()));
}

// Reads every byte of the file; the empty braces are the end-of-stream iterator.
std::vector<std::uint8_t> LeArquivo(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

// Size and decimals are stored as one byte each, so callers keep them within 0–255.
Campo C(std::string nome, char tipo, int tamanho, int decimais = 0, std::uint8_t flags = 0) {
  Campo c;
  c.nome = std::move(nome);
  c.tipo = tipo;
  c.tamanho = static_cast<std::uint8_t>(tamanho);
  c.decimais = static_cast<std::uint8_t>(decimais);
  c.flags = flags;
  return c;
}

// A new empty table file.
void CriaTabela(const std::filesystem::path& p, std::uint8_t versao, std::vector<Campo> campos) {
  // Header with no records, followed only by the end-of-file mark that a record append would push
  // further out.
  auto b = dbf::Cabecalho::Monta(versao, std::move(campos), dbf::kMarcaCp1252, {2026, 1, 2});
  b.push_back(dbf::kFimArquivo);
  GravaArquivo(p, b);
}

TEST(Dbf, VisualFoxProTiposENulos) {
  teste::PastaTemporaria pasta;
  CriaTabela(
      pasta.Caminho() / "VFP.DBF", dbf::kVersaoVfp,
      {C("NOME", 'C', 10), C("VALOR", 'N', 8, 2), C("TAXA", 'F', 10, 3), C("DIA", 'D', 8),
       C("ATIVO", 'L', 1), C("QTD", 'I', 4), C("PRECO", 'Y', 8), C("QUANDO", 'T', 8),
       C("MEDIDA", 'B', 8, 4), C("NOTAS", 'M', 4), C("APELIDO", 'C', 8, 0, dbf::kCampoNulavel),
       C("SALDO", 'N', 6, 1, dbf::kCampoNulavel)});
  Ambiente amb;
  amb.diretorio = pasta.Caminho();
  Tabela t(amb);
  t.DefineNome("vfp");
  t.Abre();
  // Twelve declared fields; the writer adds the null-flags field as a thirteenth descriptor.
  EXPECT_EQ(t.Estrutura().campos.size(), 12u);  // _NullFlags stays hidden
  // 32 fixed bytes plus 13 descriptors of 32 bytes each (416), plus the one-byte terminator, plus
  // the 263 bytes Visual FoxPro reserves after it: 712.
  EXPECT_EQ(t.Informacoes().tamanhoCabecalho, 32u + 13u * 32u + 1u + 263u);
  t.Insere();
  t.DefineTexto("NOME", "Ação");
  t.DefineReal("VALOR", -12.5);
  // Text with a comma decimal goes into an F field of 10,3, so it is rounded to three places.
  t.DefineTexto("TAXA", "3,1415");
  t.DefineTexto("DIA", "29/02/2024");
  t.DefineValor("ATIVO", Valor::Logico(true));
  t.DefineInteiro("QTD", -7);
  t.DefineReal("PRECO", 1234.5678);
  t.DefineValor("QUANDO", Valor::DeDataHora({{2025, 3, 4}, (13 * 3600 + 5 * 60 + 9) * 1000}));
  t.DefineReal("MEDIDA", 0.1);
  t.DefineValor("APELIDO", Valor());
  t.DefineTexto("SALDO", "7,5");
  // Both refusals come before Grava, so the record still holds only the values set above.
  EXPECT_THROW(t.DefineTexto("NOTAS", "x"), Erro);  // memo contents are not written
  EXPECT_THROW(t.DefineInteiro("QTD", 3000000000LL), Erro);
  t.Grava();
  t.Fecha();

  // Reopening forces every value below to be decoded from the file, not from the buffer that was
  // written.
  t.Abre();
  ASSERT_FALSE(t.Fim());
  EXPECT_EQ(t.Texto("NOME"), "Ação");
  EXPECT_EQ(t.Variante("VALOR"), Valor::Decimal(-12.5));
  EXPECT_EQ(t.TextoBruto("TAXA"), "3.142");
  EXPECT_EQ(t.Variante("DIA"), Valor::DeData({2024, 2, 29}));
  EXPECT_EQ(t.Variante("ATIVO"), Valor::Logico(true));
  EXPECT_EQ(t.Inteiro("QTD"), -7);
  // Currency comes back as an integer scaled by 10000: 1234.5678 becomes 12345678.
  EXPECT_EQ(t.Moeda("PRECO"), 12345678);
  EXPECT_EQ(t.Variante("QUANDO"),
            Valor::DeDataHora({{2025, 3, 4}, (13 * 3600 + 5 * 60 + 9) * 1000}));
  EXPECT_DOUBLE_EQ(t.Real("MEDIDA"), 0.1);
  EXPECT_TRUE(t.Nulo("APELIDO"));
  EXPECT_FALSE(t.Nulo("SALDO"));
  // The dump writes NOME in the table's code page bytes rather than UTF-8. The memo pointer of the
  // I-sized M field shows as 0, and the null APELIDO shows as an empty column.
  EXPECT_EQ(
      LinhaDump(t),
      "1\t0\tA\xE7\xE3o\t-12.50\t3.142\t20240229\tT\t-7\t1234.5678\t20250304130509\t0.1\t0\t\t7.5");

  // Swaps which nullable field is null, so each field's null flag is shown to be kept separately.
  // The checks run before Fecha, on the record just written.
  t.Edita();
  t.DefineTexto("APELIDO", "ZE");
  t.DefineValor("SALDO", Valor());
  t.Grava();
  EXPECT_FALSE(t.Nulo("APELIDO"));
  EXPECT_TRUE(t.Nulo("SALDO"));
  EXPECT_EQ(t.Texto("APELIDO"), "ZE");
}

TEST(Dbf, PonteiroDeMemoFicaIntacto) {
  teste::PastaTemporaria pasta;
  const auto p = pasta.Caminho() / "MEMO.DBF";
  CriaTabela(p, dbf::kVersaoDbase3Memo, {C("COD", 'C', 3), C("OBS", 'M', 10)});
  auto b = LeArquivo(p);
  // The end-of-file mark is removed so the record goes where the mark was, and it is pushed back
  // after the record.
  b.pop_back();
  // One byte of delete flag, 3 bytes of COD, then the 10-byte memo pointer right-aligned: 14
  // bytes.
  const std::string registro = " 001        42";
  b.insert(b.end(), registro.begin(), registro.end());
  b.push_back(dbf::kFimArquivo);
  // Byte 4 is the low byte of the little-endian record count at bytes 4–7.
  b[4] = 1;  // one record
  GravaArquivo(p, b);

  Ambiente amb;
  amb.diretorio = pasta.Caminho();
  Tabela t(amb);
  t.DefineNome("MEMO");
  t.Abre();
  EXPECT_EQ(t.TextoBruto("OBS"), "42");
  t.Edita();
  t.DefineTexto("COD", "002");
  t.Grava();
  t.Fecha();
  const auto depois = LeArquivo(p);
  const std::string texto(depois.begin(), depois.end());
  // Rewriting COD must leave the pointer bytes exactly as they were.
  EXPECT_NE(texto.find(" 002        42"), std::string::npos);
}

// A description for failure messages and a change applied to a fresh copy of the fixture bytes.
struct Dano {
  const char* descricao;
  std::function<void(std::vector<std::uint8_t>&)> aplica;
};

// The offsets used: header length at bytes 8–9, record length at 10–11, the first descriptor's
// type at 32+11, the second descriptor's name at 64, and the descriptor terminator at 96.
// Truncating to 98+37*3 keeps three whole records.
TEST(Dbf, ArquivoDanificadoDaErroClaroComONomeDoArquivo) {
  // SIMAPA: 2 fields, header 98 bytes, records of 37 bytes.
  const Dano danos[] = {
      {"vazio", [](auto& b) { b.clear(); }},
      {"cabeçalho cortado", [](auto& b) { b.resize(10); }},
      {"descritores cortados", [](auto& b) { b.resize(70); }},
      {"registros cortados", [](auto& b) { b.resize(98 + 37 * 3); }},
      {"versão desconhecida", [](auto& b) { b[0] = 0x99; }},
      {"cabeçalho maior que o arquivo", [](auto& b) { b[8] = 0xFF, b[9] = 0xFF; }},
      {"cabeçalho pequeno demais", [](auto& b) { b[8] = 20, b[9] = 0; }},
      {"registro menor que os campos", [](auto& b) { b[10] = 5, b[11] = 0; }},
      {"tipo de campo desconhecido", [](auto& b) { b[32 + 11] = 'X'; }},
      {"data de tamanho errado", [](auto& b) { b[32 + 11] = 'D'; }},
      {"sem fim de descritores", [](auto& b) { b[96] = 'A'; }},
      {"nome de campo vazio", [](auto& b) { b[64] = 0; }},
  };
  for (const auto& d : danos) {
    teste::PastaTemporaria pasta;
    auto b = LeArquivo(teste::PastaFixture("erp-small") / "SIMAPA.dbf");
    d.aplica(b);
    GravaArquivo(pasta.Caminho() / "SIMAPA.dbf", b);
    Ambiente amb;
    amb.diretorio = pasta.Caminho();
    Tabela t(amb);
    t.DefineNome("SIMAPA");
    // With no indexes only the DBF is opened, so each failure comes from the table file.
    t.DefineIndices({});
    try {
      t.Abre();
      // Every record is read, so damage found only when a record is loaded fails here too.
      for (t.Primeiro(); !t.Fim(); t.Proximo()) (void)t.Texto("CODIGO_MAP");
      ADD_FAILURE() << d.descricao << ": aceito";
    } catch (const Erro& e) {
      EXPECT_EQ(e.Tipo(), TipoErro::Corrupcao) << d.descricao << ": " << e.what();
      EXPECT_NE(std::string(e.what()).find("SIMAPA"), std::string::npos)
          << d.descricao << ": " << e.what();
    }
    // A failed open must not leave the table half open.
    EXPECT_FALSE(t.Aberta()) << d.descricao;
  }
}

TEST(Dbf, ConteudoInvalidoNumCampoNomeiaTabelaCampoERegistro) {
  teste::PastaTemporaria pasta;
  pasta.CopiaFixture("erp-small");
  auto b = LeArquivo(pasta.Caminho() / "SIPVENDA.dbf");
  // Record 2's DATA_PVE (offset 7 in the record) and VRTOT_PVE (offset 23).
  const std::size_t r2 = 802 + 198;
  // The header is 802 bytes and a record is 198, so record 2 starts at 1000, and DATA_PVE takes
  // bytes 1007–1014.
  std::copy_n("2025XX01", 8, b.begin() + static_cast<long>(r2 + 7));
  std::copy_n("  12.3.4.5.6", 12, b.begin() + static_cast<long>(r2 + 23));
  GravaArquivo(pasta.Caminho() / "SIPVENDA.dbf", b);
  Ambiente amb;
  amb.diretorio = pasta.Caminho();
  Tabela t(amb);
  t.DefineNome("SIPVENDA");
  t.DefineIndices({});
  t.Abre();
  // Positioning does not decode fields; the error only comes when a value is asked for.
  ASSERT_TRUE(t.VaiPara(2));
  for (const char* campo : {"DATA_PVE", "VRTOT_PVE"}) {
    try {
      (void)t.Variante(campo);
      ADD_FAILURE() << campo;
    } catch (const Erro& e) {
      const std::string m = e.what();
      EXPECT_EQ(e.Tipo(), TipoErro::Corrupcao);
      EXPECT_NE(m.find(campo), std::string::npos) << m;
      EXPECT_NE(m.find("SIPVENDA"), std::string::npos) << m;
      EXPECT_NE(m.find("registro 2"), std::string::npos) << m;
    }
  }
  // TextoBruto returns the stored bytes without checking them against the type.
  EXPECT_EQ(t.TextoBruto("DATA_PVE"), "2025XX01");  // the dump still shows the bytes
}

}  // namespace
}  // namespace kv::xbase

namespace kv::xbase {
namespace {

// Little-endian bytes of the double's bit pattern; the cast to char keeps the low byte of each
// shift.
std::string Bytes64(double v) {
  std::uint64_t bits;
  std::memcpy(&bits, &v, sizeof v);
  std::string b(8, '\0');
  for (int i = 0; i < 8; ++i) b[static_cast<std::size_t>(i)] = static_cast<char>(bits >> (8 * i));
  return b;
}

// Four little-endian bytes of day number, then four of milliseconds; the day is cut to its low 32
// bits.
std::string DiaEHora(std::int64_t dia, std::uint32_t ms) {
  std::string b(8, '\0');
  for (int i = 0; i < 4; ++i) {
    b[static_cast<std::size_t>(i)] = static_cast<char>(static_cast<std::uint32_t>(dia) >> (8 * i));
    b[static_cast<std::size_t>(4 + i)] = static_cast<char>(ms >> (8 * i));
  }
  return b;
}

// What kvdbf check calls a sound value of each type, one field at a time;
// the reader agrees for every type it decodes: a damaged number, date or
// date-time is refused, naming table, field and record, never read as
// nan, 1e+300 or the 31st of February. (Logicals outside T/F read as
// unknown, memo pointers as their text.)
TEST(Dbf, ConteudoConferidoContraOTipoDoCampo) {
  struct Caso {
    std::uint8_t versao;
    Campo campo;
    std::string bytes;
    bool sao;
  };
  // Each case is checked against a header holding only that one field, so field 0 is always V.
  const auto n = C("V", 'N', 8, 2), d = C("V", 'D', 8), l = C("V", 'L', 1), m = C("V", 'M', 10);
  const auto b = C("V", 'B', 8, 4), t = C("V", 'T', 8);
  const auto dia = kv::Data{2025, 3, 4}.Juliano();
  // A day of 86399999 ms (24×3600×1000−1) is the last millisecond and 86400000 is one too many.
  // Day 0 with 0 ms passes while day 5 is refused. 20230229 fails because 2023 is not a leap year.
  const Caso casos[] = {
      {dbf::kVersaoDbase3, n, "   12.50", true},
      {dbf::kVersaoDbase3, n, "12.5    ", true},
      {dbf::kVersaoDbase3, n, "    -.5 ", true},
      {dbf::kVersaoDbase3, n, "        ", true},
      {dbf::kVersaoDbase3, n, "********", false},
      {dbf::kVersaoDbase3, n, "     nan", false},
      {dbf::kVersaoDbase3, n, "    -inf", false},
      {dbf::kVersaoDbase3, n, "  1e+300", false},
      {dbf::kVersaoDbase3, n, "  1.2.3 ", false},
      {dbf::kVersaoDbase3, n, "    1 2 ", false},
      {dbf::kVersaoDbase3, n, "       -", false},
      {dbf::kVersaoDbase3, d, "20240229", true},
      {dbf::kVersaoDbase3, d, "        ", true},
      {dbf::kVersaoDbase3, d, "20230229", false},
      {dbf::kVersaoDbase3, d, "20230231", false},
      {dbf::kVersaoDbase3, d, "20231301", false},
      {dbf::kVersaoDbase3, d, "00000000", false},
      {dbf::kVersaoDbase3, d, "2023 101", false},
      {dbf::kVersaoDbase3, l, "T", true},
      {dbf::kVersaoDbase3, l, "n", true},
      {dbf::kVersaoDbase3, l, "?", true},
      {dbf::kVersaoDbase3, l, " ", true},
      {dbf::kVersaoDbase3, l, "X", false},
      {dbf::kVersaoDbase3, l, std::string(1, '\0'), false},
      {dbf::kVersaoDbase3Memo, m, "        42", true},
      {dbf::kVersaoDbase3Memo, m, "          ", true},
      {dbf::kVersaoDbase3Memo, m, "      4x2 ", false},
      {dbf::kVersaoVfp, b, Bytes64(0.1), true},
      {dbf::kVersaoVfp, b, Bytes64(std::numeric_limits<double>::quiet_NaN()), false},
      {dbf::kVersaoVfp, b, Bytes64(-std::numeric_limits<double>::infinity()), false},
      {dbf::kVersaoVfp, t, DiaEHora(0, 0), true},
      {dbf::kVersaoVfp, t, DiaEHora(dia, 86399999), true},
      {dbf::kVersaoVfp, t, DiaEHora(dia, 86400000), false},
      {dbf::kVersaoVfp, t, DiaEHora(5, 0), false},
  };
  for (const auto& c : casos) {
    const auto cab = dbf::Cabecalho::Interpreta(
        dbf::Cabecalho::Monta(c.versao, {c.campo}, dbf::kMarcaCp1252, {2026, 1, 2}), "T");
    // The header must be consistent, so any problem reported comes from the content alone.
    EXPECT_EQ(cab.ProblemaTamanhoCabecalho(), "");
    // The leading space is the delete flag, which puts field 0 at offset 1.
    const std::string registro = " " + c.bytes;
    const auto problema =
        cab.ProblemaConteudo(0, reinterpret_cast<const std::uint8_t*>(registro.data()));
    EXPECT_EQ(problema.empty(), c.sao) << c.campo.tipo << " '" << c.bytes << "': " << problema;
    // L and M cases stop after the check comparison; only these four types go on to be read.
    if (std::strchr("NDBT", c.campo.tipo) == nullptr) continue;
    const auto le = [&] {
      // The table name and record number passed here are the ones the message must show, not the
      // header's name "T".
      return cab.Le(0, reinterpret_cast<const std::uint8_t*>(registro.data()), CodePage::Cp1252,
                    {"SIPVENDA", 7});
    };
    if (c.sao) {
      EXPECT_NO_THROW(le()) << c.campo.tipo << " '" << c.bytes << "'";
      continue;
    }
    try {
      const Valor v = le();
      ADD_FAILURE() << c.campo.tipo << " '" << c.bytes << "' lido como " << v.ComoTexto(Regiao{});
    } catch (const Erro& e) {
      const std::string m = e.what();
      EXPECT_EQ(e.Tipo(), TipoErro::Corrupcao) << m;
      EXPECT_NE(m.find("campo V ("), std::string::npos) << m;
      EXPECT_NE(m.find("tabela SIPVENDA, registro 7"), std::string::npos) << m;
      // The reader's message contains check's own problem text, so both report the same fault.
      EXPECT_NE(m.find(problema), std::string::npos) << m;
    }
  }
}

}  // namespace
}  // namespace kv::xbase
