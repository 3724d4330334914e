// Named points of the runs at which a crash-safety test interrupts a run
// of the real program:
//   KV_MORRE_EM=ponto[:N]  the process kills itself there (the N-th time the
//                          point is reached, the first by default), running
//                          no destructor and flushing no buffer, as a power
//                          cut or a kill would;
//   KV_FALHA_EM=ponto[:N]  an error (kv::Erro, Io) is thrown there instead,
//                          as a failing disk or server would.
// Without these variables a point costs two environment look-ups.
//
// REQUIRES: one thread.
#pragma once

#include <string_view>

namespace kv {

void PontoDeInterrupcao(std::string_view ponto);

}  // namespace kv
