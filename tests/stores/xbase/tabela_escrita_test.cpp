// Writes through the table object: the records, the header, and every open
// index stay right (checked the way kvdbf check does), in shared and
// exclusive mode.
#include <gtest/gtest.h>

#include <fstream>

#include "apoio/pasta_temporaria.h"
#include "core/erro.h"
#include "core/texto.h"
#include "stores/xbase/cdx.h"
#include "stores/xbase/dbf.h"
#include "stores/xbase/tabela.h"
#include "stores/xbase/verificacao.h"

namespace kv::xbase {
namespace {

// Reads the whole file into memory. A file that cannot be opened gives an empty vector, which the
// callers catch with their `empty()` checks.
std::vector<std::uint8_t> Bytes(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

// Runs `f` and expects it to throw an `Erro` of type `tipo`, returning its message for further
// checks. If nothing is thrown, it records a failure and returns an empty string, so the callers'
// `find` expectations fail too. Exceptions of other types are not caught here.
std::string MensagemDe(const std::function<void()>& f, TipoErro tipo) {
  try {
    f();
  } catch (const Erro& e) {
    EXPECT_EQ(e.Tipo(), tipo) << e.what();
    return e.what();
  }
  ADD_FAILURE() << "nenhum erro";
  return {};
}

// Each test gets its own copy of the erp-small folder, text in code page 850, and a fixed clock,
// so header dates written by a post can be compared byte by byte.
class TabelaEscrita : public ::testing::Test {
 protected:
  TabelaEscrita() {
    pasta.CopiaFixture("erp-small");
    amb.diretorio = pasta.Caminho();
    amb.codePage = CodePage::Cp850;
    // `amb` keeps the address of the fixture's own clock, so no table built from it may outlive
    // the fixture.
    amb.relogio = &relogio;
  }

  // kvdbf check on one table, with the catalogue's indexes.
  void Confere(const std::string& nome) {
    // A copy of `amb`, so the check also walks deleted records while the fixture's environment
    // keeps hiding them.
    Ambiente todos = amb;
    todos.ocultaApagados = false;
    // Opens in shared mode, so every table object holding the file exclusively must be closed
    // first; an exclusive holder makes a shared open fail with `Bloqueio`.
    Tabela t(todos);
    t.DefineNome(nome);
    t.Abre();
    const auto r = VerificaTabela(t);
    std::string texto;
    for (const auto& l : r.linhas) texto += l + "\n";
    EXPECT_TRUE(r.ok) << texto;
  }

  // Record numbers in the order of `tag` (deleted records hidden).
  std::vector<std::string> Ordem(Tabela& t, const std::string& tag, const std::string& campo) {
    // Leaves `tag` as the table's current order and collects the values of `campo`, not record
    // numbers.
    t.DefineOrdem(tag);
    std::vector<std::string> r;
    for (t.Primeiro(); !t.Fim(); t.Proximo()) r.push_back(t.Texto(campo));
    return r;
  }

  teste::PastaTemporaria pasta;
  RelogioFixo relogio{DataHora{{2026, 12, 13}, 0}};
  Ambiente amb;
};

TEST_F(TabelaEscrita, EdicaoDeCampoChaveMantemOsIndices) {
  {
    Tabela t(amb);
    t.DefineNome("sipvenda");
    t.Abre();
    ASSERT_TRUE(t.Localiza("CODIGO_PVE", "000105"));
    const auto recno = t.Recno();
    // The key field changes while the record is locked for editing; the post must move its entries
    // in every open tag.
    t.Edita();
    t.DefineTexto("CODIGO_PVE", "000999");
    // The new date is one the test expects to sort last in SIDATPVE, which `porData.back()` checks
    // below.
    t.DefineTexto("DATA_PVE", "01/01/2026");
    t.DefineTexto("ST_SINC", "S");
    t.Grava();
    // A post updates the record in place; its physical number does not change when its key does.
    EXPECT_EQ(t.Recno(), recno);

    t.DefineOrdem("SICODPVE");
    EXPECT_FALSE(t.Busca("000105"));
    ASSERT_TRUE(t.Busca("000999"));
    EXPECT_EQ(t.Recno(), recno);
    const auto porData = Ordem(t, "SIDATPVE", "CODIGO_PVE");
    ASSERT_FALSE(porData.empty());
    EXPECT_EQ(porData.back(), "000999");
    const auto porCodigo = Ordem(t, "SICODPVE", "CODIGO_PVE");
    EXPECT_TRUE(std::is_sorted(porCodigo.begin(), porCodigo.end()));
    // The code tag holds exactly one entry per visible record, so its walk has the same length as
    // the record count.
    EXPECT_EQ(porCodigo.size(), t.ContaRegistros());
  }
  // Runs after the scope has closed `t`.
  Confere("SIPVENDA");
}

TEST_F(TabelaEscrita, InsercaoApagamentoPackZapECargaEmMassa) {
  Tabela t(amb);
  t.DefineNome("SIITPVEN");
  // Exclusive mode is needed for `Pack` and `Zap` further down; they fail with `Uso` on a shared
  // table.
  t.AbreExclusivo();
  const auto vivos = t.ContaRegistros();

  t.Insere();
  t.DefineTexto("CODIGO_ITP", "000050");
  // The blanks are part of the stored text and come back unchanged from `Texto`.
  t.DefineTexto("CODPRO_ITP", "    7");
  t.Grava();
  t.Insere();
  t.DefineTexto("CODIGO_ITP", "000001");
  t.DefineTexto("CODPRO_ITP", "    3");
  t.Grava();
  EXPECT_EQ(t.ContaRegistros(), vivos + 2);
  t.DefineOrdem("SIC2IPVE");
  // SIC2IPVE is searched with a CODIGO_ITP value, so the value of CODIGO_ITP is where its key
  // starts.
  ASSERT_TRUE(t.Busca("000001"));
  EXPECT_EQ(t.Texto("CODPRO_ITP"), "    3");
  // Closed before `Confere`, which opens the table in shared mode.
  t.Fecha();
  Confere("SIITPVEN");

  t.AbreExclusivo();
  ASSERT_TRUE(t.Localiza("CODIGO_ITP", "000050"));
  // `Apaga` only marks the record; with `amb` hiding deleted records, the count drops and
  // `Localiza` no longer finds it, although it stays in the file until `Pack`.
  t.Apaga();
  EXPECT_EQ(t.ContaRegistros(), vivos + 1);
  EXPECT_FALSE(t.Localiza("CODIGO_ITP", "000050"));
  t.Fecha();
  Confere("SIITPVEN");

  t.AbreExclusivo();
  // `Pack` removes the deleted record from the file, so the header's declared count now equals the
  // visible count.
  t.Pack();
  EXPECT_EQ(t.ContaRegistros(), vivos + 1);
  EXPECT_EQ(t.Informacoes().registrosCabecalho, vivos + 1);
  const auto ordem = Ordem(t, "SICDIPVE", "CODIGO_ITP");
  EXPECT_EQ(ordem.size(), vivos + 1);
  EXPECT_TRUE(std::is_sorted(ordem.begin(), ordem.end()));
  t.Fecha();
  Confere("SIITPVEN");

  t.AbreExclusivo();
  // After `Zap` the table is empty and already at its end, with no `Primeiro` needed.
  t.Zap();
  EXPECT_EQ(t.ContaRegistros(), 0u);
  EXPECT_TRUE(t.Fim());
  // Records inserted between `IniciaCargaEmMassa` and `TerminaCargaEmMassa` are checked only after
  // the end call, through the sorted tag walk and `Confere`.
  t.IniciaCargaEmMassa();
  for (int i = 0; i < 500; ++i) {
    t.Insere();
    // 7919 and 500 share no factor, so `(i * 7919) % 500` visits each of 0..499 exactly once, in
    // scrambled order. For example, i=1 gives 100419 and i=2 gives 100338, so every key from
    // 100000 to 100499 appears once.
    t.DefineTexto("CODIGO_ITP", std::to_string(100000 + (i * 7919) % 500));
    t.DefineTexto("CODPRO_ITP", std::to_string(i % 13));
    t.Grava();
  }
  t.TerminaCargaEmMassa();
  EXPECT_EQ(t.ContaRegistros(), 500u);
  const auto carregados = Ordem(t, "SIC2IPVE", "CODIGO_ITP");
  EXPECT_EQ(carregados.size(), 500u);
  EXPECT_TRUE(std::is_sorted(carregados.begin(), carregados.end()));
  t.Fecha();
  Confere("SIITPVEN");

  // The table ends with the end-of-file mark after the last record.
  const auto b = Bytes(pasta.Caminho() / "SIITPVEN.dbf");
  ASSERT_FALSE(b.empty());
  EXPECT_EQ(b.back(), dbf::kFimArquivo);
  // The expected size is a 32-byte block, twelve more 32-byte blocks, two bytes, 500 records of 98
  // bytes each and the one end mark, so nothing from before the `Zap` is left in the file.
  EXPECT_EQ(b.size(), 32u + 32u * 12u + 2u + 500u * 98u + 1u);

  t.AbreExclusivo();
  // A full rebuild after the bulk load must give indexes that pass the same check.
  t.Reindexa();
  t.Fecha();
  Confere("SIITPVEN");
}

// The refill of a price table, again and again: each rebuild reuses the
// pages the previous tree left free, so the index files stop growing, and
// every tag stays right.
TEST_F(TabelaEscrita, RecargasSeguidasReaproveitamAsPaginasDosIndices) {
  // The sizes of the three index files after each reload, in the order listed below.
  std::vector<std::vector<std::uintmax_t>> tamanhos;
  for (int recarga = 0; recarga < 3; ++recarga) {
    {
      Tabela t(amb);
      t.DefineNome("SIESTTP");
      t.AbreExclusivo();
      t.Zap();
      t.IniciaCargaEmMassa();
      for (int i = 1; i <= 20000; ++i) {
        t.Insere();
        // CONTROLE counts down: i=1 stores "020000" and i=20000 stores "000001". The records
        // therefore arrive in the reverse of SICONTP's order.
        t.DefineTexto("CONTROLE", StrZero(20001 - i, 6, 0));
        t.DefineTexto("CODCAD_TP", std::to_string(1 + i % 37));
        // Because 7919 and 5000 share no factor, the values 0..4999 repeat in the same cycle, each
        // of them four times over the 20000 records.
        t.DefineTexto("CODITEM", std::to_string((i * 7919) % 5000));
        t.Grava();
      }
      t.TerminaCargaEmMassa();
    }
    Confere("SIESTTP");
    std::vector<std::uintmax_t> t;
    for (const char* f : {"SICONTP.CDX", "SICODTP.CDX", "SIITMTP.CDX"})
      t.push_back(std::filesystem::file_size(pasta.Caminho() / f));
    tamanhos.push_back(t);
  }
  // Only the third reload is compared with the second; the first one starts from the fixture's own
  // index files.
  EXPECT_EQ(tamanhos[2], tamanhos[1]);
  Tabela t(amb);
  t.DefineNome("SIESTTP");
  t.Abre();
  // SICONTP walks ascending CONTROLE, so the record written last comes first.
  const auto controles = Ordem(t, "SICONTP", "CONTROLE");
  ASSERT_EQ(controles.size(), 20000u);
  EXPECT_EQ(controles.front(), "000001");
  EXPECT_EQ(controles.back(), "020000");
}

TEST_F(TabelaEscrita, CabecalhoGuardaContagemEDataDaUltimaGravacao) {
  Tabela t(amb);
  t.DefineNome("SIMAPA");
  t.Abre();
  t.Insere();
  t.DefineTexto("CODIGO_MAP", "000012");
  t.DefineTexto("DESCR_MAP", "ROTA NOVA - AÇÃO");
  t.Grava();
  // The new record takes number 8, and the header's declared count, read back from the raw bytes
  // below, must follow it.
  EXPECT_EQ(t.Recno(), 8u);
  t.Fecha();
  const auto b = Bytes(pasta.Caminho() / "SIMAPA.dbf");
  ASSERT_GE(b.size(), 32u);
  EXPECT_EQ(b[1], 126);  // 2026 - 1900
  // The month and day of the fixed clock, stamped by the post.
  EXPECT_EQ(b[2], 12);
  EXPECT_EQ(b[3], 13);
  // Reads the count straight from the raw header, not through the table object.
  EXPECT_EQ(dbf::Cabecalho::ContagemDeclarada(b.data()), 8u);
  EXPECT_EQ(b.back(), dbf::kFimArquivo);
  // Text is stored in the table's code page (850: Ç = 0x80, Ã = 0xC7).
  const std::string texto(b.begin(), b.end());
  EXPECT_NE(texto.find("ROTA NOVA - A\x80\xC7O"), std::string::npos);
  Confere("SIMAPA");
}

TEST_F(TabelaEscrita, ValorQueNaoCabeEhErroQueNomeiaTabelaCampoERegistro) {
  Tabela t(amb);
  t.DefineNome("SIPVENDA");
  t.Abre();
  ASSERT_TRUE(t.VaiPara(3));
  t.Edita();
  const auto msg =
      MensagemDe([&] { t.DefineReal("VRTOT_PVE", 1234567890.5); }, TipoErro::Conversao);
  EXPECT_NE(msg.find("VRTOT_PVE"), std::string::npos) << msg;
  EXPECT_NE(msg.find("SIPVENDA"), std::string::npos) << msg;
  EXPECT_NE(msg.find("registro 3"), std::string::npos) << msg;
  // An impossible day is rejected, not rolled over into the next month.
  MensagemDe([&] { t.DefineTexto("DATA_PVE", "31/02/2025"); }, TipoErro::Conversao);
  MensagemDe([&] { t.DefineTexto("QTITE_PVE", "abc"); }, TipoErro::Conversao);
  // The largest value that fits, and rounding to the field's decimals.
  t.DefineReal("VRTOT_PVE", 999999999.994);
  // 999999999.994 rounds to the field's two decimals and fills it exactly with twelve characters.
  EXPECT_EQ(t.TextoBruto("VRTOT_PVE"), "999999999.99");
  t.DefineReal("PESO_PVE", -0.0625);  // exact in binary: half rounds away from zero
  EXPECT_EQ(t.TextoBruto("PESO_PVE"), "-0.063");
  t.DefineInteiro("LOTE_WEB", 12345678);
  EXPECT_EQ(t.Inteiro("LOTE_WEB"), 12345678);
  // Empty text makes the field null.
  t.DefineTexto("LOTE_WEB", "");
  EXPECT_TRUE(t.Nulo("LOTE_WEB"));
  // `Cancela` drops every value set since `Edita`, so record 3 reads as it did before.
  t.Cancela();
  EXPECT_EQ(t.Texto("CODIGO_PVE"), "000103");
  EXPECT_EQ(t.TextoBruto("VRTOT_PVE"), "31831.00");
}

TEST_F(TabelaEscrita, LeituraTipadaEFormatosDaEstacao) {
  Tabela t(amb);
  t.DefineNome("SIPVENDA");
  t.Abre();
  ASSERT_TRUE(t.Localiza("CODIGO_PVE", "000102"));
  EXPECT_EQ(t.Texto("DATA_PVE"), "02/03/2025");
  // `Texto` gives numbers with a decimal comma and dates as day/month/year; `TextoBruto` gives the
  // stored text.
  EXPECT_EQ(t.Texto("VRTOT_PVE"), "1737,25");
  EXPECT_DOUBLE_EQ(t.Real("VRTOT_PVE"), 1737.25);
  // 1737.25 as 17372500 is a fixed-point value with four decimals.
  EXPECT_EQ(t.Moeda("VRTOT_PVE"), 17372500);
  EXPECT_EQ(t.Variante("IMPRES_PVE"), Valor::Logico(false));
  EXPECT_EQ(t.Variante("DATA_PVE"), Valor::DeData({2025, 3, 2}));
  EXPECT_EQ(t.Texto("CDCLI_PVE"), "   41");  // leading blanks kept
  // An unknown field name fails with `NaoEncontrado`.
  MensagemDe([&] { (void)t.Texto("NAO_EXISTE"); }, TipoErro::NaoEncontrado);
}

TEST_F(TabelaEscrita, LocalizaExatoEApagadosInvisiveis) {
  Tabela t(amb);
  t.DefineNome("VENDEDOR");
  t.Abre();
  EXPECT_EQ(t.ContaRegistros(), 1u);
  EXPECT_TRUE(t.Localiza("CODIGO_VEN", "00001"));
  EXPECT_EQ(t.Recno(), 2u);
  EXPECT_FALSE(t.Localiza("CODIGO_VEN", "00002"));  // deleted
  // A search that fails leaves the table at its end.
  EXPECT_TRUE(t.Fim());
  EXPECT_FALSE(t.Localiza("CODIGO_VEN", "0000"));                    // exact, not a prefix
  EXPECT_FALSE(t.Localiza("NOME_VEN", "raimundo pereira marques"));  // case-sensitive
  EXPECT_TRUE(t.Localiza("NOME_VEN", "RAIMUNDO PEREIRA MARQUES"));
  // The accented name is found even though the table stores code page 850 text.
  EXPECT_TRUE(t.Localiza("CIDADE_VEN", "RIBEIRÃO PRETO"));
}

TEST_F(TabelaEscrita, MesmoProcessoVeBloqueiosDeOutraTabela) {
  Tabela a(amb), b(amb);
  a.DefineNome("SIPVENDA");
  b.DefineNome("SIPVENDA");
  a.Abre();
  b.Abre();
  ASSERT_TRUE(a.VaiPara(4));
  ASSERT_TRUE(b.VaiPara(4));
  a.Edita();
  // `b` is refused at once, not made to wait, even though the lock belongs to another object of
  // the same process.
  const auto msg = MensagemDe([&] { b.Edita(); }, TipoErro::Bloqueio);
  EXPECT_NE(msg.find("registro 4"), std::string::npos) << msg;
  EXPECT_NE(msg.find("SIPVENDA"), std::string::npos) << msg;
  a.DefineTexto("ST_SINC", "1");
  a.Grava();
  b.Edita();  // released on post; b sees a's change
  EXPECT_EQ(b.Texto("ST_SINC"), "1");
  b.Cancela();

  // Appends by one are seen by the other (shared: the file size counts).
  const auto antes = b.ContaRegistros();
  a.Insere();
  a.DefineTexto("CODIGO_PVE", "000500");
  a.Grava();
  // `b` sees the append without reopening the table.
  EXPECT_EQ(b.ContaRegistros(), antes + 1);
  EXPECT_TRUE(b.Localiza("CODIGO_PVE", "000500"));

  Tabela c(amb);
  c.DefineNome("SIPVENDA");
  // An exclusive open fails while any other object has the table open.
  MensagemDe([&] { c.AbreExclusivo(); }, TipoErro::Bloqueio);
  a.Fecha();
  b.Fecha();
  // Once `a` and `b` are closed, the exclusive open succeeds, and from then on a shared open
  // fails.
  c.AbreExclusivo();
  Tabela d(amb);
  d.DefineNome("SIPVENDA");
  MensagemDe([&] { d.Abre(); }, TipoErro::Bloqueio);
}

// Reaching a record by number to edit it: the record is read after its
// lock (another writer's last post shows), a held record fails like Edita,
// and a missing or deleted one answers false.
TEST_F(TabelaEscrita, EditaRegistroLeORegistroDepoisDoBloqueio) {
  {
    Tabela a(amb), b(amb);
    a.DefineNome("SIPVENDA");
    b.DefineNome("SIPVENDA");
    a.Abre();
    b.Abre();
    ASSERT_TRUE(a.VaiPara(4));
    ASSERT_TRUE(b.VaiPara(4));
    b.Edita();
    b.DefineTexto("ST_SINC", "2");
    // `EditaRegistro` fails like `Edita` while `b` holds the record and leaves `a` out of edit
    // mode.
    const auto msg = MensagemDe([&] { a.EditaRegistro(4); }, TipoErro::Bloqueio);
    EXPECT_NE(msg.find("registro 4"), std::string::npos) << msg;
    EXPECT_FALSE(a.EmEdicao());
    b.Grava();

    // The record is read after it is locked, so `a` sees the "2" that `b` just posted.
    ASSERT_TRUE(a.EditaRegistro(4));
    EXPECT_EQ(a.Recno(), 4u);
    EXPECT_EQ(a.Texto("ST_SINC"), "2");
    MensagemDe([&] { b.Edita(); }, TipoErro::Bloqueio);
    a.DefineTexto("ST_SINC", "S");
    a.Grava();
    ASSERT_TRUE(b.VaiPara(4));
    EXPECT_EQ(b.Texto("ST_SINC"), "S");

    ASSERT_TRUE(b.VaiPara(5));
    b.Apaga();
    // A deleted record, record 0 and a number past the end all give false. The table ends up at
    // its end and not in edit mode.
    EXPECT_FALSE(a.EditaRegistro(5));
    EXPECT_FALSE(a.EditaRegistro(0));
    EXPECT_FALSE(a.EditaRegistro(a.ContaRegistros() + 10));
    EXPECT_TRUE(a.Fim());
    EXPECT_FALSE(a.EmEdicao());
    ASSERT_TRUE(b.VaiPara(4));
    b.Edita();  // the post released the lock
    b.Cancela();
  }
  Confere("SIPVENDA");
}

// A record stored in steps under one lock: each step is on disk (and in
// the indexes) at once, nobody else can take the record in between, and
// Cancela drops only what was not stored yet.
TEST_F(TabelaEscrita, GravaMantendoEdicaoGuardaCadaPassoSemSoltarORegistro) {
  {
    Tabela a(amb), b(amb);
    a.DefineNome("SIPVENDA");
    b.DefineNome("SIPVENDA");
    a.Abre();
    b.Abre();
    ASSERT_TRUE(a.VaiPara(4));
    a.Edita();
    a.DefineTexto("ST_SINC", "1");
    // Stores the record while `a` keeps its lock; `b` reads the new value at once.
    a.GravaMantendoEdicao();
    ASSERT_TRUE(b.VaiPara(4));
    EXPECT_EQ(b.Texto("ST_SINC"), "1");
    MensagemDe([&] { b.Edita(); }, TipoErro::Bloqueio);

    a.DefineTexto("CODIGO_PVE", "000777");
    a.DefineTexto("ST_SINC", "2");
    // The changed key goes into SICODPVE at this step, so `b` finds the record under "000777".
    a.GravaMantendoEdicao();
    b.DefineOrdem("SICODPVE");
    ASSERT_TRUE(b.Busca("000777"));
    EXPECT_EQ(b.Recno(), 4u);
    MensagemDe([&] { b.Edita(); }, TipoErro::Bloqueio);

    a.DefineTexto("ST_SINC", "X");
    // Only the unstored "X" is dropped; the "2" stored by the last step stays.
    a.Cancela();
    EXPECT_EQ(a.Texto("ST_SINC"), "2");
    ASSERT_TRUE(b.VaiPara(4));
    b.Edita();
    EXPECT_EQ(b.Texto("ST_SINC"), "2");
    b.Cancela();

    a.Insere();
    // Keeping the edit is refused with `Uso` for a record being inserted; the `Cancela` then drops
    // the new record.
    MensagemDe([&] { a.GravaMantendoEdicao(); }, TipoErro::Uso);
    a.Cancela();
  }
  Confere("SIPVENDA");
}

TEST_F(TabelaEscrita, IndiceQueOMotorNaoAvaliaRecusaGravacoes) {
  // Replace the key expression inside SICODPVE.CDX by one this engine does
  // not know (same length, so the file stays well-formed).
  auto b = Bytes(pasta.Caminho() / "SICODPVE.CDX");
  // Both strings have ten characters, so the replacement keeps every offset in the file.
  const std::string de = "CODIGO_PVE", para = "QQQ(CODIG)";
  // Only the first occurrence is replaced.
  auto it = std::search(b.begin(), b.end(), de.begin(), de.end());
  ASSERT_NE(it, b.end());
  std::copy(para.begin(), para.end(), it);
  // The temporary stream truncates the file, writes the whole buffer, and closes at the end of the
  // statement, before the table opens.
  std::ofstream(pasta.Caminho() / "SICODPVE.CDX", std::ios::binary)
      .write(reinterpret_cast<const char*>(b.data()), static_cast<std::streamsize>(b.size()));
  Tabela t(amb);
  t.DefineNome("SIPVENDA");
  t.Abre();
  EXPECT_TRUE(t.Localiza("CODIGO_PVE", "000101"));  // reading still works
  // Any write that would need the tag's key fails with `Recusa`, and the message names the tag.
  const auto msg = MensagemDe([&] { t.Insere(); }, TipoErro::Recusa);
  EXPECT_NE(msg.find("SICODPVE"), std::string::npos) << msg;
  MensagemDe([&] { t.Edita(); }, TipoErro::Recusa);
  t.Fecha();
  // The refused writes left the table's file byte for byte as in the fixture.
  const auto depois = Bytes(pasta.Caminho() / "SIPVENDA.dbf");
  EXPECT_EQ(depois, Bytes(teste::PastaFixture("erp-small") / "SIPVENDA.dbf"));
}

TEST_F(TabelaEscrita, ZapEPackExigemExclusividade) {
  Tabela t(amb);
  t.DefineNome("SICADTP");
  t.Abre();
  MensagemDe([&] { t.Zap(); }, TipoErro::Uso);
  MensagemDe([&] { t.Pack(); }, TipoErro::Uso);
  // Renaming an open table is a `Uso` error; the unchanged count shows that no refused call
  // touched the table.
  MensagemDe([&] { t.DefineNome("OUTRA"); }, TipoErro::Uso);
  EXPECT_EQ(t.ContaRegistros(), 4u);
}

TEST_F(TabelaEscrita, IndiceAusenteImpedeAAbertura) {
  std::filesystem::remove(pasta.Caminho() / "SIMAPVE.CDX");
  Tabela t(amb);
  t.DefineNome("SIPVENDA");
  const auto msg = MensagemDe([&] { t.Abre(); }, TipoErro::NaoEncontrado);
  EXPECT_NE(msg.find("SIMAPVE"), std::string::npos) << msg;
  // A failed open leaves the table closed.
  EXPECT_FALSE(t.Aberta());
  // Limits the open to this one file, so the missing index no longer stops it.
  t.DefineIndices({"SICODPVE.CDX"});
  t.Abre();
  EXPECT_EQ(t.Tags().size(), 1u);
}

}  // namespace
}  // namespace kv::xbase
