// One run of the real "kvsinc --executa", as every test that drives the
// built program starts it (KV_KVSINC: the program's path).
#pragma once

#include <sys/wait.h>

#include <csignal>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

namespace kv::teste {

inline std::vector<std::string> LinhasDe(const std::string& texto) {
  std::vector<std::string> linhas;
  std::istringstream in(texto);
  for (std::string l; std::getline(in, l);) linhas.push_back(l);
  return linhas;
}

struct ResultadoKvsinc {
  int saida = -1;                      // exit status
  std::vector<std::string> diario;     // journal lines (standard output)
  std::vector<std::string> mensagens;  // "MENSAGEM: ..." lines, without the
                                       // start-up's note that there is no Internet
  bool semInternet = false;            // that note was shown (exit status 1)
  bool morto = false;                  // ended by SIGKILL

  // Everything it printed, for a failed expectation's message.
  std::string Texto() const {
    std::string t;
    for (const auto* linhas : {&diario, &mensagens}) {
      for (const auto& l : *linhas) t += l + "\n";
    }
    return t;
  }

  // The exit status of a run that showed no message of its own.
  int SaidaSemMensagem() const { return semInternet ? 1 : 0; }
};

// kvsinc --executa `rotina` --ini `ini` [`opcoes`] `dados` JOAO `senha`;
// `interrupcao` ("KV_MORRE_EM=ponto", "KV_FALHA_EM=ponto") goes into its
// environment.
inline ResultadoKvsinc ExecutaKvsinc(const std::string& rotina, const std::filesystem::path& ini,
                                     const std::filesystem::path& dados, const std::string& senha,
                                     const std::string& interrupcao = "",
                                     const std::string& opcoes = "") {
  const auto erros = ini.parent_path() / ("erros-" + rotina + ".txt");
  const std::string comando = interrupcao + " " + std::string(KV_KVSINC) + " --executa " + rotina +
                              " --ini '" + ini.string() + "' " + opcoes + " '" + dados.string() +
                              "' JOAO " + senha + " 2>'" + erros.string() + "'";
  ResultadoKvsinc r;
  FILE* p = popen(comando.c_str(), "r");
  if (p == nullptr) return r;
  std::string saida;
  char buf[4096];
  for (size_t n; (n = fread(buf, 1, sizeof buf, p)) > 0;) saida.append(buf, n);
  const int status = pclose(p);
  r.saida = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  // The shell reports a child it did not replace itself with as 128 + signal.
  r.morto = (WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) || r.saida == 128 + SIGKILL;
  r.diario = LinhasDe(saida);
  std::ifstream in(erros);
  for (const auto& m : LinhasDe(std::string(std::istreambuf_iterator<char>(in), {}))) {
    if (m == "MENSAGEM: Você esta sem conexão com a Internet Sem Internet") {
      r.semInternet = true;
    } else {
      r.mensagens.push_back(m);
    }
  }
  return r;
}

}  // namespace kv::teste
