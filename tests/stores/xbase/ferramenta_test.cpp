// The kvdbf tool's commands as support staff run them.
#if defined(KV_KVDBF) && !defined(_WIN32)

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "apoio/pasta_temporaria.h"
#include "filho_kvdbf_teste.h"
#include "stores/xbase/interno/intencao.h"

namespace kv::xbase {
namespace {

// Fixture: each test gets its own temporary folder holding a copy of the erp-small fixture, and
// Roda runs the tool as a child process with the arguments given.
class Kvdbf : public ::testing::Test {
 protected:
  // Copying in the constructor gives every test a fresh set of tables, so the writes, packs, zaps
  // and repairs one test makes never reach another.
  Kvdbf() { pasta.CopiaFixture("erp-small"); }
  std::string Arquivo(const std::string& nome) const { return (pasta.Caminho() / nome).string(); }
  // Runs kvdbf to its end: exit status and stdout.
  std::pair<int, std::string> Roda(std::vector<std::string> args) {
    // Status comes from Termina before stderr and stdout are taken, so both hold the whole run.
    Filho f(std::move(args));
    const int status = f.Termina();
    erros = f.Erros();
    return {status, f.Saida()};
  }

  teste::PastaTemporaria pasta;
  // Overwritten by each Roda call: only the last run's stderr, shown when an expectation fails.
  std::string erros;
};

TEST_F(Kvdbf, DumpMostraCadaRegistroComoOMotorDeReferencia) {
  const auto [status, saida] = Roda({"--codepage", "850", "dump", Arquivo("SIPVENDA.dbf")});
  ASSERT_EQ(status, 0) << erros;
  // The reference listing's first two lines are skipped; in every other line the character after
  // the first tab becomes '1' if it is '*' and '0' otherwise, so "5\t*\t..." is compared as
  // "5\t1\t...".
  std::ifstream in(teste::PastaFixture("erp-small") / "expected" / "SIPVENDA.txt",
                   std::ios::binary);
  std::string linha, esperado;
  std::getline(in, linha);
  std::getline(in, linha);
  while (std::getline(in, linha)) {
    const auto tab = linha.find('\t');
    linha[tab + 1] = linha[tab + 1] == '*' ? '1' : '0';
    esperado += linha + "\n";
  }
  EXPECT_EQ(saida, esperado);
}

// Text key, date-plus-code key through a tag named in lower case, an absent key, and a
// blank-padded key whose record number is not fixed, so only "found" is checked.
TEST_F(Kvdbf, SeekPorChaveDeTextoNumeroEData) {
  struct Caso {
    const char* tabela;
    const char* tag;
    const char* chave;
    const char* resposta;
  } casos[] = {
      {"SIPVENDA", "SICODPVE", "000105", "5\n"},
      {"SIPVENDA", "sidatpve", "20250306000105", "5\n"},
      {"SIPVENDA", "SICODPVE", "000999", "NOT FOUND\n"},
      {"CLIENTES", "INDCODCL", "   42", nullptr},
  };
  for (const auto& c : casos) {
    const auto [status, saida] = Roda(
        {"--codepage", "850", "seek", Arquivo(std::string(c.tabela) + ".dbf"), c.tag, c.chave});
    // Exit status is 0 even when the answer is NOT FOUND.
    EXPECT_EQ(status, 0) << c.chave << ": " << erros;
    if (c.resposta) {
      EXPECT_EQ(saida, c.resposta) << c.chave;
    } else {
      EXPECT_NE(saida, "NOT FOUND\n") << c.chave;
    }
  }
  // A numeric tag (N5 keys stored as encoded numbers).
  std::ifstream in(teste::PastaFixture("erp-small") / "expected" / "SIFICMED.txt");
  std::string linha;
  std::getline(in, linha);
  std::getline(in, linha);
  std::getline(in, linha);  // record 1
  std::istringstream campos(linha);
  std::string recno, flag, codigo;
  std::getline(campos, recno, '\t');
  std::getline(campos, flag, '\t');
  std::getline(campos, codigo, '\t');
  const auto [status, saida] = Roda({"seek", Arquivo("SIFICMED.dbf"), "SICDFMED", codigo});
  EXPECT_EQ(status, 0) << erros;
  EXPECT_EQ(saida, "1\n") << codigo;
}

TEST_F(Kvdbf, SqlImprimeCabecalhoELinhas) {
  auto [status, saida] =
      Roda({"--codepage", "850", "sql", pasta.Texto(),
            "select count(codigo_pve) As Total from sipvenda where NOT st_sinc='S'"});
  EXPECT_EQ(status, 0) << erros;
  // One header line, then one line per row.
  EXPECT_EQ(saida, "Total\n28\n");
  std::tie(status, saida) =
      Roda({"sql", pasta.Texto(), "Select * From SIMAPA WHERE CODIGO_MAP='000003'"});
  EXPECT_EQ(status, 0) << erros;
  // Only the header line, up to the first newline, is compared: columns are tab-separated.
  EXPECT_EQ(saida.substr(0, saida.find('\n')), "CODIGO_MAP\tDESCR_MAP");
  std::tie(status, saida) = Roda({"sql", pasta.Texto(), "update simapa set x=1"});
  // Statements other than select are refused with exit status 1 and a syntax message on stderr.
  EXPECT_EQ(status, 1);
  EXPECT_NE(erros.find("sintaxe"), std::string::npos) << erros;
}

TEST_F(Kvdbf, ManutencaoDeixaTabelaEIndicesCorretos) {
  EXPECT_EQ(Roda({"--codepage", "850", "delete", Arquivo("SIITPVEN.dbf"), "3"}).first, 0) << erros;
  EXPECT_EQ(Roda({"append", Arquivo("SIITPVEN.dbf"), "CODIGO_ITP=000120", "CODPRO_ITP=   77",
                  "QTDE_ITP=2.5"})
                .first,
            0)
      << erros;
  EXPECT_EQ(Roda({"replace", Arquivo("SIITPVEN.dbf"), "1", "CODIGO_ITP=000001"}).first, 0) << erros;
  // The three commands run in turn on the same file, so zap works on the table pack and reindex
  // left; the table must pass check after each.
  for (const char* cmd : {"pack", "reindex", "zap"}) {
    EXPECT_EQ(Roda({cmd, Arquivo("SIITPVEN.dbf")}).first, 0) << cmd << ": " << erros;
    const auto [status, saida] = Roda({"check", Arquivo("SIITPVEN.dbf")});
    EXPECT_EQ(status, 0) << cmd << ":\n" << saida;
  }
  const auto [status, saida] = Roda({"check", pasta.Texto()});
  EXPECT_EQ(status, 0) << saida;
  // Check of a whole folder prints one line per table and one per catalogued tag: 22 + 34 = 56
  // lines.
  EXPECT_EQ(std::count(saida.begin(), saida.end(), '\n'), 22 + 34)
      << saida;  // tables + catalogued tags
}

// replace and append keep xBase's behaviour (a text longer than its field
// is cut, characters the code page lacks become '?') and warn of each
// field so changed on stderr; a text that fits goes without a word.
TEST_F(Kvdbf, TextoQueNaoCabeOuForaDoCodePageAvisaNoStderr) {
  struct Caso {
    std::vector<std::string> args;
    std::vector<std::string> avisos;  // what each warning line must hold, in order
  };
  const std::string obs70(70, 'X');
  // Cases run in order on the same copy of SIPVENDA: a 70-character text cut to 60, characters
  // outside code page 850, a text that fits and a trailing-blank value that changes nothing, and
  // an append whose "€" plus 70 X's is 71 characters.
  const Caso casos[] = {
      {{"replace", Arquivo("SIPVENDA.dbf"), "2", "OBS_PVE=" + obs70, "USUARIO=ANA"},
       {"tabela SIPVENDA, campo OBS_PVE, registro 2: texto de 70 caracteres cortado em 60"}},
      {{"replace", Arquivo("SIPVENDA.dbf"), "3", "OBS_PVE=PAGO EM €", "USUARIO=JOSÉ ✓"},
       {"tabela SIPVENDA, campo OBS_PVE, registro 3: caracteres fora da página de código gravados "
        "como ?",
        "tabela SIPVENDA, campo USUARIO, registro 3: caracteres fora da página de código gravados "
        "como ?"}},
      // A '?' of the text itself, blanks past the width: nothing changed.
      {{"replace", Arquivo("SIPVENDA.dbf"), "4", "OBS_PVE=Tudo certo? Sim",
        "USUARIO=ADMIN        "},
       {}},
      {{"append", Arquivo("SIPVENDA.dbf"), "CODIGO_PVE=000999", "OBS_PVE=€" + obs70},
       {"campo OBS_PVE, registro 44: texto de 71 caracteres cortado em 60; caracteres fora da "
        "página de código"}},
  };
  for (const Caso& caso : casos) {
    std::vector<std::string> args{"--codepage", "850"};
    args.insert(args.end(), caso.args.begin(), caso.args.end());
    // args[2] is the record number for replace and the first assignment for append.
    SCOPED_TRACE(caso.args[0] + " " + caso.args[2]);
    EXPECT_EQ(Roda(args).first, 0) << erros;
    std::istringstream linhas(erros);
    std::vector<std::string> avisos;
    for (std::string l; std::getline(linhas, l);) avisos.push_back(l);
    // Count checked first, with ASSERT, so the loop below never indexes past either vector.
    ASSERT_EQ(avisos.size(), caso.avisos.size()) << erros;
    for (std::size_t i = 0; i < avisos.size(); ++i) {
      EXPECT_TRUE(avisos[i].starts_with("kvdbf: aviso: Texto alterado na ")) << avisos[i];
      // Each expected text is a substring, so the append case's need not start at "tabela".
      EXPECT_NE(avisos[i].find(caso.avisos[i]), std::string::npos) << avisos[i];
    }
  }
  // One dump after all cases shows what was stored: 60 X's, "PAGO EM ?", and a '?' the text
  // already had kept as it was.
  const auto [status, saida] = Roda({"--codepage", "850", "dump", Arquivo("SIPVENDA.dbf")});
  EXPECT_NE(saida.find("\t" + std::string(60, 'X') + "\t"), std::string::npos) << saida;
  EXPECT_NE(saida.find("\tPAGO EM ?\t"), std::string::npos) << saida;
  EXPECT_NE(saida.find("\tTudo certo? Sim\t"), std::string::npos) << saida;
}

TEST_F(Kvdbf, CheckApontaIndiceDanificado) {
  // Cutting SICODMAP.CDX to 700 bytes damages one index of SIMAPA; check must fail that table,
  // exit 1 and still report SIPVENDA as OK.
  std::filesystem::resize_file(pasta.Caminho() / "SICODMAP.CDX", 700);
  const auto [status, saida] = Roda({"check", pasta.Texto()});
  EXPECT_EQ(status, 1);
  EXPECT_NE(saida.find("FAIL SIMAPA"), std::string::npos) << saida;
  EXPECT_NE(saida.find("OK SIPVENDA"), std::string::npos) << saida;
  // Without its indexes the table still dumps.
  EXPECT_EQ(Roda({"--index", "", "dump", Arquivo("SIMAPA.dbf")}).first, 0) << erros;
  // An unknown command exits with status 2.
  EXPECT_EQ(Roda({"frobnicate"}).first, 2);
}

// A writer killed with its intent armed and its append half-way: plain
// check reports both and changes nothing; --repair puts them right.
TEST_F(Kvdbf, CheckApontaIntencaoDeixadaECheckRepairRepara) {
  // Appending with no index opened leaves the new record's keys out of both CDX files, as a writer
  // killed before updating them would.
  EXPECT_EQ(Roda({"--index", "", "append", Arquivo("SIITPVEN.dbf"), "CODIGO_ITP=000120"}).first, 0)
      << erros;
  Intencao morta{"gravacao", "SIITPVEN.dbf", {"SICDIPVE.CDX", "SIC2IPVE.CDX"},
                 "",         "4242@outra",   "2026-12-01 10:00:00"};
  std::string vaga = morta.Texto();
  // The intent is padded with NULs to a 1024-byte slot before being written as SIITPVEN.kvi.
  vaga.resize(1024, '\0');
  std::ofstream(pasta.Caminho() / "SIITPVEN.kvi", std::ios::binary) << vaga;

  // Run twice: plain check must report the same intent and index failure the second time, showing
  // it repaired nothing.
  for (int vez = 0; vez < 2; ++vez) {
    const auto [status, saida] = Roda({"check", Arquivo("SIITPVEN.dbf")});
    EXPECT_EQ(status, 1) << saida;
    EXPECT_NE(saida.find(
                  "FAIL SIITPVEN intent left by 4242@outra (gravacao started 2026-12-01 10:00:00): "
                  "SICDIPVE.CDX,SIC2IPVE.CDX to rebuild"),
              std::string::npos)
        << saida;
    EXPECT_NE(saida.find("FAIL SIITPVEN SICDIPVE"), std::string::npos) << saida;
  }
  {
    const auto [status, saida] = Roda({"check", "--repair", pasta.Texto()});
    EXPECT_EQ(status, 0) << saida;
    EXPECT_NE(
        saida.find("REPAIR Tabela SIITPVEN: gravação interrompida encontrada (processo 4242@outra"),
        std::string::npos)
        << saida;
    EXPECT_NE(saida.find("REPAIR Tabela SIITPVEN: índice SIC2IPVE.CDX reconstruído"),
              std::string::npos)
        << saida;
  }
  // A successful repair removes the intent file, and a following check passes.
  EXPECT_FALSE(std::filesystem::exists(pasta.Caminho() / "SIITPVEN.kvi"));
  const auto [status, saida] = Roda({"check", pasta.Texto()});
  EXPECT_EQ(status, 0) << saida;
  // --repair given to a command other than check is refused with status 2.
  EXPECT_EQ(Roda({"--repair", "dump", Arquivo("SIITPVEN.dbf")}).first, 2);
}

// A dump opens no index file, and the intent a killed writer left names
// some: the dump only reads, so it says the table needs repair (it once
// crashed here); the repair rebuilds them, and every record is listed.
TEST_F(Kvdbf, DumpComIntencaoDeixadaPedeReparoEDepoisMostraTudo) {
  EXPECT_EQ(Roda({"--index", "", "append", Arquivo("SIITPVEN.dbf"), "CODIGO_ITP=000120"}).first, 0)
      << erros;
  Intencao morta{"gravacao", "SIITPVEN.dbf", {"SICDIPVE.CDX", "SIC2IPVE.CDX"},
                 "",         "4242@outra",   "2026-12-01 10:00:00"};
  std::string vaga = morta.Texto();
  vaga.resize(1024, '\0');
  std::ofstream(pasta.Caminho() / "SIITPVEN.kvi", std::ios::binary) << vaga;

  {
    // Dump opens no index, yet refuses to read a table whose intent names index files: it exits
    // non-zero, asks for repair on stderr and leaves the intent file in place.
    const auto [status, saida] = Roda({"--codepage", "850", "dump", Arquivo("SIITPVEN.dbf")});
    EXPECT_NE(status, 0) << erros;
    EXPECT_NE(erros.find("precisa de reparo antes de ser lida"), std::string::npos) << erros;
    EXPECT_TRUE(std::filesystem::exists(pasta.Caminho() / "SIITPVEN.kvi"));
  }
  ASSERT_EQ(Roda({"check", "--repair", pasta.Texto()}).first, 0) << erros;
  const auto [status, saida] = Roda({"--codepage", "850", "dump", Arquivo("SIITPVEN.dbf")});
  ASSERT_EQ(status, 0) << erros;
  // After the repair the record appended without keys, code 000120, is listed.
  EXPECT_NE(saida.find("\t000120"), std::string::npos) << saida;
  EXPECT_FALSE(std::filesystem::exists(pasta.Caminho() / "SIITPVEN.kvi"));
  const auto [statusCheck, check] = Roda({"check", pasta.Texto()});
  EXPECT_EQ(statusCheck, 0) << check;
}

}  // namespace
}  // namespace kv::xbase

#endif
