// Two real processes on the same tables: this test process and a kvdbf
// child. Record locks, exclusive opens, and the lock bytes the ERP's
// programs look at.
#if defined(KV_KVDBF) && !defined(_WIN32)

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "apoio/pasta_temporaria.h"
#include "filho_kvdbf_teste.h"
#include "shell/core/erro.h"
#include "stores/xbase/tabela.h"

namespace kv::xbase {
namespace {

// Who holds a write lock on byte `pos` of `arquivo` (0: nobody).
pid_t DonoDoByte(const std::filesystem::path& arquivo, off_t pos) {
  const int fd = open(arquivo.c_str(), O_RDONLY);
  struct flock fl {};
  fl.l_type = F_WRLCK;
  fl.l_whence = SEEK_SET;
  fl.l_start = pos;
  fl.l_len = 1;
  fcntl(fd, F_GETLK, &fl);
  close(fd);
  return fl.l_type == F_UNLCK ? 0 : fl.l_pid;
}

class DoisProcessos : public ::testing::Test {
 protected:
  DoisProcessos() {
    pasta.CopiaFixture("erp-small");
    amb.diretorio = pasta.Caminho();
    amb.codePage = CodePage::Cp850;
  }
  std::string Arquivo(const std::string& nome) const { return (pasta.Caminho() / (nome + ".dbf")).string(); }

  teste::PastaTemporaria pasta;
  Ambiente amb;
};

TEST_F(DoisProcessos, RegistroBloqueadoPorOutroNaoPodeSerEditado) {
  Filho f({"--codepage", "850", "lock", Arquivo("SIPVENDA"), "3", "60"});
  ASSERT_TRUE(f.EsperaLinha("LOCKED")) << f.Saida();
  // The FoxPro byte of record 3: 0x40000000 + header length + 2 x record length.
  EXPECT_EQ(DonoDoByte(Arquivo("SIPVENDA"), 0x40000000 + 802 + 2 * 198), f.Pid());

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

  kill(f.Pid(), SIGTERM);
  f.Termina();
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
  EXPECT_EQ(DonoDoByte(Arquivo("SIRBDOC"), 0x7FFFFFFE - 2), f.Pid());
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
  Filho f({"--codepage", "850", "append", Arquivo("SIMAPA"), "CODIGO_MAP=000777", "DESCR_MAP=ROTA DO OUTRO"});
  ASSERT_EQ(f.Termina(), 0) << f.Erros();
  EXPECT_EQ(f.Saida(), "8\n");
  EXPECT_EQ(t.ContaRegistros(), antes + 1);
  t.DefineOrdem("SICODMAP");
  ASSERT_TRUE(t.Busca("000777"));
  EXPECT_EQ(t.Texto("DESCR_MAP"), "ROTA DO OUTRO");
  Filho c({"check", Arquivo("SIMAPA")});
  EXPECT_EQ(c.Termina(), 0) << c.Saida();
}

}  // namespace
}  // namespace kv::xbase

#endif
