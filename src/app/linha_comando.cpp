/*
 * Turns argv into Argumentos and dispatches on the action: the usage text, the password lines
 * built from one line of standard input, the headless run, or the window callback the caller hands
 * in. A parse error prints its message and the usage, then returns kSaidaInicio.
 */
#include "app/linha_comando.h"

#include <sodium.h>

#include <iostream>
#include <string>
#include <vector>

#include "app/executor.h"
#include "core/erro.h"
#include "station/configuracao.h"
#include "station/senha_acesso.h"

namespace kv {
namespace {

int GeraSenha() {
  std::string senha;
  std::getline(std::cin, senha);
  // A line ending in "\r\n" keeps its '\r' after getline; it is dropped so that it never becomes
  // part of the password.
  if (!senha.empty() && senha.back() == '\r') senha.pop_back();
  if (senha.empty()) {
    std::cerr << "kvsinc: nenhuma senha lida da entrada padrão\n";
    return kSaidaInicio;
  }
  std::cout << LinhasIniSenha(senha);
  // Wipes the password's bytes once its lines are written.
  sodium_memzero(senha.data(), senha.size());
  return kSaidaOk;
}

}  // namespace

int ExecutaLinhaComando(int argc, char** argv, const AbreJanela& abreJanela) {
  Argumentos a;
  try {
    a = LeArgumentos(std::vector<std::string>(argv + 1, argv + argc));
  } catch (const std::exception& e) {
    std::cerr << "kvsinc: " << e.what() << "\n\n" << TextoUso();
    return kSaidaInicio;
  }
  const std::filesystem::path ini = a.ini.value_or(CaminhoIniPadrao());
  switch (a.acao) {
    case Argumentos::Acao::Ajuda:
      std::cout << TextoUso();
      return kSaidaOk;
    case Argumentos::Acao::GeraSenha:
      return GeraSenha();
    case Argumentos::Acao::Executa:
      RegistroExcecoes::Ativa(kRegistroExcecoes);
      return ExecutaSemJanela(a, ini, std::cout, std::cerr);
    case Argumentos::Acao::Janela:
      return abreJanela(a, ini);
  }
  return kSaidaInicio;
}

}  // namespace kv
