// kvsinc: the window as the ERP starts it, the headless runner, and the
// launch password's hash for kvgest.ini.
#include <sodium.h>

#include <QTimer>
#include <iostream>
#include <string>
#include <vector>

#include "shell/app/aplicacao.h"
#include "shell/app/argumentos.h"
#include "shell/app/executor.h"
#include "shell/app/janela.h"
#include "shell/contexto/senha_acesso.h"
#include "shell/core/erro.h"

namespace {

constexpr const char* kRegistroExcecoes = "KvLogErro_VIDEZAR";

int GeraSenha() {
  std::string senha;
  std::getline(std::cin, senha);
  if (!senha.empty() && senha.back() == '\r') senha.pop_back();
  if (senha.empty()) {
    std::cerr << "kvsinc: nenhuma senha lida da entrada padrão\n";
    return kv::kSaidaInicio;
  }
  std::cout << kv::LinhasIniSenha(senha);
  sodium_memzero(senha.data(), senha.size());
  return kv::kSaidaOk;
}

int AbreJanela(int argc, char** argv, const kv::Argumentos& a, const std::filesystem::path& ini) {
  kv::AplicacaoKv app(argc, argv);
  kv::RegistroExcecoes::Ativa(kRegistroExcecoes);
  std::unique_ptr<kv::TfrmDezEvizadeZavediv> janela;
  try {
    janela = std::make_unique<kv::TfrmDezEvizadeZavediv>(a.parametros, ini);
  } catch (const std::exception& e) {
    kv::MostraErroPadrao(nullptr, e, "FormCreate");
    return kv::kSaidaInicio;
  }
  // The start-up shows the window itself, once its local checks passed; a
  // start-up that ended before that leaves no window to close.
  QTimer::singleShot(0, janela.get(), [&janela] {
    janela->FormActivate();
    if (!janela->isVisible()) QCoreApplication::quit();
  });
  return app.exec();
}

}  // namespace

int main(int argc, char** argv) {
  kv::Argumentos a;
  try {
    a = kv::LeArgumentos(std::vector<std::string>(argv + 1, argv + argc));
  } catch (const std::exception& e) {
    std::cerr << "kvsinc: " << e.what() << "\n\n" << kv::TextoUso();
    return kv::kSaidaInicio;
  }
  const std::filesystem::path ini = a.ini.value_or(kv::CaminhoIniPadrao());
  switch (a.acao) {
    case kv::Argumentos::Acao::Ajuda:
      std::cout << kv::TextoUso();
      return kv::kSaidaOk;
    case kv::Argumentos::Acao::GeraSenha:
      return GeraSenha();
    case kv::Argumentos::Acao::Executa:
      kv::RegistroExcecoes::Ativa(kRegistroExcecoes);
      return kv::ExecutaSemJanela(a, ini, std::cout, std::cerr);
    case kv::Argumentos::Acao::Janela:
      return AbreJanela(argc, argv, a, ini);
  }
  return kv::kSaidaInicio;
}
