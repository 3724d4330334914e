/*
 * Runs the program's start-up and closing for whichever front end hands in a Porta, a Relogio and
 * Controles. FormCreate keeps the command-line parameters and calls Lerini, which builds Recursos
 * and the Contexto over it, so FormCreate must come before FormActivate, FormClose, R and Ctx.
 * FormActivate does its work only on the first call: the launch password, the Firebird client, the
 * data directory, the web database name from aDadosSis and the web connection, then the controls
 * for the Vendedor or Empresa mode. Any failed check goes through Encerra and returns Encerrada.
 * The launch password is zeroed once checked and again on destruction.
 */
#include "app/inicio.h"

#include <sodium.h>

#include "app/rotinas.h"
#include "station/senha_acesso.h"
#include "stores/sql/cliente_firebird.h"

namespace kv {
namespace {

// Names the settings file read, or looked for and not found: a station
// started from another folder, or with --ini, reads another kvgest.ini.
std::string MensagemSenhaNaoConfigurada(const std::filesystem::path& ini) {
  // Copying the bytes of u8string into std::string gives the UTF-8 path text for the message,
  // whether u8string returns std::string or std::u8string.
  const auto u8 = ini.u8string();
  const std::string caminho(u8.begin(), u8.end());
  std::error_code erro;
  // With the error_code overload, a path whose existence cannot be checked is reported as not
  // found instead of throwing.
  if (!std::filesystem::exists(ini, erro)) {
    return "Senha de acesso não configurada\r\rArquivo de configuração não encontrado:\r" +
           caminho + "\r\rCrie-o com SENHA_ACESSO em [GERAL] (kvsinc --gera-senha)";
  }
  // The file exists but holds no usable password hash, so the message names the file that was
  // read.
  return std::string(kMensagemSenhaNaoConfigurada) + "\r\rArquivo lido:\r" + caminho;
}

}  // namespace

Inicio::Inicio(Porta& porta, const Relogio& relogio, Controles& controles, GanchosInicio ganchos)
    : porta_(porta), relogio_(relogio), controles_(controles), ganchos_(std::move(ganchos)) {}

// Runs even when FormActivate never reached ConfereSenha, so the password does not stay in memory.
Inicio::~Inicio() { sodium_memzero(DSenha_.data(), DSenha_.size()); }

void Inicio::FormCreate(ParametrosLinha parametros, std::filesystem::path ini) {
  usuario_ = std::move(parametros.usuario);
  DSenha_ = std::move(parametros.senha);
  // A moved-from string's contents are unspecified, so whatever it still holds is zeroed as well.
  sodium_memzero(parametros.senha.data(), parametros.senha.size());
  ini_ = std::move(ini);
  // Lerini reads ini_ and usuario_, so both must be set before this call.
  Lerini();
  // recursos_ exists only once Lerini has run.
  EstadoPrograma& e = recursos_->estado;
  e.primeiraAtivacao = true;
  e.primeiraConexao = true;
  e.erroExecucao = false;
  e.camposPneuPresentes = false;
  e.sDiretorio = std::move(parametros.diretorio);
  e.DUsuario = usuario_;
}

void Inicio::Lerini() {
  // ctx_ refers to *recursos_, so it is rebuilt right after each new Recursos.
  recursos_ = std::make_unique<Recursos>(porta_, relogio_, LeConfiguracao(ini_, usuario_));
  ctx_ = std::make_unique<Contexto>(Contexto{*recursos_, controles_});
  Recursos& r = *recursos_;
  r.interacao.Limpa();
  const Configuracao& c = r.config;
  r.estado.dbChaoFabrica = c.dbChaoFabrica;
  r.estado.servidorDav = c.servidorDav;
  if (c.Vendedor()) {
    r.estado.modo = Modo::Vendedor;
    r.interacao.Adiciona("Servidor DAV:" + c.servidorDav);
  } else {
    r.estado.modo = Modo::Empresa;
  }
  // The headless runner clears this hook, so no skin is applied there.
  if (ganchos_.aplicaSkin) ganchos_.aplicaSkin(c.skin);
}

// The error message goes through the journal first, then the controls are asked to close the
// window.
void Inicio::Encerra(const std::string& mensagem) {
  ctx_->r.interacao.MensagemErro(mensagem);
  ctx_->controles.FechaJanela();
}

bool Inicio::ConfereSenha() {
  const ResultadoSenha r = ConfereSenhaAcesso(ctx_->r.config.senhaAcessoHash, DSenha_);
  // The password is wiped whatever the result, so only the first call checks the real value.
  sodium_memzero(DSenha_.data(), DSenha_.size());
  DSenha_.clear();
  switch (r) {
    case ResultadoSenha::Confere:
      return true;
    case ResultadoSenha::NaoConfigurada:
      Encerra(MensagemSenhaNaoConfigurada(ini_));
      return false;
    case ResultadoSenha::NaoConfere:
      Encerra(kMensagemSenhaInvalida);
      return false;
  }
  // Reached only for a value outside the three cases above.
  return false;
}

bool Inicio::ClienteChaoFabricaDisponivel() {
  const EstadoPrograma& e = ctx_->r.estado;
  // Seller mode, or a head office with no shop-floor database, has no need for the Firebird
  // client.
  if (e.Vendedor() || e.dbChaoFabrica.empty()) return true;
  try {
    // A temporary client is made only to see whether it throws; its message then ends the program.
    sql::ClienteFirebird();
    return true;
  } catch (const std::exception& erro) {
    Encerra(erro.what());
    return false;
  }
}

Ativacao Inicio::FormActivate() {
  EstadoPrograma& e = ctx_->r.estado;
  Controles& tela = ctx_->controles;
  Interacao& diario = ctx_->r.interacao;
  if (!e.primeiraAtivacao) return Ativacao::JaFeita;
  // The flag is cleared before any check, so a start-up ended by Encerra does not run again on a
  // later activation.
  e.primeiraAtivacao = false;

  tela.Maximiza();
  ctx_->r.ambiente.ocultaApagados = true;

  // The launch password, before any table or connection is touched.
  if (!ConfereSenha()) return Ativacao::Encerrada;
  if (!ClienteChaoFabricaDisponivel()) return Ativacao::Encerrada;

  const bool online = ganchos_.temConexaoInternet();
  // Having no internet only writes a message; the start-up goes on.
  if (!online) {
    diario.Mensagem("Você esta sem conexão com a Internet Sem Internet");
  }
  if (e.sDiretorio.empty()) {
    Encerra("Não foi informado o parametro do diretorio");
    return Ativacao::Encerrada;
  }

  Recursos& r = *recursos_;
  r.adsConexao.Desconecta();
  tela.DefineCaminhoDados(e.modo, e.sDiretorio);
  tela.MostraRotulosEmpresa(false);

  r.ambiente.diretorio = e.sDiretorio;
  r.aDadosSis.Abre();
  r.adsConexao.DefineCaminho(e.sDiretorio);
  // The web database name and the company fields come from the first record of aDadosSis.
  r.aDadosSis.Primeiro();
  e.bdWeb = r.aDadosSis.Texto("BDWEB_PED");
  // Checked before connecting: an empty name would log in as nobody and the
  // person would read a server error instead of what to fix.
  if (e.bdWeb.empty()) {
    Encerra("Favor configurar nos dados da empresa o BD");
    return Ativacao::Encerrada;
  }

  if (ganchos_.antesDaConexaoWeb) ganchos_.antesDaConexaoWeb();
  r.ConfiguraUC(e.bdWeb);
  try {
    r.UC.Conecta();
  } catch (const std::exception& erro) {
    // A failed connection ends the program, with "Tente mais tarde" after the server's message.
    Encerra(std::string(erro.what()) + "\r\r" + "Tente mais tarde");
    return Ativacao::Encerrada;
  }

  e.empresa = r.aDadosSis.Texto("empresa");
  tela.DefinePainel(0, e.empresa);
  e.TIPONF = r.aDadosSis.Texto("TIPONF");
  e.TIPOFAT = r.aDadosSis.Texto("TIPOFAT");
  // Relabels two check boxes and shows the bImportaCF button.
  if (e.Pneus()) {
    tela.DefineLegendaCaixa(Caixa::cTabPrecos, "Tabelas Medida/Desenho/Mod:");
    tela.DefineLegendaCaixa(Caixa::cVendedores, "Vendedores/Coletadores:");
    tela.MostraBotao(Botao::bImportaCF, true);
  }
  r.aDadosSis.Fecha();
  tela.DefinePainel(1, e.Vendedor() ? "Vendedor" : "Empresa");
  tela.DefinePainel(2, "BD:" + e.bdWeb);
  tela.DefinePainel(3, e.sDiretorio);

  r.aVendedor.Abre();
  if (e.Vendedor()) {
    r.aVendedor.Fecha();
    r.vendedorExclusivo = true;
    // vendedorExclusivo is set before AbreVendedor reopens VENDEDOR, which was closed just above.
    r.AbreVendedor();
    r.aVendedor.Pack();
    // For example, two seller records end the program; one record goes on.
    if (r.aVendedor.ContaRegistros() > 1) {
      Encerra("KV Sincronismo Vendedor\r\rNão pode haver mais de um vendedor configurado");
      return Ativacao::Encerrada;
    }
    tela.MostraAbaDoModo(Modo::Vendedor);
    for (Botao b : {Botao::btnExportaPedidosWeb, Botao::btnImportaClientes}) {
      tela.HabilitaBotao(b, true);
      tela.MostraBotao(b, true);
    }
  } else {
    // With fewer than two sellers the head office only gets a message and goes on.
    if (r.aVendedor.ContaRegistros() < 2) {
      diario.Mensagem("KV Sincronismo Empresa\r\rDeve haver mais de um vendedor configurado");
    }
    tela.MostraAbaDoModo(Modo::Empresa);
    tela.HabilitaBotao(Botao::btnImportaweb, false);
    for (Botao b : {Botao::btnExportaClientes, Botao::btnBuscaLote}) {
      tela.HabilitaBotao(b, true);
      tela.MostraBotao(b, true);
    }
    // Needs both a connection and the hook's consent; the headless runner gives it only for
    // ImportaLote.
    if (online && ganchos_.consultaLotesNaPartida) {
      // Exactly as if its button had been pressed.
      ExecutaRotina(Rotina::ConsultaLotes, *ctx_, ganchos_.temConexaoInternet);
    }
  }
  // Closes VENDEDOR in both modes before reporting success.
  r.aVendedor.Fecha();
  return Ativacao::Concluida;
}

// The staging tables, the order tables, the web connection and VENDEDOR are closed first, then
// FechaTabelas closes the rest.
void Inicio::FormClose() {
  Recursos& r = *recursos_;
  r.aSIPEDW.Fecha();
  r.aSIIPEDW.Fecha();
  r.aDAV.Fecha();
  r.aItens.Fecha();
  r.UC.Desconecta();
  r.aVendedor.Fecha();
  FechaTabelas(*ctx_);
}

}  // namespace kv
