// The launch password: the ERP passes it as the third parameter and the
// station keeps only a salted hash of it ([GERAL] SENHA_ACESSO, libsodium's
// crypto_pwhash_str format: Argon2id with its salt and costs inside).
//
// The password itself is never written anywhere: not in the journal, a log
// file, a message or the exception log.
#pragma once

#include <string>
#include <string_view>

namespace kv {

enum class ResultadoSenha { Confere, NaoConfigurada, NaoConfere };

// Checks `senha` against `hash` (constant time in the password).
// An empty hash gives NaoConfigurada; a malformed hash gives NaoConfere.
ResultadoSenha ConfereSenhaAcesso(std::string_view hash, std::string_view senha);

// A new salted hash of `senha`. Throws kv::Erro when libsodium fails
// (out of memory).
std::string GeraHashSenha(std::string_view senha);

// The lines to put in kvgest.ini for `senha`: "[GERAL]" and "SENHA_ACESSO=<hash>".
std::string LinhasIniSenha(std::string_view senha);

// The messages shown when the check fails (they never contain the password).
inline constexpr const char* kMensagemSenhaNaoConfigurada =
    "Senha de acesso não configurada\r\rConfigure SENHA_ACESSO em [GERAL] no kvgest.ini "
    "(kvsinc --gera-senha)";
inline constexpr const char* kMensagemSenhaInvalida = "Senha de acesso inválida";

}  // namespace kv
