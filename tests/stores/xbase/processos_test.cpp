// Two real processes on the same tables: this test process and a kvdbf
// child. Record locks, exclusive opens, and the lock bytes the ERP's
// programs look at. Runs on Linux and, cross-built, under Wine.
#if defined(KV_KVDBF)

#ifdef _WIN32
#define WIN32_LEAN_AND_MEAN
#include <windows.h>
#else
#include <fcntl.h>
#include <unistd.h>
#endif

#include <gtest/gtest.h>

#include <fstream>

#include "apoio/pasta_temporaria.h"
#include "core/erro.h"
#include "filho_kvdbf_teste.h"
#include "stores/xbase/interno/intencao.h"
#include "stores/xbase/tabela.h"

namespace kv::xbase {
namespace {

// Whether byte `pos` of `arquivo` is locked by the child process `pid`
// (on Windows, which cannot tell who holds a lock: by another process).
bool ByteBloqueadoPor(const std::filesystem::path& arquivo, std::uint64_t pos, long pid) {
#ifdef _WIN32
  (void)pid;
  HANDLE h = CreateFileW(arquivo.wstring().c_str(), GENERIC_READ | GENERIC_WRITE,
                         FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0, nullptr);
  if (h == INVALID_HANDLE_VALUE) return false;
  OVERLAPPED ov{};
  ov.Offset = static_cast<DWORD>(pos & 0xFFFFFFFFu);
  ov.OffsetHigh = static_cast<DWORD>(pos >> 32);
  const bool livre =
      LockFileEx(h, LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, 1, 0, &ov);
  if (livre) UnlockFileEx(h, 0, 1, 0, &ov);
  CloseHandle(h);
  return !livre;
#else
  const int fd = open(arquivo.c_str(), O_RDONLY);
  struct flock fl {};
  fl.l_type = F_WRLCK;
  fl.l_whence = SEEK_SET;
  fl.l_start = static_cast<off_t>(pos);
  fl.l_len = 1;
  fcntl(fd, F_GETLK, &fl);
  close(fd);
  return fl.l_type != F_UNLCK && fl.l_pid == pid;
#endif
}

std::string SemFimDeLinha(std::string s) {
  while (!s.empty() && (s.back() == '\n' || s.back() == '\r')) s.pop_back();
  return s;
}

class DoisProcessos : public ::testing::Test {
 protected:
  DoisProcessos() {
    pasta.CopiaFixture("erp-small");
    amb.diretorio = pasta.Caminho();
    amb.codePage = CodePage::Cp850;
  }
  std::string Arquivo(const std::string& nome) const {
    return (pasta.Caminho() / (nome + ".dbf")).string();
  }

