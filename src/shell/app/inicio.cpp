/*
 * Drives the window's start-up. FormCreate stores the launch parameters and reads kvgest.ini.
 * FormActivate, run once, checks the launch password and the data directory. FormClose closes the
 * tables. The password lives only in DSenha_, which is wiped after the check or on destruction.
 */
#include "shell/app/inicio.h"

#include <sodium.h>

#include "shell/app/rotinas.h"
#include "shell/contexto/senha_acesso.h"

namespace kv {

Inicio::Inicio(Recursos& r, Controles& controles, GanchosInicio ganchos)
    : ctx_{r, controles}, ganchos_(std::move(ganchos)) {}

Inicio::~Inicio() { sodium_memzero(DSenha_.data(), DSenha_.size()); }

void Inicio::FormCreate(ParametrosLinha parametros, std::filesystem::path ini) {
  EstadoPrograma& e = ctx_.r.estado;
  e.primeiraAtivacao = true;
  e.primeiraConexao = true;
  e.erroExecucao = false;
  e.camposPneuPresentes = false;
  e.modo = Modo::Vendedor;  // until Lerini decides
  e.sDiretorio = std::move(parametros.diretorio);
  e.DUsuario = std::move(parametros.usuario);
  DSenha_ = std::move(parametros.senha);
  // Wipes whatever bytes the moved-from parameter may still hold.
  sodium_memzero(parametros.senha.data(), parametros.senha.size());
  ini_ = std::move(ini);
  Lerini();
}

void Inicio::Lerini() {
  Recursos& r = ctx_.r;
  r.interacao.Limpa();
  // The user name selects the skin key, so part of the settings depends on who launched the
  // program.
  r.AplicaConfiguracao(LeConfiguracao(ini_, r.estado.DUsuario));
  const Configuracao& c = r.Config();
  r.estado.dbChaoFabrica = c.dbChaoFabrica;
  r.estado.servidorDav = c.servidorDav;
  if (c.Vendedor()) {
    r.estado.modo = Modo::Vendedor;
    r.interacao.Adiciona("Servidor DAV:" + c.servidorDav);
  } else {
    r.estado.modo = Modo::Empresa;
  }
  if (ganchos_.aplicaSkin) ganchos_.aplicaSkin(c.skin);
}

void Inicio::Encerra(const std::string& mensagem) {
  ctx_.r.interacao.Mensagem(mensagem);
  ctx_.controles.FechaJanela();
}

// DSenha_ is wiped before the result is acted on, whatever it is, so a second call would check an
// empty password.
bool Inicio::ConfereSenha() {
  const ResultadoSenha r = ConfereSenhaAcesso(ctx_.r.Config().senhaAcessoHash, DSenha_);
  sodium_memzero(DSenha_.data(), DSenha_.size());
  DSenha_.clear();
  switch (r) {
    case ResultadoSenha::Confere:
      return true;
    case ResultadoSenha::NaoConfigurada:
      Encerra(kMensagemSenhaNaoConfigurada);
      return false;
    case ResultadoSenha::NaoConfere:
      Encerra(kMensagemSenhaInvalida);
      return false;
  }
  // Reached only for a value outside the enumeration.
  return false;
}

Ativacao Inicio::FormActivate() {
  EstadoPrograma& e = ctx_.r.estado;
  Controles& tela = ctx_.controles;
  Interacao& diario = ctx_.r.interacao;
  if (!e.primeiraAtivacao) return Ativacao::JaFeita;
  // Cleared before any step, so the later of the two calls (window activation and the start-up
  // timer) returns JaFeita and start-up runs once.
  e.primeiraAtivacao = false;

  tela.Maximiza();
  ctx_.r.ambiente.ocultaApagados = true;

  // The launch password, before any table or connection is touched.
  if (!ConfereSenha()) return Ativacao::Encerrada;

  // A missing connection only warns; the start-up goes on.
  if (!ganchos_.temConexaoInternet()) {
    diario.Mensagem("Você esta sem conexão com a Internet Sem Internet");
  }
  if (e.sDiretorio.empty()) {
    Encerra("Não foi informado o parametro do diretorio");
    return Ativacao::Encerrada;
  }

  tela.DefineCaminhoDados(e.modo, e.sDiretorio);
  tela.MostraRotulosEmpresa(false);
  return Ativacao::Concluida;
}

void Inicio::FormClose() { FechaTabelas(ctx_); }

}  // namespace kv
