// The index lock as other programs see it: another process holding byte
// 0x7FFFFFFE of the CDX makes our readers wait for its write lock and our
// writers wait for either lock.
#ifndef _WIN32
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "apoio/pasta_temporaria.h"
#include "leitor_dbf_teste.h"
#include "stores/xbase/cdx.h"

namespace kv::xbase {
namespace {

// A child process that holds the index lock until told to let go.
class OutroProcesso {
 public:
  OutroProcesso(const std::filesystem::path& caminho, short tipo) {
    if (::pipe(pronto_) != 0 || ::pipe(solta_) != 0) throw std::runtime_error("pipe");
    pid_ = ::fork();
    if (pid_ == 0) {
      const int fd = ::open(caminho.c_str(), O_RDWR);
      struct flock fl {};
      fl.l_type = tipo;
      fl.l_whence = SEEK_SET;
      fl.l_start = 0x7FFFFFFE;
      fl.l_len = 1;
      const char ok = (fd >= 0 && ::fcntl(fd, F_SETLK, &fl) == 0) ? '1' : '0';
      (void)!::write(pronto_[1], &ok, 1);
      char c;
      (void)!::read(solta_[0], &c, 1);
      ::_exit(0);
    }
    char ok = '0';
    (void)!::read(pronto_[0], &ok, 1);
    travou_ = ok == '1';
  }
  ~OutroProcesso() {
    Solta();
    ::waitpid(pid_, nullptr, 0);
    for (int fd : {pronto_[0], pronto_[1], solta_[0], solta_[1]}) ::close(fd);
  }
  bool Travou() const { return travou_; }
  void Solta() {
    if (!solto_) (void)!::write(solta_[1], "x", 1);
    solto_ = true;
  }

 private:
  int pronto_[2] = {-1, -1}, solta_[2] = {-1, -1};
  pid_t pid_ = -1;
  bool travou_ = false, solto_ = false;
};

TEST(BloqueioCdx, EsperaOBloqueioDeOutroPrograma) {
  struct Caso {
    const char* oque;
    short tipoDoOutro;
    bool escrita;
    bool espera;
  };
  const Caso casos[] = {
      {"leitura durante leitura", F_RDLCK, false, false},
      {"leitura durante gravação", F_WRLCK, false, true},
      {"gravação durante leitura", F_RDLCK, true, true},
      {"gravação durante gravação", F_WRLCK, true, true},
  };
  for (const auto& c : casos) {
    kv::teste::PastaTemporaria pasta;
    pasta.CopiaFixture("erp-small");
    const auto dbf = teste::LeDbfTeste(pasta.Caminho() / "VENDEDOR.dbf");
    const auto caminho = pasta.Caminho() / "SICODVEN.CDX";
    auto cdx = ArquivoCdx::Abre(caminho, dbf.estrutura, Compartilhamento::Compartilhado);
    TagCdx* tag = cdx->Tag("SICODVEN");
    OutroProcesso outro(caminho, c.tipoDoOutro);
    ASSERT_TRUE(outro.Travou()) << c.oque;
    std::atomic<bool> terminou{false};
    std::thread operacao([&] {
      if (c.escrita) {
        tag->Insere("00009", 9);
      } else {
        (void)tag->Entradas();
      }
      terminou = true;
    });
    if (c.espera) {
      // Not finished while the other program holds the lock...
      std::this_thread::sleep_for(std::chrono::milliseconds(200));
      EXPECT_FALSE(terminou) << c.oque;
      outro.Solta();
    }
    operacao.join();  // ...and finished once it lets go (or at once when reads share)
    EXPECT_TRUE(terminou) << c.oque;
  }
}

}  // namespace
}  // namespace kv::xbase
#endif
