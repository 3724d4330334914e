// A temporary folder for one test, removed at the end; optionally filled
// with a copy of a fixture folder (the fixtures themselves are never changed).
#pragma once

#include <filesystem>
#include <string>

namespace kv::teste {

class PastaTemporaria {
 public:
  PastaTemporaria();
  ~PastaTemporaria();
  PastaTemporaria(const PastaTemporaria&) = delete;
  PastaTemporaria& operator=(const PastaTemporaria&) = delete;

  const std::filesystem::path& Caminho() const { return caminho_; }
  std::string Texto() const { return caminho_.string(); }

  // Copies every file of tests/fixtures/<nome> (e.g. "erp-small") here,
  // writable, and returns this folder.
  const std::filesystem::path& CopiaFixture(const std::string& nome);

 private:
  std::filesystem::path caminho_;
};

std::filesystem::path PastaFixture(const std::string& nome);

}  // namespace kv::teste
