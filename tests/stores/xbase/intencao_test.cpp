// What a writer killed in the middle of a change leaves behind, and the
// repair the next opener makes: the intent file's life cycle, a live
// writer's intent left alone, a dead writer's index files rebuilt and bulk
// operations finished, a header count behind the records written.
#include "stores/xbase/interno/intencao.h"

#include <gtest/gtest.h>

#include <fstream>

#include "apoio/pasta_temporaria.h"
#include "stores/xbase/interno/reparo.h"
#include "stores/xbase/tabela.h"
#include "stores/xbase/verificacao.h"

#ifndef _WIN32
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#endif

namespace kv::xbase {
namespace {

constexpr std::size_t kTamanhoVaga = 1024;  // of the intent file's slots
constexpr std::uint32_t kRegistrosFixture = 43;
constexpr std::uint32_t kVivosFixture = 40;  // three of them are deleted

std::string Conteudo(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

void GravaEm(const std::filesystem::path& p, std::uint64_t pos, const std::string& bytes) {
  std::fstream f(p, std::ios::in | std::ios::out | std::ios::binary);
  f.seekp(static_cast<std::streamoff>(pos));
  f.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

std::string Contagem(std::uint32_t n) {
  return {static_cast<char>(n & 0xFF), static_cast<char>((n >> 8) & 0xFF),
          static_cast<char>((n >> 16) & 0xFF), static_cast<char>(n >> 24)};
}

bool Contem(const std::vector<std::string>& linhas, const std::string& trecho) {
  for (const auto& l : linhas) {
    if (l.find(trecho) != std::string::npos) return true;
  }
  return false;
}

class Intencoes : public ::testing::Test {
 protected:
  Intencoes() {
    NovaPasta();
    amb.codePage = CodePage::Cp850;
    amb.registraReparo = [this](const std::string& l) { reparos.push_back(l); };
  }

  // A fresh copy of the fixtures, for each case of a table.
  void NovaPasta() {
    pasta = std::make_unique<teste::PastaTemporaria>();
    pasta->CopiaFixture("erp-small");
    amb.diretorio = pasta->Caminho();
    reparos.clear();
  }

  std::filesystem::path Dbf() const { return amb.diretorio / "SIPVENDA.dbf"; }
  std::filesystem::path Kvi() const { return amb.diretorio / "SIPVENDA.kvi"; }
  std::filesystem::path Kvp() const { return amb.diretorio / "SIPVENDA.kvp"; }

  // Opens SIPVENDA shared as the program does (repairing what it finds).
  void AbreEFecha() {
    Tabela t(amb);
    t.DefineNome("SIPVENDA");
    t.Abre();
  }

  void Anexa(const std::string& codigo, bool semIndices = false) {
    Tabela t(amb);
    t.DefineNome("SIPVENDA");
    if (semIndices) t.DefineIndices({});
    t.Abre();
    t.Insere();
    t.DefineTexto("CODIGO_PVE", codigo);
    t.DefineTexto("MAPA_PVE", codigo);
    t.Grava();
  }

  // kvdbf check, without repairing anything.
  ResultadoVerificacao Verifica() {
    Ambiente a = amb;
    a.ocultaApagados = false;
    a.reparaAoAbrir = false;
    Tabela t(a);
    t.DefineNome("SIPVENDA");
    t.Abre();
    return VerificaTabela(t);
  }

  // The slot a writer armed and then died with (nobody holds its lock).
  void DeixaIntencaoMorta(Intencao i) {
    i.tabela = "SIPVENDA.dbf";
    i.processo = "99999@estacao-morta";
    i.inicio = "2026-12-01 10:00:00";
    std::string vaga = i.Texto();
    vaga.resize(kTamanhoVaga, '\0');
    std::ofstream(Kvi(), std::ios::binary) << vaga;
  }

  std::unique_ptr<teste::PastaTemporaria> pasta;
  Ambiente amb;
  std::vector<std::string> reparos;
};

TEST_F(Intencoes, GravadorArmaUmaVagaAntesDosIndicesELiberaAoFechar) {
  const std::string slotEsperado = "KVI 1\noperacao=gravacao\ntabela=SIPVENDA.dbf\n";
  {
    Tabela t(amb);
    t.DefineNome("SIPVENDA");
    t.Abre();
    // A field no index uses: one write, nothing to announce.
    ASSERT_TRUE(t.VaiPara(1));
    t.Edita();
    t.DefineTexto("OBS_PVE", "SEM CHAVE");
    t.Grava();
    EXPECT_FALSE(std::filesystem::exists(Kvi()));

    // A key field: only the index files whose keys change.
    t.Edita();
    t.DefineTexto("CODIGO_PVE", "800001");
    t.Grava();
    ASSERT_TRUE(std::filesystem::exists(Kvi()));
    std::string vaga = Conteudo(Kvi()).substr(0, kTamanhoVaga);
    EXPECT_EQ(vaga.rfind(slotEsperado + "indices=SICODPVE.CDX,SIDATPVE.CDX\n", 0), 0u) << vaga;

    // An append covers every index file, and names this process.
    t.Insere();
    t.DefineTexto("CODIGO_PVE", "900001");
    t.Grava();
    vaga = Conteudo(Kvi()).substr(0, kTamanhoVaga);
    EXPECT_EQ(vaga.rfind(slotEsperado + "indices=SICODPVE.CDX,SIDATPVE.CDX,SIMAPVE.CDX\n", 0), 0u)
        << vaga;
    EXPECT_NE(vaga.find("processo=" + IdentificacaoProcesso() + "\n"), std::string::npos) << vaga;

    // Another table object of this process is the same live writer.
    EXPECT_TRUE(IntencoesAbandonadas(Dbf()).empty());
    AbreEFecha();
    EXPECT_TRUE(reparos.empty());
  }
  EXPECT_FALSE(std::filesystem::exists(Kvi()));
  EXPECT_TRUE(reparos.empty());
  const auto r = Verifica();
  EXPECT_TRUE(r.ok) << ::testing::PrintToString(r.linhas);
}

#ifndef _WIN32
TEST_F(Intencoes, IntencaoDeGravadorVivoFicaEDeGravadorMortoEhReparada) {
  int canal[2];
  ASSERT_EQ(pipe(canal), 0);
  const pid_t filho = fork();
  ASSERT_GE(filho, 0);
  if (filho == 0) {
    Ambiente a = amb;
    a.registraReparo = nullptr;
    Tabela t(a);
    t.DefineNome("SIPVENDA");
    t.Abre();
    t.Insere();
    t.DefineTexto("CODIGO_PVE", "900002");
    t.Grava();
    (void)!write(canal[1], "1", 1);
    pause();
    _exit(0);
  }
  close(canal[1]);
  char c = 0;
  ASSERT_EQ(read(canal[0], &c, 1), 1);
  close(canal[0]);

  // The writer is alive: its slot is not ours to repair.
  EXPECT_TRUE(IntencoesAbandonadas(Dbf()).empty());
  AbreEFecha();
  EXPECT_TRUE(reparos.empty()) << ::testing::PrintToString(reparos);
  EXPECT_TRUE(std::filesystem::exists(Kvi()));

  kill(filho, SIGKILL);
  waitpid(filho, nullptr, 0);
  ASSERT_EQ(IntencoesAbandonadas(Dbf()).size(), 1u);
  const auto antes = Verifica();
  EXPECT_FALSE(antes.ok);  // the dead writer's intent is still there...
  AbreEFecha();
  EXPECT_TRUE(Contem(reparos, "gravação interrompida encontrada (processo "))
      << ::testing::PrintToString(reparos);
  for (const char* indice : {"SICODPVE.CDX", "SIDATPVE.CDX", "SIMAPVE.CDX"}) {
    EXPECT_TRUE(Contem(reparos, std::string("índice ") + indice + " reconstruído")) << indice;
  }
  EXPECT_FALSE(std::filesystem::exists(Kvi()));
  const auto r = Verifica();
  EXPECT_TRUE(r.ok) << ::testing::PrintToString(r.linhas);
}
#endif

// The states a writer killed in the middle of each operation leaves, with
// the intent it had armed: the next open finishes the operation and
// rebuilds the index files named, and nothing is left to repair.
TEST_F(Intencoes, GravadorMortoNoMeioDaOperacaoEhReparadoNaProximaAbertura) {
  const std::vector<std::string> todos = {"SICODPVE.CDX", "SIDATPVE.CDX", "SIMAPVE.CDX"};
  struct Caso {
    const char* nome;
    std::function<Intencao()> deixa;  // the files as the kill left them, and the intent
    std::uint32_t registros;          // header count after the repair
    std::uint32_t vivos;              // live records after the repair
    const char* linha;                // a repair line expected
  };
  const std::vector<Caso> casos = {
      {"anexação com o registro gravado e as chaves não",
       [&] {
         Anexa("900003", true);
         return Intencao{"gravacao", "", todos, "", "", ""};
       },
       kRegistrosFixture + 1, kVivosFixture + 1, "índice SIMAPVE.CDX reconstruído"},
      {"zap logo depois de armado", [&] { return Intencao{"zap", "", todos, "", "", ""}; }, 0, 0,
       "zap interrompido concluído"},
      {"pack com metade da cópia gravada sobre os registros",
       [&] {
         {
           Tabela t(amb);
           t.DefineNome("SIPVENDA");
           t.Abre();
           for (std::uint32_t n : {2u, 3u, 10u}) {
             EXPECT_TRUE(t.VaiPara(n));
             t.Apaga();
           }
         }
         {
           Arquivo dbf = Arquivo::Abre(Dbf(), Compartilhamento::Exclusivo);
           std::vector<std::uint8_t> b(4096);
           b.resize(dbf.Le(0, b.data(), b.size()));
           const auto cab = dbf::Cabecalho::Interpreta(b, Dbf().string());
           reparo::GravaCopiaPack(dbf, cab, kRegistrosFixture, Kvp());
           const std::string metade = Conteudo(Kvp()).substr(0, 20 * cab.tamanhoRegistro);
           dbf.Escreve(cab.tamanhoCabecalho, metade.data(), metade.size());
         }
         return Intencao{"pack", "", todos, "SIPVENDA.kvp", "", ""};
       },
       kVivosFixture - 3, kVivosFixture - 3, "pack interrompido concluído"},
      {"vaga com bytes que não se leem (indices todos)",
       [&] {
         Anexa("900004", true);
         Intencao i;
         i.operacao = "\x01\x02";
         return i;
       },
       kRegistrosFixture + 1, kVivosFixture + 1, "índice SICODPVE.CDX reconstruído"},
  };
  for (const auto& caso : casos) {
    SCOPED_TRACE(caso.nome);
    NovaPasta();

    Intencao i = caso.deixa();
    if (i.operacao == "\x01\x02") {
      std::string lixo(kTamanhoVaga, '\0');
      lixo.replace(0, 9, "lixo\x01\x02\x03\x04");
      std::ofstream(Kvi(), std::ios::binary) << lixo;
    } else {
      DeixaIntencaoMorta(i);
    }
    EXPECT_FALSE(Verifica().ok);

    AbreEFecha();
    EXPECT_TRUE(Contem(reparos, caso.linha)) << ::testing::PrintToString(reparos);
    EXPECT_FALSE(std::filesystem::exists(Kvi()));
    EXPECT_FALSE(std::filesystem::exists(Kvp()));
    const auto r = Verifica();
    EXPECT_TRUE(r.ok) << ::testing::PrintToString(r.linhas);
    Tabela t(amb);
    t.DefineNome("SIPVENDA");
    t.Abre();
    EXPECT_EQ(t.ContaRegistros(), caso.vivos);
    EXPECT_EQ(t.Informacoes().registrosCabecalho, caso.registros);
  }
}

// An append killed between the record and the header count, or in the
// middle of the record's bytes. Whole records stay (other programs take the
// count from the file size and may have read them); a partial one goes.
TEST_F(Intencoes, ContagemDoCabecalhoAtrasDosRegistrosGravados) {
  struct Caso {
    const char* nome;
    bool semIndices;       // the killed append had not reached the index keys
    bool parcial;          // killed in the middle of the record's bytes
    std::uint32_t depois;  // header count after the repair
    bool reconstroi;
  };
  const Caso casos[] = {
      {"registro inteiro, chaves já nos índices", false, false, kRegistrosFixture + 1, false},
      {"registro inteiro, chaves ainda não", true, false, kRegistrosFixture + 1, true},
      {"registro pela metade", true, true, kRegistrosFixture, false},
  };
  for (const auto& caso : casos) {
    SCOPED_TRACE(caso.nome);
    NovaPasta();

    const auto original = Conteudo(Dbf());
    Anexa("900005", caso.semIndices);
    const std::uint32_t cabecalho =
        static_cast<unsigned char>(original[8]) | static_cast<unsigned char>(original[9]) << 8;
    const std::uint32_t registro =
        static_cast<unsigned char>(original[10]) | static_cast<unsigned char>(original[11]) << 8;
    const std::uint64_t fimRegistros = cabecalho + std::uint64_t{kRegistrosFixture} * registro;
    if (caso.parcial) {
      const std::string novo = Conteudo(Dbf()).substr(fimRegistros, registro / 2);
      std::filesystem::resize_file(Dbf(), fimRegistros);
      GravaEm(Dbf(), fimRegistros, novo);
    }
    GravaEm(Dbf(), 4, Contagem(kRegistrosFixture));
    std::filesystem::remove(Kvi());  // the intent is not what this repair relies on
    EXPECT_FALSE(Verifica().ok);

    AbreEFecha();
    const auto r = Verifica();
    EXPECT_TRUE(r.ok) << ::testing::PrintToString(r.linhas);
    const auto bytes = Conteudo(Dbf());
    EXPECT_EQ(bytes.size(), cabecalho + std::uint64_t{caso.depois} * registro + 1);
    EXPECT_EQ(bytes.back(), '\x1A');
    EXPECT_EQ(bytes.substr(4, 4), Contagem(caso.depois));
    EXPECT_EQ(Contem(reparos, "contagem do cabeçalho corrigida de 43 para 44"), !caso.parcial)
        << ::testing::PrintToString(reparos);
    EXPECT_EQ(Contem(reparos, "registro incompleto no fim do arquivo removido"), caso.parcial);
    EXPECT_EQ(Contem(reparos, "reconstruído"), caso.reconstroi)
        << ::testing::PrintToString(reparos);
  }
}

}  // namespace
}  // namespace kv::xbase
