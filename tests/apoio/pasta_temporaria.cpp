/*
 * Gives each PastaTemporaria its own new folder under the system temporary directory and removes
 * it, contents and all, when the object goes. CopiaFixture fills it with writable copies of a
 * fixture folder's files.
 */
#include "apoio/pasta_temporaria.h"

#include <atomic>
#include <chrono>
#include <random>

#ifndef _WIN32
#include <unistd.h>
#else
#include <process.h>
#define getpid _getpid
#endif

namespace kv::teste {

PastaTemporaria::PastaTemporaria() {
  static std::atomic<int> contador{0};
  std::random_device rd;
  // Process id, a counter shared by every object in the process, and a random number keep names
  // apart between processes, between objects of one process, and between runs that reuse a pid.
  const auto nome = "kvsinc-teste-" + std::to_string(getpid()) + "-" + std::to_string(contador++) +
                    "-" + std::to_string(rd());
  caminho_ = std::filesystem::temp_directory_path() / nome;
  std::filesystem::create_directories(caminho_);
}

PastaTemporaria::~PastaTemporaria() {
  std::error_code ec;
  // The error_code overload keeps a failed removal from throwing out of the destructor.
  std::filesystem::remove_all(caminho_, ec);
}

std::filesystem::path PastaFixture(const std::string& nome) {
  return std::filesystem::path(KV_FIXTURES_DIR) / nome;
}

const std::filesystem::path& PastaTemporaria::CopiaFixture(const std::string& nome) {
  for (const auto& e : std::filesystem::directory_iterator(PastaFixture(nome))) {
    if (!e.is_regular_file()) continue;
    const auto destino = caminho_ / e.path().filename();
    std::filesystem::copy_file(e.path(), destino,
                               std::filesystem::copy_options::overwrite_existing);
    // Adds owner read and write, so a read-only fixture file can still be changed in the copy or
    // overwritten by a second CopiaFixture.
    std::filesystem::permissions(
        destino, std::filesystem::perms::owner_read | std::filesystem::perms::owner_write,
        std::filesystem::perm_options::add);
  }
  return caminho_;
}

}  // namespace kv::teste
