// Feeds arbitrary bytes to the CDX reader as an index file: opening it,
// checking every tag's sibling links against its tree, walking and seeking
// it, and changing and rebuilding the writable ones must either work or fail
// with kv::Erro; any crash, hang, sanitizer report or other exception is a
// bug.
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <string>

#include "core/erro.h"
#include "stores/xbase/cdx.h"
#include "stores/xbase/interno/arquivo.h"

namespace {

using namespace kv::xbase;

Estrutura EstruturaDeTeste() {
  // Fields with the names the fixtures' expressions use most, of each type.
  Estrutura e;
  std::uint32_t pos = 1;
  auto campo = [&](const char* nome, char tipo, std::uint8_t tamanho) {
    e.campos.push_back({nome, tipo, pos, tamanho, 0, 0});
    pos += tamanho;
  };
  campo("CODIGO_VEN", 'C', 5);
  campo("NOME_CLI", 'C', 50);
  campo("CODIGO_MED", 'N', 5);
  campo("DATA_PVE", 'D', 8);
  campo("CODIGO_PVE", 'C', 6);
  campo("ATIVO", 'L', 1);
  e.tamanhoRegistro = pos;
  return e;
}

void Exercita(TagCdx& tag, const Estrutura& estrutura) {
  (void)tag.ConfereIrmaos();
  const auto entradas = tag.Entradas();
  for (std::size_t i = 0; i < entradas.size() && i < 8; ++i) (void)tag.Busca(entradas[i].chave);
  auto c = tag.Posiciona(std::string(1, 'M'));
  for (int i = 0; i < 4 && !c->Fim(); ++i) c->Proximo();
  if (!tag.MotivoSomenteLeitura().empty()) return;
  std::string registro(estrutura.tamanhoRegistro, '7');
  const std::string chave =
      tag.Chave().Avalia(reinterpret_cast<const std::uint8_t*>(registro.data()));
  (void)tag.Pertence(reinterpret_cast<const std::uint8_t*>(registro.data()));
  tag.Insere(chave, 3);
  if (!entradas.empty()) tag.Remove(entradas.front().chave, entradas.front().recno);
  (void)tag.ConfereIrmaos();
  // Rebuilt from the entries it holds, the tag holds them again (a unique
  // tag, one per key).
  const auto antes = tag.Entradas();
  tag.Reconstroi(antes);
  const auto depois = tag.Entradas();
  if (!tag.Unica() && depois.size() != antes.size()) __builtin_trap();
  (void)tag.ConfereIrmaos();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* dados, std::size_t tamanho) {
  static const Estrutura estrutura = EstruturaDeTeste();
  static const std::filesystem::path caminho =
      std::filesystem::temp_directory_path() / ("fuzz_cdx_" + std::to_string(::getpid()) + ".cdx");
  {
    Arquivo a = Arquivo::Cria(caminho, Compartilhamento::Exclusivo);
    a.Escreve(0, dados, tamanho);
  }
  try {
    auto cdx = ArquivoCdx::Abre(caminho, estrutura, Compartilhamento::Exclusivo);
    for (TagCdx* tag : cdx->Tags()) Exercita(*tag, estrutura);
  } catch (const kv::Erro&) {
  }
  return 0;
}
