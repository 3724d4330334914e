/*
 * Checks the access-password helpers. GeraHashSenha must produce a salted argon2id string that
 * does not contain the password. ConfereSenhaAcesso tells a match, a mismatch and a missing hash
 * apart, and treats malformed hashes as a mismatch. LinhasIniSenha must produce a [GERAL] section
 * whose hash verifies, and the user messages must never show a password.
 */
#include "station/senha_acesso.h"

#include <gtest/gtest.h>

namespace kv {
namespace {

TEST(SenhaAcesso, ConfereSoASenhaCerta) {
  const std::string hash = GeraHashSenha("kv 2026!");
  // rfind with position 0 tests only whether the hash starts with that prefix.
  EXPECT_EQ(hash.rfind("$argon2id$", 0), 0u) << hash;
  EXPECT_EQ(hash.find("kv 2026!"), std::string::npos);
  EXPECT_EQ(ConfereSenhaAcesso(hash, "kv 2026!"), ResultadoSenha::Confere);
  EXPECT_EQ(ConfereSenhaAcesso(hash, "kv 2026"), ResultadoSenha::NaoConfere);
  EXPECT_EQ(ConfereSenhaAcesso(hash, ""), ResultadoSenha::NaoConfere);
  EXPECT_EQ(ConfereSenhaAcesso(hash, "KV 2026!"), ResultadoSenha::NaoConfere);
}

// Hashing the same input twice must give different strings, because each hash gets its own salt.
TEST(SenhaAcesso, SalDiferenteACadaHash) { EXPECT_NE(GeraHashSenha("x"), GeraHashSenha("x")); }

// Only an empty hash means not configured. Plain text, or a 500-character run of '$', is a
// mismatch and not an error.
TEST(SenhaAcesso, SemHashOuHashEstragado) {
  EXPECT_EQ(ConfereSenhaAcesso("", "qualquer"), ResultadoSenha::NaoConfigurada);
  EXPECT_EQ(ConfereSenhaAcesso("texto-puro", "texto-puro"), ResultadoSenha::NaoConfere);
  EXPECT_EQ(ConfereSenhaAcesso(std::string(500, '$'), "x"), ResultadoSenha::NaoConfere);
}

TEST(SenhaAcesso, LinhasDoIni) {
  const std::string linhas = LinhasIniSenha("abc");
  ASSERT_EQ(linhas.rfind("[GERAL]\nSENHA_ACESSO=$argon2id$", 0), 0u) << linhas;
  // Takes everything after '=' except the final newline. For "[GERAL]\nSENHA_ACESSO=H\n", size
  // minus the position of '=' minus 2 is exactly the length of H.
  const std::string hash =
      linhas.substr(linhas.find('=') + 1, linhas.size() - linhas.find('=') - 2);
  EXPECT_EQ(ConfereSenhaAcesso(hash, "abc"), ResultadoSenha::Confere);
}

TEST(SenhaAcesso, MensagensNaoMostramSenha) {
  EXPECT_STREQ(kMensagemSenhaInvalida, "Senha de acesso inválida");
  EXPECT_NE(std::string(kMensagemSenhaNaoConfigurada).find("SENHA_ACESSO"), std::string::npos);
}

}  // namespace
}  // namespace kv
