/*
 * Builds the program's long-lived objects from the settings and ties every table to one shared
 * table-engine environment. It also hooks the web and shop-floor connections to checks that run
 * before and after each connect. AbreExclusivoAguardando retries an exclusive open until the
 * configured deadline. FechaTabelas is the shared closing step each run begins with.
 */
#include "station/recursos.h"

#include <algorithm>
#include <chrono>
#include <thread>

#include "core/erro.h"
#include "stores/web/esquema_web.h"

namespace kv {
namespace {

// The web server, port, socket and password come from the settings, and the database name is given
// by the caller. At construction the database name is empty until ConfiguraUC sets it.
sql::ConfiguracaoWeb ConfiguracaoUC(const Configuracao& c, const std::string& banco) {
  sql::ConfiguracaoWeb w;
  w.servidor = c.webServidor;
  w.porta = c.webPorta;
  w.soquete = c.webSoquete;
  w.banco = banco;
  w.senha = c.webSenha;
  // No wait on a silent server is longer than the station allows.
  w.tempoLimiteLeitura = c.webTempoLimite;
  // The connect timeout keeps its own default unless the station's limit is lower. For example,
  // TEMPO_LIMITE=5 gives 5 s for both read and connect, while 30 leaves the connect timeout at its
  // default.
  w.tempoLimiteConexao = std::min(w.tempoLimiteConexao, c.webTempoLimite);
  w.compressao = c.webCompressao;
  return w;
}

// The environment keeps a pointer to the clock, so the clock must outlive every table built on
// this environment.
xbase::Ambiente AmbienteDe(const Configuracao& c, const Relogio& relogio) {
  xbase::Ambiente a;
  a.codePage = c.codePage;
  a.esquema = c.bloqueio;
  a.regiao = c.regiao;
  a.relogio = &relogio;
  return a;
}

}  // namespace

// Members are built in their declaration order. config comes before ambiente and UC, so AmbienteDe
// and ConfiguracaoUC can read it here. Moving config below them would make both read an unbuilt
// object.
Recursos::Recursos(Porta& porta, const Relogio& relogio, Configuracao configuracao)
    : config(std::move(configuracao)),
      interacao(porta, relogio),
      ambiente(AmbienteDe(config, relogio)),
      aDAV(ambiente),
      aItens(ambiente),
      aClientes(ambiente),
      aVendedor(ambiente),
      aDadosSis(ambiente),
      aSIPEDW(ambiente),
      aSIIPEDW(ambiente),
      aSICHAVES(ambiente),
      aSIRBDOC(ambiente),
      aSICADTP(ambiente),
      aSIESTTP(ambiente),
      aTabela(ambiente),
      adsConexao(ambiente),
      adsQ(adsConexao),
      adsC(adsConexao),
      UC(ConfiguracaoUC(config, ""), config.regiao),
      uq(UC),
      uqLote(UC),
      uqPedidos(UC),
      uqProdutosPedidos(UC),
      UniLoader1(UC),
      UniLoader2(UC),
      UC_CF({config.dbChaoFabrica, "SYSDBA", config.senhaChaoFabrica}, config.regiao),
      qOpEntPneu(UC_CF, "Op_EntPneu"),
      qOpCadPneu(UC_CF, "Op_CadPneu"),
      qValorCF(UC_CF) {
  aDAV.DefineNome("SIPVENDA");
  aItens.DefineNome("SIITPVEN");
  aClientes.DefineNome("CLIENTES");
  aVendedor.DefineNome("VENDEDOR");
  aDadosSis.DefineNome("DADOSSIS");
  aSIPEDW.DefineNome("SIPEDW");
  aSIIPEDW.DefineNome("SIIPEDW");
  aSICHAVES.DefineNome("SICHAVES");
  aSIRBDOC.DefineNome("SIRBDOC");
  aSICADTP.DefineNome("SICADTP");
  aSIESTTP.DefineNome("SIESTTP");
  uq.RemoveBrancosFinais(true);
  // Repairs the engine makes when it opens a table a killed run left behind.
  ambiente.registraReparo = [this](const std::string& linha) { interacao.Adiciona(linha); };
  // A text the ERP tables could not take as it was (cut, or characters
  // outside the code page): the run says so, one line per field.
  ambiente.registraAlteracao = [this](const std::string& linha) { interacao.Adiciona(linha); };

  // These hooks capture this. Recursos cannot be copied or assigned, so the captured pointer does
  // not go stale through a copy.
  UC.antesDeConectar = [this](sql::ConexaoWeb&) { UCBeforeConnect(); };
  UC.depoisDeConectar = [this](sql::ConexaoWeb&) { UCAfterConnect(); };
  UC_CF.antesDeConectar = [this](sql::ConexaoChaoFabrica& cf) {
    UCBeforeConnect();
    // The database is taken from estado on every connect, so a change there takes effect on the
    // next connect.
    cf.Banco(estado.dbChaoFabrica);
  };
}

void Recursos::ConfiguraUC(const std::string& bancoWeb) {
  UC.Configura(ConfiguracaoUC(config, bancoWeb));
}

void Recursos::UCBeforeConnect() {
  // This only warns; the connect still goes ahead.
  if (estado.sDiretorio.empty()) {
    interacao.Mensagem(
        "Conexão ativa\rInforme ao Desenvolvedor para desabilitar a conexão ativa nos fontes");
  }
}

void Recursos::UCAfterConnect() {
  if (!estado.primeiraConexao) return;
  // The flag is cleared before the tables are created, so a failed creation is not retried on
  // later connects.
  estado.primeiraConexao = false;  // also when creating the tables fails
  web::CriaTabelasWeb(UC, interacao);
}

void Recursos::AbreVendedor() {
  if (vendedorExclusivo) {
    AbreExclusivoAguardando(aVendedor);
  } else {
    aVendedor.Abre();
  }
}

void Recursos::AbreExclusivoAguardando(xbase::Tabela& t) {
  using namespace std::chrono;
  const seconds espera(config.esperaTabelas);
  const auto limite = steady_clock::now() + espera;
  std::string recusa;
  {
    // Scoped to the retry block, so it ends before the final Erro is thrown.
    RegistroExcecoes::BloqueioEsperado esperado;
    // avisado is false only on the first pass, so the waiting line is journaled once per call.
    for (bool avisado = false;; avisado = true) {
      try {
        t.AbreExclusivo();
        return;
      } catch (const Erro& e) {
        // Only lock refusals are retried. Any other error propagates at once.
        if (e.Tipo() != TipoErro::Bloqueio) throw;
        // The deadline is checked after each failed try. With ESPERA_TABELAS=0 exactly one try is
        // made, and 30 s with 250 ms pauses gives about 120 tries.
        if (steady_clock::now() >= limite) {
          recusa = e.what();
          break;
        }
      }
      if (!avisado) {
        interacao.Adiciona("Aguardando " + t.Nome() + ", aberto por outro programa (até " +
                           std::to_string(espera.count()) + " s)");
      }
      std::this_thread::sleep_for(milliseconds(250));
    }
  }
  // The last refusal text comes first, followed by how long the run waited and what to close.
  throw Erro(TipoErro::Bloqueio,
             recusa + "\r\rAguardado " + std::to_string(espera.count()) +
                 " s (ESPERA_TABELAS). Feche a janela do kvsinc desta estação, ou aguarde o fim da "
                 "rotina agendada ou do programa do ERP que usa a tabela, e tente de novo");
}

// Tables close first. The grid is then detached before uq, the query behind it, is closed and
// emptied. The window repaints only at the end.
void FechaTabelas(Contexto& c) {
  Recursos& r = c.r;
  for (xbase::Tabela* t : {&r.aSIRBDOC, &r.aVendedor, &r.aClientes, &r.aSICADTP, &r.aSIESTTP,
                           &r.aDAV, &r.aItens, &r.aSICHAVES}) {
    t->Fecha();
  }
  c.controles.DesligaGrade();
  r.uq.Fecha();
  r.uq.Limpa();
  r.adsConexao.Desconecta();
  r.interacao.BarraEsconde();
  r.UC.Desconecta();
  r.interacao.ProcessaEventos();
}

}  // namespace kv
