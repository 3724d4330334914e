// The kvgest.ini of a test station, written the same way by every test.
#pragma once

#include <filesystem>
#include <string>

namespace kv::teste {

// One hash per password per process: hashing is slow on purpose.
const std::string& HashDe(const std::string& senha);

// Writes `arquivo`: [GERAL] with CODEPAGE=850 (the fixtures'), the hash of
// `senha` and the lines `geral`, then `outras` (whole sections). Returns
// `arquivo`.
std::filesystem::path EscreveIni(const std::filesystem::path& arquivo, const std::string& senha,
                                 const std::string& geral = "", const std::string& outras = "");

// The [WEB] section that reaches a test database over the server's socket.
std::string SecaoWeb(const std::string& soquete);

}  // namespace kv::teste
