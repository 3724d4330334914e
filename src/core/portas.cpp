#include "core/portas.h"

#include <ostream>

namespace kv {

std::string MensagemEmUmaLinha(const std::string& texto) {
  std::string s = texto;
  for (char& c : s) {
    if (c == '\r' || c == '\n') c = ' ';
  }
  return s;
}

void PortaConsole::LinhaAdicionada(const std::string& linha) {
  saida_ << (linha + "\n") << std::flush;
}

void PortaConsole::Mensagem(const std::string& texto) {
  ++mensagens_;
  // One write, so the line does not mix with the journal on a shared terminal.
  erros_ << ("MENSAGEM: " + MensagemEmUmaLinha(texto) + "\n") << std::flush;
}

void PortaGravadora::Mensagem(const std::string& texto) {
  mensagens.push_back(texto);
  if (aoMostrar != nullptr) aoMostrar(contexto, texto);
}

}  // namespace kv
