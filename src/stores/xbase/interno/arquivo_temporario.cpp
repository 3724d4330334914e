#include "stores/xbase/interno/arquivo_temporario.h"

#include <atomic>
#include <cstdio>
#include <filesystem>
#include <random>
#include <system_error>

#include "core/erro.h"

namespace kv::xbase {
namespace {

// A name no other process or object picks: random, with a counter so that
// this process never repeats one.
std::string NomeNovo(const std::string& prefixo) {
  static std::atomic<unsigned> contador{0};
  static const std::uint64_t semente = [] {
    std::random_device rd;
    return (static_cast<std::uint64_t>(rd()) << 32) ^ rd();
  }();
  char texto[40];
  std::snprintf(texto, sizeof texto, "-%016llx-%u.tmp", static_cast<unsigned long long>(semente),
                contador.fetch_add(1));
  return prefixo + texto;
}

std::filesystem::path PastaTemporaria() {
  std::error_code ec;
  auto pasta = std::filesystem::temp_directory_path(ec);
  if (ec) {
    throw Erro(TipoErro::Io,
               "Não foi possível achar a pasta de arquivos temporários: " + ec.message());
  }
  return pasta;
}

}  // namespace

ArquivoTemporario::ArquivoTemporario(const std::string& prefixo)
    : arquivo_(Arquivo::Cria(PastaTemporaria() / NomeNovo(prefixo), Compartilhamento::Exclusivo)) {
  // Where an open file can lose its name (not on Windows, which refuses),
  // it goes at once: a process killed meanwhile leaves nothing behind.
  std::error_code ec;
  std::filesystem::remove(arquivo_.Caminho(), ec);
}

ArquivoTemporario::~ArquivoTemporario() {
  const auto caminho = arquivo_.Caminho();
  arquivo_.Fecha();
  std::error_code ec;
  std::filesystem::remove(caminho, ec);  // a scratch file left behind harms nothing
}

std::uint64_t ArquivoTemporario::Anexa(const void* dados, std::size_t n) {
  const std::uint64_t pos = tamanho_;
  arquivo_.Escreve(pos, dados, n);
  tamanho_ += n;
  return pos;
}

void ArquivoTemporario::Le(std::uint64_t pos, void* destino, std::size_t n) const {
  arquivo_.LeTudo(pos, destino, n);
}

}  // namespace kv::xbase
