/*
 * Builds the journal line of a field that could not be copied, and the row step of the price
 * progress bar.
 */
#include "stores/web/cadastros_web.h"

namespace kv::web {

std::string LinhaErroCampo(const std::string& mensagem, const std::string& campo,
                           const std::string& conteudo) {
  return "Erro:" + mensagem + " Campo:" + campo + "Conteudo:" + conteudo;
}

std::uint64_t PassoBarraPrecos(std::uint64_t linhas) {
  // Rounds to the nearest: 149 rows give 1 and 150 give 2; below 50 the step would be 0.
  const std::uint64_t passo = (linhas + 50) / 100;
  return passo == 0 ? 1 : passo;
}

}  // namespace kv::web
