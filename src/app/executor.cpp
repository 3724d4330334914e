#include "app/executor.h"

#include <algorithm>
#include <cstdint>
#include <ostream>
#include <sstream>
#include <string>

#include "app/rotinas.h"
#include "core/erro.h"
#include "core/portas.h"

namespace kv {
namespace {

// The pending-batch grid as text: the captions, then one line per batch,
// columns separated by tabs.
std::string TextoGrade(const DadosGrade& grade) {
  std::ostringstream saida;
  const char* separador = "";
  for (const ColunaGrade& col : ColunasGradeLotes()) {
    saida << separador << col.legenda;
    separador = "\t";
  }
  saida << "\n";
  for (const auto& linha : grade.linhas) {
    separador = "";
    for (const std::string& texto : linha) {
      saida << separador << texto;
      separador = "\t";
    }
    saida << "\n";
  }
  return saida.str();
}

// The first line of a run's output: when, which routine, which station (its
// data directory and ERP user, as on the command line), so that a
// scheduler's log that keeps run after run can be read.
std::string Cabecalho(const Argumentos& a, const DataHora& agora) {
  Regiao iso;
  iso.formatoData = "yyyy-mm-dd";
  return "=== " + iso.DataParaTexto(agora.data) + " " + iso.HoraParaTexto(agora.ms) +
         " kvsinc --executa " + NomeRotina(*a.rotina) + " " + a.parametros.diretorio + " " +
         a.parametros.usuario + " ===\n";
}

}  // namespace

int ExecutaSemJanela(const Argumentos& a, const std::filesystem::path& ini, std::ostream& saida,
                     std::ostream& erros, GanchosInicio ganchos) {
  PortaConsole porta(saida, erros);
  RelogioSistema relogio;
  porta.Imprime(Cabecalho(a, relogio.Agora()));
  ControlesMemoria controles;
  for (size_t k = 0; k < a.mapas.size(); ++k) {
    controles.DefineMapa(static_cast<int>(k + 1), a.mapas[k]);
  }
  for (Caixa c : a.marcas) controles.Marca(c);
  ganchos.aplicaSkin = nullptr;  // nothing to paint
  ganchos.consultaLotesNaPartida = *a.rotina == Rotina::ImportaLote;
  Inicio inicio(porta, relogio, controles, std::move(ganchos));

  try {
    ParametrosLinha p = a.parametros;
    inicio.FormCreate(std::move(p), ini);
    if (inicio.FormActivate() != Ativacao::Concluida) return kSaidaInicio;
  } catch (const std::exception& e) {
    RegistroExcecoes::Registra(e, "partida do programa");
    porta.MensagemErro(e.what());
    return kSaidaInicio;
  }

  const Rotina rotina = *a.rotina;
  // A button the window would not offer here is not pressed here either.
  if (const auto recusa = RotinaRecusada(rotina, inicio.Ctx().r.estado)) {
    porta.MensagemErro(*recusa);
    return kSaidaInicio;
  }
  const Interacao& diario = inicio.Ctx().r.interacao;
  const int mensagensAntes = porta.MensagensMostradas();
  const int errosAntes = diario.ErrosRelatados();
  try {
    // As the window's map edits do when a number is typed: a map that the
    // map register lacks is refused ("Mapa não cadatrado"), and then
    // nothing runs.
    const bool mapaRecusado = std::any_of(a.mapas.begin(), a.mapas.end(), [&](std::int32_t mapa) {
      return MapaRecusado(inicio.Ctx(), mapa);
    });
    if (!mapaRecusado) {
      ExecutaRotina(rotina, inicio.Ctx(), inicio.TemConexao());
      if (rotina == Rotina::ConsultaLotes && controles.gradeLigada) {
        porta.Imprime(TextoGrade(controles.grade));
      }
    }
  } catch (const std::exception& e) {
    // What the window's default error box would show.
    RegistroExcecoes::Registra(e, NomeRotina(rotina));
    porta.MensagemErro(e.what());
  }
  try {
    inicio.FormClose();
  } catch (const std::exception& e) {
    RegistroExcecoes::Registra(e, "FormClose");
    porta.MensagemErro(e.what());
  }
  const bool comErros =
      porta.MensagensMostradas() > mensagensAntes || diario.ErrosRelatados() > errosAntes;
  return comErros ? kSaidaErros : kSaidaOk;
}

}  // namespace kv
