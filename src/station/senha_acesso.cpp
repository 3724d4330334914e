/*
 * Hashes the launch password and checks a typed password against the stored hash with libsodium's
 * crypto_pwhash_str functions; LinhasIniSenha puts a new hash into the kvgest.ini lines.
 */
#include "station/senha_acesso.h"

#include <sodium.h>

#include "core/erro.h"

namespace kv {
namespace {

void IniciaSodium() {
  // sodium_init may run more than once; only a negative result means libsodium cannot be used.
  if (sodium_init() < 0) throw Erro(TipoErro::Uso, "libsodium não pôde ser iniciada");
}

}  // namespace

ResultadoSenha ConfereSenhaAcesso(std::string_view hash, std::string_view senha) {
  if (hash.empty()) return ResultadoSenha::NaoConfigurada;
  IniciaSodium();
  // crypto_pwhash_str_verify wants a NUL-terminated hash of bounded size.
  if (hash.size() >= crypto_pwhash_STRBYTES) return ResultadoSenha::NaoConfere;
  // Zero-filled, and the hash is shorter than the buffer, so the copy stays NUL-terminated.
  char texto[crypto_pwhash_STRBYTES] = {};
  hash.copy(texto, hash.size());
  const int r = crypto_pwhash_str_verify(texto, senha.data(), senha.size());
  return r == 0 ? ResultadoSenha::Confere : ResultadoSenha::NaoConfere;
}

std::string GeraHashSenha(std::string_view senha) {
  IniciaSodium();
  char hash[crypto_pwhash_STRBYTES];
  if (crypto_pwhash_str(hash, senha.data(), senha.size(), crypto_pwhash_OPSLIMIT_INTERACTIVE,
                        crypto_pwhash_MEMLIMIT_INTERACTIVE) != 0) {
    throw Erro(TipoErro::Uso, "Não foi possível gerar o hash da senha (memória insuficiente)");
  }
  return hash;
}

std::string LinhasIniSenha(std::string_view senha) {
  return "[GERAL]\nSENHA_ACESSO=" + GeraHashSenha(senha) + "\n";
}

}  // namespace kv
