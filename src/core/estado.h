// Program-wide state held by the main window for the life of the process and
// read or set by the runs. Plain values only: the long-lived table and
// connection objects live in kv::Recursos.
#pragma once

#include <cstdint>
#include <string>

#include "core/valor.h"

namespace kv {

enum class Modo { Vendedor, Empresa };

struct EstadoPrograma {
  std::string sDiretorio;  // data directory (command-line parameter 1)
  std::string DUsuario;    // ERP user name (parameter 2)
  Modo modo = Modo::Vendedor;
  std::string servidorDav;    // [GERAL] SERVIDOR_DAV
  std::string dbChaoFabrica;  // [PNEUS] DB_CHAOFABRICA
  std::string bdWeb;          // DADOSSIS.BDWEB_PED
  std::string empresa;        // DADOSSIS.empresa
  std::string TIPONF;
  std::string TIPOFAT;
  bool primeiraAtivacao = true;
  bool primeiraConexao = true;
  bool erroExecucao = false;           // the run error flag
  bool camposPneuPresentes = false;    // tyre columns present
  DataHora inicioExecucao;             // run start time
  std::int32_t loteAtual = 0;          // current batch number, 0 = none
  std::int32_t numeroMapas = 0;        // map count of the current batch
  std::string sMapa1, sMapa2, sMapa3;  // route texts of the current batch

  bool Vendedor() const { return modo == Modo::Vendedor; }
  bool Pneus() const { return TIPOFAT == "SIFAT049"; }
};

}  // namespace kv
