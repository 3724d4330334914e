// A head-office station for the runs' tests: a copy of the ERP fixture
// tables whose DADOSSIS names a fresh web database on the private MariaDB
// (with the tables the program provisions and the installation schema), a
// kvgest.ini without SERVIDOR_DAV, and the start-up run with a recording
// port, a fixed clock and the controls in memory.
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "apoio/bancos_teste.h"
#include "apoio/pasta_temporaria.h"
#include "app/inicio.h"
#include "core/portas.h"
#include "core/relogio.h"
#include "station/controles.h"
#include "stores/xbase/tabela.h"

namespace kv::teste {

// A pedidos row (a DAV exported by a sales-rep station).
struct PedidoWeb {
  std::int32_t lote = 1;
  std::int32_t dav = 1;
  std::int32_t cliente = 1;
  std::int32_t condicao = 7;
  std::string total = "10.00";
  std::string desconto = "0.00";
  std::int32_t tipo = 1;
  std::string data = "2013-03-01";
  std::int32_t vendedor = 16;
  std::string obs = "";
  std::int32_t mapa = 1;
};

// A pedprod row.
struct ItemWeb {
  std::int32_t lote = 1;
  std::int32_t dav = 1;
  std::int32_t produto = 3;
  std::string qtde = "1.000";
  std::string unitario = "10.000";
  std::string vendido = "10.000";
  std::string desconto = "0.00";
};

// One record of an ERP table, every field as text (trailing blanks cut).
using Registro = std::map<std::string, std::string>;

// A LOTE row as a sales-rep station's export leaves it.
struct LoteWeb {
  std::int32_t cod = 1;
  std::int32_t vendedor = 1;
  std::int32_t pedidos = 0;
  std::int32_t produtos = 0;
  std::int32_t mapas = 1;
  std::string rotas = "1/";
  std::string exportado = "S";
  std::string importado = "";
};

class EstacaoEmpresa {
 public:
  // `outrasSecoes`: whole sections appended to kvgest.ini.
  explicit EstacaoEmpresa(std::string outrasSecoes = "");
  ~EstacaoEmpresa();

  // FormCreate + FormActivate; `online` is what the Internet state answers.
  // The journal lines of the start-up stay in porta.linhas.
  void Inicia(bool online = false);
  Contexto& Ctx() { return inicio->Ctx(); }
  Recursos& R() { return inicio->R(); }

  // Web rows.
  void InsereVendedorWeb(std::int32_t codigo, const std::string& nome);
  void InsereLote(const LoteWeb& l);
  void InserePedido(const PedidoWeb& p);
  void InsereItem(const ItemWeb& i);

  // ERP tables of the station (code page 850), opened on demand.
  xbase::Ambiente AmbienteErp() const;
  void DefineCampoPrimeiro(const std::string& tabela, const std::string& campo,
                           const std::string& valor);
  // Sets `campo` of the record whose `chave` field holds `valorChave`.
  void DefineCampo(const std::string& tabela, const std::string& chave,
                   const std::string& valorChave, const std::string& campo,
                   const std::string& valor);
  // The live records of `tabela` whose `campo` holds `valor` (all when
  // `campo` is empty), in physical order.
  std::vector<Registro> Registros(const std::string& tabela, const std::string& campo = "",
                                  const std::string& valor = "");

  PastaTemporaria dados;
  PastaTemporaria config;
  BancoWebTeste web;
  PortaGravadora porta;
  RelogioFixo relogio;
  ControlesMemoria controles;
  std::unique_ptr<Inicio> inicio;
  std::filesystem::path ini;
};

// The tests' launch password.
inline constexpr const char* kSenhaTeste = "teste";

// Journal lines and messages as one text each (for readable failures).
std::string Junta(const std::vector<std::string>& linhas);

}  // namespace kv::teste
