// The headless runner: the window's start-up without a window, one run as
// if its button had been pressed, then the window's closing. Journal lines
// go to `saida` as they are appended; each modal message goes to `erros` as
// one "MENSAGEM: " line.
#pragma once

#include <iosfwd>

#include "app/argumentos.h"
#include "app/inicio.h"

namespace kv {

// Exit status of the runner.
enum SaidaExecutor : int {
  kSaidaOk = 0,      // the run ended clean: no message, no error in its journal
  kSaidaErros = 1,   // the run went on, with errors: it showed a message or its
                     // journal reports one (a step that failed, rows not sent
                     // or not imported)
  kSaidaInicio = 2,  // start-up ended the program (or bad arguments)
};

// REQUIRES: a.acao == Executa.
int ExecutaSemJanela(const Argumentos& a, const std::filesystem::path& ini, std::ostream& saida,
                     std::ostream& erros, GanchosInicio ganchos = {});

}  // namespace kv
