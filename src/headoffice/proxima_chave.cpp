/*
 * Issues the next value of a SICHAVES counter: Incrementa stores the first record's field plus one
 * under the record's edit, while ProximaChave closes the table before and after each attempt and
 * retries only on lock errors.
 */
#include "headoffice/proxima_chave.h"

#include <thread>

#include "core/erro.h"

namespace kv::headoffice {
namespace {

std::int32_t Incrementa(xbase::Tabela& chaves, const std::string& campo) {
  chaves.Abre();
  chaves.Primeiro();
  chaves.Edita();
  const std::int64_t novo = chaves.Inteiro(campo) + 1;
  chaves.DefineInteiro(campo, novo);
  chaves.Grava();
  return static_cast<std::int32_t>(novo);
}

}  // namespace

std::int32_t ProximaChave(Contexto& c, const std::string& campo, const EsperaChave& espera) {
  xbase::Tabela& chaves = c.r.aSICHAVES;
  Interacao& interacao = c.r.interacao;
  for (int tentativa = 1;; ++tentativa) {
    chaves.Fecha();
    try {
      const std::int32_t novo = Incrementa(chaves, campo);
      chaves.Fecha();
      return novo;
    } catch (const Erro& e) {
      // Drops the unstored increment so that closing never writes a half-done edit.
      if (chaves.Aberta() && chaves.EmEdicao()) chaves.Cancela();
      chaves.Fecha();
      if (e.Tipo() != TipoErro::Bloqueio) throw;
      interacao.MensagemErro(std::string(e.what()) + "\r" + "\r" +
                             "Provavelmente outro usuário esta usando o arquivo, tente novamente");
      // With a person, the next attempt starts once the message is dismissed, without limit or
      // pause.
      if (!interacao.TemPessoa()) {
        // With the default of 10, the tenth failed attempt throws instead of sleeping again.
        if (tentativa >= espera.tentativas) {
          throw Erro(TipoErro::Bloqueio,
                     "O contador " + campo +
                         " de SICHAVES continua em uso por outro usuário após " +
                         std::to_string(tentativa) + " tentativas");
        }
        std::this_thread::sleep_for(espera.pausa);
      }
    } catch (...) {
      chaves.Fecha();
      throw;
    }
  }
}

}  // namespace kv::headoffice
