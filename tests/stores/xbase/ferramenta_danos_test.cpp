// kvdbf against damaged tables and indexes: check names every damage it can
// see, what it could not check is a failure, and the commands that only
// look leave every file as it was.
#if defined(KV_KVDBF) && !defined(_WIN32)

#include <gtest/gtest.h>
#include <unistd.h>

#include <fstream>
#include <iterator>
#include <map>

#include "apoio/pasta_temporaria.h"
#include "filho_kvdbf_teste.h"
#include "leitor_dbf_teste.h"
#include "stores/xbase/interno/cdx_pagina.h"
#include "stores/xbase/interno/intencao.h"

namespace kv::xbase {
namespace {

std::string Le(const std::filesystem::path& p) {
  std::ifstream f(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>()};
}

void Grava(const std::filesystem::path& p, std::uint64_t pos, std::string_view bytes) {
  std::fstream f(p, std::ios::binary | std::ios::in | std::ios::out);
  f.seekp(static_cast<std::streamoff>(pos));
  f.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

std::string U32(std::uint32_t v) {
  std::string b(4, '\0');
  for (int i = 0; i < 4; ++i) b[static_cast<std::size_t>(i)] = static_cast<char>(v >> (8 * i));
  return b;
}

class KvdbfDanos : public ::testing::Test {
 protected:
  KvdbfDanos() { pasta.CopiaFixture("erp-small"); }
  std::filesystem::path Caminho(const std::string& nome) const { return pasta.Caminho() / nome; }
  std::string Arquivo(const std::string& nome) const { return Caminho(nome).string(); }
  std::pair<int, std::string> Roda(std::vector<std::string> args) {
    Filho f(std::move(args));
    const int status = f.Termina();
    erros = f.Erros();
    return {status, f.Saida()};
  }
  // Every file of the folder and its bytes.
  std::map<std::string, std::string> Retrato() const {
    std::map<std::string, std::string> r;
    for (const auto& e : std::filesystem::directory_iterator(pasta.Caminho())) {
      r[e.path().filename().string()] = Le(e.path());
    }
    return r;
  }
  // Overwrites field `campo` of record `recno` of a fixture table.
  void GravaCampo(const std::string& tabela, std::uint32_t recno, const std::string& campo,
                  std::string valor) {
    const auto dbf = teste::LeDbfTeste(Caminho(tabela));
    const std::string b = Le(Caminho(tabela));
    const std::uint32_t cabecalho =
        static_cast<unsigned char>(b[8]) | static_cast<unsigned char>(b[9]) << 8;
    for (const auto& c : dbf.estrutura.campos) {
      if (c.nome != campo) continue;
      valor.resize(c.tamanho, ' ');
      Grava(Caminho(tabela),
            cabecalho + (recno - 1) * dbf.estrutura.tamanhoRegistro + c.deslocamento, valor);
      return;
    }
    FAIL() << campo;
  }

  kv::teste::PastaTemporaria pasta;
  std::string erros;
};

// Field contents against their types, field names, delete flags: each
// damage a FAIL line naming table, record and field, exit status 1.
TEST_F(KvdbfDanos, CheckApontaConteudoQueNaoEDoTipoDoCampo) {
  struct Caso {
    const char* tabela;
    std::uint32_t recno;
    const char* campo;
    const char* valor;
    const char* esperado;
  } casos[] = {
      {"SIITPVEN.dbf", 3, "QTDE_ITP", "************",
       "record 3 field QTDE_ITP: '************' não é um número"},
      {"SIITPVEN.dbf", 4, "VALOR_ITP", "         nan", "record 4 field VALOR_ITP"},
      {"SIITPVEN.dbf", 5, "PRVEN_ITP", "        -inf", "record 5 field PRVEN_ITP"},
      {"SIITPVEN.dbf", 6, "DESC_ITP", "      1e+300", "record 6 field DESC_ITP"},
      {"SIITPVEN.dbf", 7, "LOTE_WEB", "   12 34", "record 7 field LOTE_WEB"},
      {"SIITPVEN.dbf", 8, "LOTE_WEB", "      -.", "record 8 field LOTE_WEB"},
      {"SIITPVEN.dbf", 10, "LOTE_WEB", "     +12", "record 10 field LOTE_WEB"},
      {"SIPVENDA.dbf", 2, "DATA_PVE", "20230231",
       "record 2 field DATA_PVE: '20230231' não é uma data do calendário"},
      {"SIPVENDA.dbf", 3, "DT_NF_COL", "2023AB01", "record 3 field DT_NF_COL"},
      {"SIPVENDA.dbf", 4, "DATA_PVE", "20230229", "record 4 field DATA_PVE"},
      {"SIPVENDA.dbf", 5, "IMPRES_PVE", "X",
       "record 5 field IMPRES_PVE: 'X' não é um valor lógico"},
  };
  for (const auto& c : casos) GravaCampo(c.tabela, c.recno, c.campo, c.valor);
  // Sound values of the same fields stay OK: a leap day, a left-aligned
  // number, a blank date, '?' in a logical field.
  GravaCampo("SIPVENDA.dbf", 6, "DATA_PVE", "20240229");
  GravaCampo("SIPVENDA.dbf", 7, "DT_NF_COL", "");
  GravaCampo("SIPVENDA.dbf", 8, "IMPRES_PVE", "?");
  GravaCampo("SIITPVEN.dbf", 9, "QTDE_ITP", "-1.5");
  const auto [status, saida] = Roda({"check", pasta.Texto()});
  EXPECT_EQ(status, 1) << saida;
  for (const auto& c : casos) {
    const std::string tabela = std::string(c.tabela).substr(0, std::string(c.tabela).find('.'));
    EXPECT_NE(saida.find("FAIL " + tabela + " " + c.esperado), std::string::npos)
        << c.esperado << "\n"
        << saida;
  }
  for (const char* sao : {"record 6 ", "record 7 ", "record 8 "}) {
    EXPECT_EQ(saida.find(std::string("FAIL SIPVENDA ") + sao), std::string::npos) << sao << "\n"
                                                                                  << saida;
  }
  EXPECT_EQ(saida.find("FAIL SIITPVEN record 9 "), std::string::npos) << saida;
  EXPECT_NE(saida.find("OK CLIENTES dbf"), std::string::npos) << saida;
}

TEST_F(KvdbfDanos, CheckApontaNomesDeCampoRepetidosOuInvalidos) {
  // SIPVENDA's second field descriptor renamed after the first; CLIENTES's
  // third given a character no xBase name has; SIMAPA's second left without
  // a name.
  Grava(Caminho("SIPVENDA.dbf"), 64, std::string("CODIGO_PVE\0", 11));
  Grava(Caminho("CLIENTES.dbf"), 96, "CGC-CLI");
  Grava(Caminho("SIMAPA.dbf"), 64, std::string(11, '\0'));
  const auto [status, saida] = Roda({"check", pasta.Texto()});
  EXPECT_EQ(status, 1) << saida;
  EXPECT_NE(saida.find("FAIL SIPVENDA dbf"), std::string::npos) << saida;
  EXPECT_NE(saida.find("field name CODIGO_PVE appears twice"), std::string::npos) << saida;
  EXPECT_NE(saida.find("field 3 has the invalid name 'CGC-CLI'"), std::string::npos) << saida;
  EXPECT_NE(
      saida.find("FAIL SIMAPA: Tabela " + Arquivo("SIMAPA.dbf") + " danificada: campo 2 sem nome"),
      std::string::npos)
      << saida;
}

// A tag whose expression cannot be evaluated is not vouched for.
TEST_F(KvdbfDanos, CheckFalhaNaTagQueNaoConsegueVerificar) {
  std::string cdx = Le(Caminho("SICODMAP.CDX"));
  const auto pos = cdx.find("CODIGO_MAP");
  ASSERT_NE(pos, std::string::npos);
  Grava(Caminho("SICODMAP.CDX"), pos, "CODIGO_MA(");
  const auto [status, saida] = Roda({"check", Arquivo("SIMAPA.dbf")});
  EXPECT_EQ(status, 1) << saida;
  EXPECT_NE(saida.find("FAIL SIMAPA SICODMAP expr=CODIGO_MA("), std::string::npos) << saida;
  EXPECT_NE(saida.find("not checked"), std::string::npos) << saida;
}

// Leaves of INDNOMCL in tree order (the root is the interior page at 0xA00).
std::vector<std::uint32_t> FolhasIndnomcl(const std::string& bytes) {
  using namespace cdx;
  const FormatoChave formato{50, ' '};
  const auto raiz = DecodificaPagina(reinterpret_cast<const std::uint8_t*>(bytes.data()) + 0xA00,
                                     0xA00, formato, "INDNOMCL");
  std::vector<std::uint32_t> r;
  for (const auto& e : raiz.entradas) r.push_back(e.filho);
  return r;
}

// The leaf chain other programs walk by sibling: every kind of broken link
// is found, and check names the tag.
TEST_F(KvdbfDanos, CheckConfereOsIrmaosDasFolhasNosDoisSentidos) {
  const std::string original = Le(Caminho("INDNOMCL.CDX"));
  const auto folhas = FolhasIndnomcl(original);
  ASSERT_EQ(folhas.size(), 3u);
  const std::uint32_t nenhuma = cdx::kNenhuma;
  struct Caso {
    const char* oque;
    std::size_t folha;
    std::size_t posicao;  // kPagEsquerda or kPagDireita
    std::uint32_t valor;
  } casos[] = {
      {"right sibling looping on itself", 1, cdx::kPagDireita, folhas[1]},
      {"right sibling skipping a leaf", 0, cdx::kPagDireita, folhas[2]},
      {"right sibling cut short", 1, cdx::kPagDireita, nenhuma},
      {"last leaf going back to the first", 2, cdx::kPagDireita, folhas[0]},
      {"left sibling skipping back", 2, cdx::kPagEsquerda, folhas[0]},
      {"left sibling missing", 1, cdx::kPagEsquerda, nenhuma},
      {"first leaf with a left sibling", 0, cdx::kPagEsquerda, folhas[2]},
  };
  for (const auto& c : casos) {
    std::ofstream(Caminho("INDNOMCL.CDX"), std::ios::binary) << original;
    Grava(Caminho("INDNOMCL.CDX"), folhas[c.folha] + c.posicao, U32(c.valor));
    const auto [status, saida] = Roda({"check", Arquivo("CLIENTES.dbf")});
    EXPECT_EQ(status, 1) << c.oque << "\n" << saida;
    EXPECT_NE(saida.find("FAIL CLIENTES INDNOMCL"), std::string::npos) << c.oque << "\n" << saida;
    EXPECT_NE(saida.find("leaf chain broken"), std::string::npos) << c.oque << "\n" << saida;
  }
  std::ofstream(Caminho("INDNOMCL.CDX"), std::ios::binary) << original;
  const auto [status, saida] = Roda({"check", Arquivo("CLIENTES.dbf")});
  EXPECT_EQ(status, 0) << saida;
}

// The header length one byte short (the dBase III zero byte taken for the
// first record's delete flag): every record read one byte early and the
// file seemingly ending in a partial record. Reading refuses it and
// changes nothing; the repair refuses to cut what would be data.
TEST_F(KvdbfDanos, CabecalhoQueNaoCorrespondeAoArquivoNaoELidoNemReparadoComPerda) {
  Grava(Caminho("SIITPVEN.dbf"), 8, std::string("\xA1\x01", 2));  // 418 -> 417
  const auto antes = Retrato();
  const std::vector<std::vector<std::string>> leituras = {
      {"dump", Arquivo("SIITPVEN.dbf")},
      {"--index", "", "dump", Arquivo("SIITPVEN.dbf")},
      {"seek", Arquivo("SIITPVEN.dbf"), "SICDIPVE", "000001"},
      {"sql", pasta.Texto(), "select count(*) from SIITPVEN"},
  };
  for (const auto& args : leituras) {
    const auto [status, saida] = Roda(args);
    EXPECT_EQ(status, 1) << args[0] << ": " << saida;
    EXPECT_NE(erros.find("SIITPVEN.dbf precisa de reparo antes de ser lida"), std::string::npos)
        << args[0] << ": " << erros;
    EXPECT_TRUE(Retrato() == antes) << args[0];
  }
  {
    const auto [status, saida] = Roda({"check", Arquivo("SIITPVEN.dbf")});
    EXPECT_EQ(status, 1) << saida;
    EXPECT_NE(saida.find("FAIL SIITPVEN dbf"), std::string::npos) << saida;
    EXPECT_NE(saida.find("does not start with a delete flag"), std::string::npos) << saida;
    EXPECT_TRUE(Retrato() == antes);
  }
  for (int vez = 0; vez < 2; ++vez) {  // the refusal holds: nothing was cut the first time
    const auto [status, saida] = Roda({"check", "--repair", Arquivo("SIITPVEN.dbf")});
    EXPECT_EQ(status, 1) << saida;
    EXPECT_NE(saida.find("não reparada"), std::string::npos) << saida;
    EXPECT_TRUE(Retrato() == antes);
  }
  // Writing commands open it for writing and meet the same refusal.
  EXPECT_EQ(Roda({"reindex", Arquivo("SIITPVEN.dbf")}).first, 1);
  EXPECT_NE(erros.find("não reparada"), std::string::npos) << erros;
  EXPECT_TRUE(Retrato() == antes);
}

// One byte too many in the header length: the count still matches the file
// (the end-of-file mark fills the gap), but the records are misaligned.
TEST_F(KvdbfDanos, CabecalhoLongoDemaisEApontadoMesmoComAContagemCerta) {
  Grava(Caminho("SIMAPA.dbf"), 8, std::string("\x63\x00", 2));  // 98 -> 99
  const auto antes = Retrato();
  EXPECT_EQ(Roda({"--index", "", "dump", Arquivo("SIMAPA.dbf")}).first, 1);
  EXPECT_NE(erros.find("o cabeçalho declara 99 bytes e a lista de campos termina no byte 96"),
            std::string::npos)
      << erros;
  const auto [status, saida] = Roda({"check", Arquivo("SIMAPA.dbf")});
  EXPECT_EQ(status, 1) << saida;
  EXPECT_NE(saida.find("FAIL SIMAPA dbf"), std::string::npos) << saida;
  EXPECT_TRUE(Retrato() == antes);
}

// What a killed writer left (records after the header count, an armed
// intent) stops the commands that only look, which leave it for the
// repair; check --repair then puts it right and reading works again.
TEST_F(KvdbfDanos, LeituraNaoReparaOQueUmGravadorMortoDeixou) {
  const std::string dbf = Le(Caminho("SIITPVEN.dbf"));
  // One more whole record after the last, the header count left behind.
  const std::uint32_t reclen = 98;
  std::string registro = dbf.substr(dbf.size() - 1 - reclen, reclen);
  std::string novo = dbf.substr(0, dbf.size() - 1) + registro + "\x1A";
  std::ofstream(Caminho("SIITPVEN.dbf"), std::ios::binary) << novo;
  Intencao morta{"gravacao", "SIITPVEN.dbf", {"SICDIPVE.CDX"},
                 "",         "4242@outra",   "2026-12-01 10:00:00"};
  std::string vaga = morta.Texto();
  vaga.resize(1024, '\0');
  std::ofstream(Caminho("SIITPVEN.kvi"), std::ios::binary) << vaga;
  const auto antes = Retrato();
  for (const auto& args : std::vector<std::vector<std::string>>{
           {"dump", Arquivo("SIITPVEN.dbf")},
           {"sql", pasta.Texto(), "select count(*) from SIITPVEN"}}) {
    EXPECT_EQ(Roda(args).first, 1) << args[0];
    EXPECT_NE(erros.find("precisa de reparo antes de ser lida: o cabeçalho indica 136 registros e "
                         "o arquivo tem 137"),
              std::string::npos)
        << erros;
    EXPECT_TRUE(Retrato() == antes) << args[0];
  }
  std::filesystem::remove(Caminho("SIITPVEN.kvi"));
  std::ofstream(Caminho("SIITPVEN.dbf"), std::ios::binary) << dbf;
  std::ofstream(Caminho("SIITPVEN.kvi"), std::ios::binary) << vaga;
  EXPECT_EQ(Roda({"dump", Arquivo("SIITPVEN.dbf")}).first, 1);
  EXPECT_NE(erros.find("gravação interrompida do processo 4242@outra"), std::string::npos) << erros;
  EXPECT_TRUE(std::filesystem::exists(Caminho("SIITPVEN.kvi")));

  const auto [status, saida] = Roda({"check", "--repair", Arquivo("SIITPVEN.dbf")});
  EXPECT_EQ(status, 0) << saida;
  EXPECT_EQ(Roda({"dump", Arquivo("SIITPVEN.dbf")}).first, 0) << erros;
}

// Messages that name the fault.
TEST_F(KvdbfDanos, MensagensNomeiamODanoReal) {
  const std::string dbf = Le(Caminho("SIMAPA.dbf"));
  struct Caso {
    const char* oque;
    std::string bytes;
    const char* mensagem;
  } casos[] = {
      {"count past the end", dbf.substr(0, 4) + U32(50) + dbf.substr(8),
       "truncada: o cabeçalho indica 50 registros e o arquivo tem 7"},
      {"cut inside the fixed header", dbf.substr(0, 20),
       "o arquivo termina dentro do cabeçalho: tem 20 bytes de 32"},
      {"cut inside the field list", dbf.substr(0, 70),
       "o arquivo termina dentro do cabeçalho: tem 70 bytes e o cabeçalho declara 98"},
  };
  for (const auto& c : casos) {
    std::ofstream(Caminho("SIMAPA.dbf"), std::ios::binary) << c.bytes;
    for (const auto& args : std::vector<std::vector<std::string>>{
             {"--index", "", "dump", Arquivo("SIMAPA.dbf")}, {"check", Arquivo("SIMAPA.dbf")}}) {
      const auto [status, saida] = Roda(args);
      EXPECT_EQ(status, 1) << c.oque;
      EXPECT_NE((saida + erros).find(c.mensagem), std::string::npos)
          << c.oque << ": " << saida << erros;
    }
    EXPECT_EQ(Le(Caminho("SIMAPA.dbf")), c.bytes) << c.oque;
  }
}

// Files the user may only read are read.
TEST_F(KvdbfDanos, ArquivosSomenteLeituraSaoLidos) {
  if (::geteuid() == 0) GTEST_SKIP() << "root writes read-only files";
  for (const auto& e : std::filesystem::directory_iterator(pasta.Caminho())) {
    std::filesystem::permissions(
        e.path(), std::filesystem::perms::owner_read | std::filesystem::perms::group_read);
  }
  EXPECT_EQ(Roda({"dump", Arquivo("SIMAPA.dbf")}).first, 0) << erros;
  EXPECT_EQ(Roda({"seek", Arquivo("SIPVENDA.dbf"), "SICODPVE", "000105"}).second, "5\n") << erros;
  EXPECT_EQ(Roda({"sql", pasta.Texto(), "select count(*) from SIMAPA"}).first, 0) << erros;
  EXPECT_EQ(Roda({"check", pasta.Texto()}).first, 0) << erros;
  for (const auto& e : std::filesystem::directory_iterator(pasta.Caminho())) {
    std::filesystem::permissions(e.path(), std::filesystem::perms::owner_all);
  }
}

}  // namespace
}  // namespace kv::xbase

#endif
