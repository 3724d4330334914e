/*
 * Writes the settings files the tests start stations with: EscreveIni puts [GERAL] with CODEPAGE
 * and the password's hash first, then the caller's lines, then whole sections such as the one
 * SecaoWeb builds.
 */
#include "apoio/ini_teste.h"

#include <fstream>
#include <map>

#include "station/senha_acesso.h"

namespace kv::teste {

const std::string& HashDe(const std::string& senha) {
  static std::map<std::string, std::string> hashes;
  auto it = hashes.find(senha);
  // Only the first lookup of a password hashes it; later ones return the stored string, whose
  // reference stays valid because std::map nodes never move.
  if (it == hashes.end()) it = hashes.emplace(senha, GeraHashSenha(senha)).first;
  return it->second;
}

std::filesystem::path EscreveIni(const std::filesystem::path& arquivo, const std::string& senha,
                                 const std::string& geral, const std::string& outras) {
  std::ofstream(arquivo) << "[GERAL]\nCODEPAGE=850\nSENHA_ACESSO=" << HashDe(senha) << "\n"
                         << geral << outras;
  return arquivo;
}

std::string SecaoWeb(const std::string& soquete) { return "[WEB]\nSOQUETE=" + soquete + "\n"; }

}  // namespace kv::teste
