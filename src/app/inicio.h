// Start-up and closing of the program, the same for the window and the
// headless runner: FormCreate (with Lerini), the activation work done once
// per process (FormActivate) and FormClose. No widgets here: the window
// and the runner hand in their Porta and Controles. Inicio owns the
// long-lived objects (Recursos), made once the settings are read.
//
// REQUIRES: used from the user-interface thread.
#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <string>

#include "station/conexao_internet.h"
#include "station/controles.h"
#include "station/recursos.h"

namespace kv {

// The three parameters the ERP passes: data directory, user, launch password.
struct ParametrosLinha {
  std::string diretorio;
  std::string usuario;
  std::string senha;
};

struct GanchosInicio {
  ConsultaConexao temConexaoInternet = &TemConexaoInternet;
  // Applies the named look to every control (the window); may be empty.
  std::function<void(const std::string& skin)> aplicaSkin;
  // Called once the local checks have passed, just before the web
  // connection is made (the window shows itself here); may be empty.
  std::function<void()> antesDaConexaoWeb;
  // Whether a head office looks up the pending batches at start-up, as its
  // window does. The runner does it only for the routine that needs it (the
  // batch import): the lookup holds the staging tables, which an open
  // window of the same station may be holding.
  bool consultaLotesNaPartida = true;
};

enum class Ativacao {
  JaFeita,    // not the first activation: nothing done
  Concluida,  // the program is ready for the buttons
  Encerrada,  // a message ended the program (the window was asked to close)
};

class Inicio {
 public:
  // `porta`, `relogio` and `controles` must outlive this object.
  Inicio(Porta& porta, const Relogio& relogio, Controles& controles, GanchosInicio ganchos);
  ~Inicio();
  Inicio(const Inicio&) = delete;
  Inicio& operator=(const Inicio&) = delete;

  // Keeps the parameters, calls Lerini with `ini` and initialises the
  // program-wide state. Throws kv::Erro (Configuracao) for a settings file
  // that cannot be used.
  void FormCreate(ParametrosLinha parametros, std::filesystem::path ini);
  // The activation work; runs only on the first call. Errors other than the
  // ones the start-up reports itself (a missing DADOSSIS, a VENDEDOR held by
  // another program) are thrown to the caller, after which the program ends.
  Ativacao FormActivate();
  // Closes the staging tables, SIPVENDA, SIITPVEN, the web connection and
  // VENDEDOR, then FechaTabelas.
  void FormClose();

  // REQUIRES: after FormCreate.
  Recursos& R() { return *recursos_; }
  Contexto& Ctx() { return *ctx_; }
  const ConsultaConexao& TemConexao() const { return ganchos_.temConexaoInternet; }

 private:
  // Reads the settings, makes the long-lived objects, clears the journal,
  // applies the skin.
  void Lerini();
  bool ConfereSenha();
  // A head office with a shop-floor database needs the Firebird client
  // library: without it the program ends here with the message saying what
  // to install, rather than at every tyre import. False after Encerra.
  bool ClienteChaoFabricaDisponivel();
  void Encerra(const std::string& mensagem);

  Porta& porta_;
  const Relogio& relogio_;
  Controles& controles_;
  std::unique_ptr<Recursos> recursos_;
  std::unique_ptr<Contexto> ctx_;
  GanchosInicio ganchos_;
  std::filesystem::path ini_;
  std::string usuario_;
  std::string DSenha_;  // wiped once checked
};

}  // namespace kv
