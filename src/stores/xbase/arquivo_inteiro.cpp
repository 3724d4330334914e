/*
 * Writes a file whole by way of a ".tmp" sibling that is flushed and then renamed over the target.
 */
#include "stores/xbase/arquivo_inteiro.h"

#include "stores/xbase/interno/arquivo.h"

namespace kv::xbase {

void GravaArquivoInteiro(const std::filesystem::path& arquivo, std::string_view texto) {
  std::filesystem::create_directories(arquivo.parent_path());
  std::filesystem::path temporario = arquivo;
  temporario += ".tmp";
  {
    auto f = Arquivo::Cria(temporario, Compartilhamento::Exclusivo);
    f.Escreve(0, texto.data(), texto.size());
    f.Sincroniza();
  }
  std::filesystem::rename(temporario, arquivo);
}

}  // namespace kv::xbase
