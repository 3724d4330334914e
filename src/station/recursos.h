// The long-lived objects of the program: created once the settings are
// read, owned for the life of the process (by the start-up, kv::Inicio) and
// handed to every run through a Contexto. Runs open and close the table,
// query and connection objects held here; they never create or destroy
// them.
//
// REQUIRES: used from the user-interface thread only. Porta and Relogio
// outlive this object.
#pragma once

#include "core/estado.h"
#include "core/interacao.h"
#include "core/porta.h"
#include "core/relogio.h"
#include "station/configuracao.h"
#include "station/controles.h"
#include "stores/sql/carregador_web.h"
#include "stores/sql/conexao_chaofabrica.h"
#include "stores/sql/conexao_web.h"
#include "stores/sql/consulta_chaofabrica.h"
#include "stores/sql/consulta_web.h"
#include "stores/sql/tabela_chaofabrica.h"
#include "stores/xbase/ambiente.h"
#include "stores/xbase/sql_local.h"
#include "stores/xbase/tabela.h"

namespace kv {

class Recursos {
 public:
  Recursos(Porta& porta, const Relogio& relogio, Configuracao configuracao);
  Recursos(const Recursos&) = delete;
  Recursos& operator=(const Recursos&) = delete;

  // The station's settings (kvgest.ini) and regional formats.
  const Configuracao config;
  const kv::Regiao& Regiao() const { return config.regiao; }

  EstadoPrograma estado;
  Interacao interacao;
  xbase::Ambiente ambiente;  // data directory, code page, lock scheme

  // The ERP's tables, each named at construction (index files from the
  // catalogue). aTabela is the general-purpose object the reference-data
  // runs rename for each catalogue table; it must be closed to be renamed.
  xbase::Tabela aDAV;       // SIPVENDA (DAV headers)
  xbase::Tabela aItens;     // SIITPVEN (DAV items)
  xbase::Tabela aClientes;  // CLIENTES
  xbase::Tabela aVendedor;  // VENDEDOR: open it with AbreVendedor
  xbase::Tabela aDadosSis;  // DADOSSIS
  xbase::Tabela aSIPEDW;    // staging: orders of the last imported batch
  xbase::Tabela aSIIPEDW;   // staging: their items
  xbase::Tabela aSICHAVES;  // key counters
  xbase::Tabela aSIRBDOC;   // document types
  xbase::Tabela aSICADTP;   // price-table headers
  xbase::Tabela aSIESTTP;   // price-table lines
  xbase::Tabela aTabela;    // general purpose

  // Local SQL over the data directory (settings of the table store: deleted
  // records hidden, the station's date format). adsQ and adsC are its
  // queries.
  xbase::ConexaoLocal adsConexao;
  xbase::ConsultaLocal adsQ;
  xbase::ConsultaLocal adsC;

  // At a Vendedor station the start-up leaves VENDEDOR in exclusive mode
  // for the life of the process; AbreVendedor opens it in that mode.
  bool vendedorExclusivo = false;
  void AbreVendedor();

  // Opens `t` exclusively. While another program holds it (the window of
  // this station while the scheduled runner starts, or the other way
  // round; the ERP) the run journals that it is waiting and tries again
  // for up to config.esperaTabelas seconds, then fails (kv::Erro Bloqueio)
  // saying what to close.
  void AbreExclusivoAguardando(xbase::Tabela& t);

  // The web connection. The start-up sets its database, user and password
  // (ConfiguraUC); every connect runs UCBeforeConnect, and the first
  // successful one of the process creates the missing web tables
  // (UCAfterConnect).
  sql::ConexaoWeb UC;
  sql::ConsultaWeb uq;                 // auxiliary query (the pending-batch lookup)
  sql::ConsultaWeb uqLote;             // LOTE
  sql::ConsultaWeb uqPedidos;          // pedidos: header query / upload buffer
  sql::ConsultaWeb uqProdutosPedidos;  // pedprod: item query / upload buffer
  sql::CarregadorWeb UniLoader1;
  sql::CarregadorWeb UniLoader2;

  // The shop-floor connection: database and password from the settings,
  // set again before every connect; UCBeforeConnect runs too.
  sql::ConexaoChaoFabrica UC_CF;
  sql::TabelaChaoFabrica qOpEntPneu;  // collection entries
  sql::TabelaChaoFabrica qOpCadPneu;  // tyres
  sql::ConsultaChaoFabrica qValorCF;  // auxiliary query for single values

  // Web database, user and password for the next connects of UC.
  void ConfiguraUC(const std::string& bancoWeb);

 private:
  void UCBeforeConnect();
  void UCAfterConnect();
};

// What a run receives: the long-lived objects and the window's controls.
struct Contexto {
  Recursos& r;
  Controles& controles;
};

// The common closing step at the start of every run and of the pending
// batch lookup: closes SIRBDOC, VENDEDOR, CLIENTES, SICADTP, SIESTTP,
// SIPVENDA, SIITPVEN and SICHAVES, detaches the pending-batch grid, closes
// the auxiliary query and empties its text, disconnects the local SQL,
// hides the progress bar, disconnects the web connection (rolling back an
// open transaction) and lets the window repaint. Leaves SIPEDW, SIIPEDW,
// DADOSSIS and the shop-floor connection as they are.
void FechaTabelas(Contexto& c);

}  // namespace kv
