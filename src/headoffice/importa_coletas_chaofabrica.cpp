#include "headoffice/importa_coletas_chaofabrica.h"

#include <exception>

#include "core/erro.h"
#include "core/ponto_de_interrupcao.h"
#include "core/quadro_rotina.h"
#include "headoffice/grava_coleta_chaofabrica.h"

namespace kv::headoffice {
namespace {

// Rolls the shop-floor transaction back and keeps it open, as the import
// leaves it; a failure here is one more error of the run.
void DesfazRetendo(Recursos& r) {
  try {
    if (r.UC_CF.EmTransacao()) r.UC_CF.DesfazRetendo();
  } catch (const std::exception& e) {
    RegistraErro(r.interacao, r.estado, e.what());
  }
}

// Starts the transaction and opens what the import writes and walks.
void AbreImportacao(Recursos& r) {
  r.UC_CF.IniciaTransacao();
  r.qOpEntPneu.Abre();
  r.qOpCadPneu.Abre();
  r.AbreExclusivoAguardando(r.aSIPEDW);
  r.AbreExclusivoAguardando(r.aSIIPEDW);
}

// One collection per staged order. The order row is put in edit mode and
// stored around its collection (none of its fields changes), so a staging
// table that cannot be written stops the import before the commit.
// The entry numbers written.
std::vector<std::int32_t> GravaColetas(Contexto& c) {
  Recursos& r = c.r;
  xbase::Tabela& pedidos = r.aSIPEDW;
  std::vector<std::int32_t> entradas;
  try {
    for (pedidos.Primeiro(); !pedidos.Fim(); pedidos.Proximo()) {
      pedidos.Edita();
      if (const std::int32_t entrada = GravaColetaChaoFabrica(c); entrada != 0)
        entradas.push_back(entrada);
      pedidos.Grava();
    }
  } catch (const std::exception& e) {
    try {
      if (pedidos.EmEdicao()) pedidos.Cancela();
    } catch (const std::exception& e2) {
      RegistroExcecoes::Registra(e2, "GravaColetas");
    }
    DesfazRetendo(r);
    RegistraErro(r.interacao, r.estado, e.what());
  }
  return entradas;
}

}  // namespace

bool AbreBDChaoFabrica(Contexto& c) {
  Recursos& r = c.r;
  try {
    r.aSIPEDW.Fecha();
    r.aSIIPEDW.Fecha();
    r.UC_CF.Desconecta();
    r.UC_CF.Banco(r.estado.dbChaoFabrica);
    r.UC_CF.Conecta();
    return true;
  } catch (const std::exception& e) {
    RegistraErroAbertura(r.interacao, e.what(), r.ambiente.diretorio.string());
    return false;
  }
}

bool ImportaColetasChaoFabrica(Contexto& c, const AntesDeConfirmarColetas& antesDeConfirmar) {
  Recursos& r = c.r;
  if (!AbreBDChaoFabrica(c)) return false;
  try {
    AbreImportacao(r);
  } catch (const std::exception& e) {
    DesfazRetendo(r);
    r.interacao.AdicionaErro(e.what());
    return false;
  }

  r.interacao.Adiciona("Importando Coletas/Chão de Fabrica:");
  const std::vector<std::int32_t> entradas = GravaColetas(c);

  if (!r.estado.erroExecucao) {
    try {
      if (antesDeConfirmar) antesDeConfirmar(entradas);
      r.UC_CF.ConfirmaRetendo();
      PontoDeInterrupcao("coletas-confirmadas");
      return true;
    } catch (const std::exception& e) {
      RegistraErro(r.interacao, r.estado, e.what());
    }
  }
  DesfazRetendo(r);
  RegistraErro(r.interacao, r.estado, "Não foi possivel gravar os dados");
  return false;
}

void bImportaCFClick(Contexto& c) {
  c.r.estado.erroExecucao = false;
  ImportaColetasChaoFabrica(c);
}

}  // namespace kv::headoffice
