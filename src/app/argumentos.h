// The command line of kvsinc:
//   kvsinc DIR USER PASSWORD                         the window (as the ERP starts it)
//   kvsinc --executa RUN [--ini PATH] [--mapa N]... [--marca BOX,...] DIR USER PASSWORD
//   kvsinc --gera-senha                              hash for [GERAL] SENHA_ACESSO
//   kvsinc [--help]                                  usage
// --ini PATH is accepted before the parameters in window mode too.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "app/inicio.h"
#include "app/rotinas.h"
#include "station/controles.h"

namespace kv {

struct Argumentos {
  enum class Acao { Ajuda, GeraSenha, Janela, Executa };
  Acao acao = Acao::Ajuda;
  std::optional<std::filesystem::path> ini;
  std::optional<Rotina> rotina;     // --executa
  std::vector<std::int32_t> mapas;  // --mapa, in order (cxMapa1..3)
  std::vector<Caixa> marcas;        // --marca
  ParametrosLinha parametros;
};

// Throws kv::Erro (Uso) naming the argument that is wrong.
Argumentos LeArgumentos(const std::vector<std::string>& args);

std::string TextoUso();

}  // namespace kv