  teste::PastaTemporaria pasta;
  Ambiente amb;
};

TEST_F(DoisProcessos, RegistroBloqueadoPorOutroNaoPodeSerEditado) {
  Filho f({"--codepage", "850", "lock", Arquivo("SIPVENDA"), "3", "60"});
  ASSERT_TRUE(f.EsperaLinha("LOCKED")) << f.Saida();
  // The FoxPro byte of record 3: 0x40000000 + header length + 2 x record length.
  EXPECT_TRUE(ByteBloqueadoPor(Arquivo("SIPVENDA"), 0x40000000 + 802 + 2 * 198, f.Pid()));

  Tabela t(amb);
  t.DefineNome("SIPVENDA");
  t.Abre();
  ASSERT_TRUE(t.VaiPara(3));
  try {
    t.Edita();
    FAIL() << "editou um registro bloqueado";
  } catch (const Erro& e) {
    EXPECT_EQ(e.Tipo(), TipoErro::Bloqueio);
    EXPECT_NE(std::string(e.what()).find("registro 3"), std::string::npos) << e.what();
    EXPECT_NE(std::string(e.what()).find("SIPVENDA"), std::string::npos) << e.what();
  }
  EXPECT_FALSE(t.EmEdicao());
  ASSERT_TRUE(t.VaiPara(4));
  t.Edita();  // other records stay free
  t.Cancela();

  f.Encerra();
  ASSERT_TRUE(t.VaiPara(3));
  t.Edita();
  t.DefineTexto("ST_SINC", "1");
  t.Grava();
}

TEST_F(DoisProcessos, ToolRecusaRegistroQueEsteProcessoBloqueou) {
  Tabela t(amb);
  t.DefineNome("SIPVENDA");
  t.Abre();
  ASSERT_TRUE(t.VaiPara(5));
  t.Edita();
  Filho f({"--codepage", "850", "replace", Arquivo("SIPVENDA"), "5", "ST_SINC=S"});
  EXPECT_EQ(f.Termina(), 1);
  EXPECT_NE(f.Erros().find("bloqueado"), std::string::npos) << f.Erros();
  t.Cancela();
  Filho g({"--codepage", "850", "replace", Arquivo("SIPVENDA"), "5", "ST_SINC=S"});
  EXPECT_EQ(g.Termina(), 0) << g.Erros();
  t.Fecha();
  t.Abre();
  ASSERT_TRUE(t.VaiPara(5));
  EXPECT_EQ(t.Texto("ST_SINC"), "S");
}

TEST_F(DoisProcessos, TabelaEstruturalUsaOsBytesDoCdxEstrutural) {
  Filho f({"--codepage", "850", "lock", Arquivo("SIRBDOC"), "2", "60"});
  ASSERT_TRUE(f.EsperaLinha("LOCKED")) << f.Saida() << f.Erros();
  EXPECT_TRUE(ByteBloqueadoPor(Arquivo("SIRBDOC"), 0x7FFFFFFE - 2, f.Pid()));
  Tabela t(amb);
  t.DefineNome("SIRBDOC");
  t.Abre();
  ASSERT_TRUE(t.VaiPara(2));
  EXPECT_THROW(t.Edita(), Erro);
}

TEST_F(DoisProcessos, AberturaExclusivaContraAberturaEmOutroProcesso) {
  {
    Filho f({"exclusive", Arquivo("SIMAPA"), "60"});
    ASSERT_TRUE(f.EsperaLinha("OPEN")) << f.Erros();
    Tabela t(amb);
    t.DefineNome("SIMAPA");
    try {
      t.Abre();
      FAIL() << "abriu uma tabela aberta com exclusividade por outro processo";
    } catch (const Erro& e) {
      EXPECT_EQ(e.Tipo(), TipoErro::Bloqueio);
      EXPECT_NE(std::string(e.what()).find("SIMAPA"), std::string::npos) << e.what();
    }
    EXPECT_THROW(t.AbreExclusivo(), Erro);
    EXPECT_FALSE(t.Aberta());
  }
  Tabela t(amb);
  t.DefineNome("SIMAPA");
  t.Abre();
  Filho g({"exclusive", Arquivo("SIMAPA"), "60"});
  EXPECT_EQ(g.Termina(), 1);
  EXPECT_NE(g.Erros().find("SIMAPA"), std::string::npos) << g.Erros();
  t.Fecha();
  t.AbreExclusivo();
  Filho h({"--codepage", "850", "dump", Arquivo("SIMAPA")});
  EXPECT_EQ(h.Termina(), 1);
}

TEST_F(DoisProcessos, AnexosDeOutroProcessoAparecemNaTabelaCompartilhada) {
  Tabela t(amb);
  t.DefineNome("SIMAPA");
  t.Abre();
  const auto antes = t.ContaRegistros();
  Filho f({"--codepage", "850", "append", Arquivo("SIMAPA"), "CODIGO_MAP=000777",
           "DESCR_MAP=ROTA DO OUTRO"});
  ASSERT_EQ(f.Termina(), 0) << f.Erros();
  EXPECT_EQ(SemFimDeLinha(f.Saida()), "8");
  EXPECT_EQ(t.ContaRegistros(), antes + 1);
  t.DefineOrdem("SICODMAP");
  ASSERT_TRUE(t.Busca("000777"));
  EXPECT_EQ(t.Texto("DESCR_MAP"), "ROTA DO OUTRO");
  Filho c({"check", Arquivo("SIMAPA")});
  EXPECT_EQ(c.Termina(), 0) << c.Saida();
}

// A record already in our cache is read again from the file once we hold
// its lock: what the other process wrote before is kept, not overwritten
// by our stale copy; what it wrote to other records after our walk is
// seen by the next walk.
TEST_F(DoisProcessos, EdicaoParteDoQueOutroProcessoGravouNoRegistro) {
  Tabela t(amb);
  t.DefineNome("SIPVENDA");
  t.Abre();
  for (t.Primeiro(); !t.Fim(); t.Proximo()) {
  }
  ASSERT_TRUE(t.VaiPara(5));
  const std::string sincAntes = t.Texto("ST_SINC");
  Filho f({"--codepage", "850", "replace", Arquivo("SIPVENDA"), "5", "OBS_PVE=GRAVADO PELO OUTRO"});
  ASSERT_EQ(f.Termina(), 0) << f.Erros();
  Filho g({"--codepage", "850", "replace", Arquivo("SIPVENDA"), "6", "OBS_PVE=TAMBEM PELO OUTRO"});
  ASSERT_EQ(g.Termina(), 0) << g.Erros();

  t.Edita();
  EXPECT_EQ(t.Texto("OBS_PVE"), "GRAVADO PELO OUTRO");
  t.DefineTexto("ST_SINC", sincAntes == "1" ? "2" : "1");
  t.Grava();
  ASSERT_TRUE(t.VaiPara(6));
  EXPECT_EQ(t.Texto("OBS_PVE"), "TAMBEM PELO OUTRO");
  t.Fecha();

  t.Abre();
  ASSERT_TRUE(t.VaiPara(5));
  EXPECT_EQ(t.Texto("OBS_PVE"), "GRAVADO PELO OUTRO");
  EXPECT_EQ(t.Texto("ST_SINC"), sincAntes == "1" ? "2" : "1");
  Filho c({"check", Arquivo("SIPVENDA")});
  EXPECT_EQ(c.Termina(), 0) << c.Saida();
}

// A walk that has read the table's last block keeps it; records another
// process appends after it lie beyond that block's old end and must be read
// from the file, not reported as missing.
TEST_F(DoisProcessos, PercursoContinuaNosRegistrosQueOutroProcessoAnexou) {
  Tabela t(amb);
  t.DefineNome("SIPVENDA");
  t.Abre();
  std::vector<std::uint32_t> visiveis;
  for (t.Primeiro(); !t.Fim(); t.Proximo()) visiveis.push_back(t.Recno());
  ASSERT_GT(visiveis.size(), 20u);
  // From a fresh look at the file, enough records for the walk to cache
  // whole blocks rather than read records one by one.
  ASSERT_TRUE(t.VaiPara(visiveis[visiveis.size() - 20]));
  for (int i = 0; i < 19; ++i) t.Proximo();
  ASSERT_EQ(t.Recno(), visiveis.back());
  for (int i = 0; i < 3; ++i) {
    Filho f({"--codepage", "850", "append", Arquivo("SIPVENDA"),
             "CODIGO_PVE=99999" + std::to_string(i), "DATA_PVE=20991231"});
    ASSERT_EQ(f.Termina(), 0) << f.Erros();
  }
  std::vector<std::string> anexados;
  for (t.Proximo(); !t.Fim(); t.Proximo()) anexados.push_back(t.Texto("CODIGO_PVE"));
  EXPECT_EQ(anexados, (std::vector<std::string>{"999990", "999991", "999992"}));
}

#ifndef _WIN32
// The repair after a dead writer takes the table's file lock; letting it go
// must not let go of a record another table object of this process holds
// (POSIX drops a process's locks on every byte it unlocks; Windows keeps
// each lock apart).
TEST_F(DoisProcessos, ReparoNaoSoltaRegistroQueOutraTabelaDoProgramaBloqueou) {
  Tabela editando(amb);
  editando.DefineNome("SIPVENDA");
  editando.Abre();
  ASSERT_TRUE(editando.VaiPara(3));
  editando.Edita();

  Intencao morta;
  morta.operacao = "gravacao";
  morta.tabela = "SIPVENDA.dbf";
  morta.indices = {"SICODPVE.CDX"};
  morta.processo = "99999@estacao-morta";
  std::string vaga = morta.Texto();
  vaga.resize(1024, '\0');
  std::ofstream(CaminhoIntencoes(Arquivo("SIPVENDA")), std::ios::binary) << vaga;
  std::vector<std::string> reparos;
  Ambiente a = amb;
  a.registraReparo = [&](const std::string& l) { reparos.push_back(l); };
  Tabela reparando(a);
  reparando.DefineNome("SIPVENDA");
  reparando.Abre();
  ASSERT_FALSE(reparos.empty());

  Filho f({"--codepage", "850", "replace", Arquivo("SIPVENDA"), "3", "OBS_PVE=DO OUTRO"});
  EXPECT_EQ(f.Termina(), 1) << f.Saida();
  editando.Cancela();
}
#endif

}  // namespace
}  // namespace kv::xbase

#endif
