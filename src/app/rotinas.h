// The runs a button (or the headless runner's --executa) starts, by name.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "station/conexao_internet.h"
#include "station/controles.h"
#include "station/recursos.h"

namespace kv {

enum class Rotina {
  ExportaPedidos,    // "Exporta Pedidos WEb"
  ImportaClientes,   // "Importa Clientes"
  ImportaTabelas,    // "Importa Tabelas"
  ConsultaLotes,     // "Consulta Lote Web Pendentes para Importar"
  ImportaLote,       // "Importa Lote Web "
  ImportaColetas,    // "Importa Coletas Chão de Fabrica"
  ExportaCadastros,  // "Exportação"
};

// The runner's names: "exporta-pedidos", "importa-clientes", ...
const char* NomeRotina(Rotina r);
std::optional<Rotina> RotinaDeNome(std::string_view nome);
Botao BotaoDaRotina(Rotina r);

// Empty when the window offers the routine's button at this station; else
// why it does not (the routine belongs to the other mode, or the
// shop-floor import at a business that is not a tyre business).
std::optional<std::string> RotinaRecusada(Rotina r, const EstadoPrograma& estado);

// Runs `r` as if its button had been pressed; `temConexao` is the
// station's Internet check (injected by tests).
void ExecutaRotina(Rotina r, Contexto& c, const ConsultaConexao& temConexao);

// The map edits' check (ChecaMapaCadastrado): true when `mapa` is not a
// registered map and the entry is refused.
bool MapaRecusado(Contexto& c, std::int32_t mapa);

}  // namespace kv
