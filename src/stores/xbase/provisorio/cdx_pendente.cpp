// Stand-in until the CDX engine lands on this branch: opening an index
// fails with a clear error. The build drops this file as soon as the CDX
// sources are present (see ../CMakeLists.txt).
#include "shell/core/erro.h"
#include "stores/xbase/cdx.h"

namespace kv::xbase {

std::unique_ptr<ArquivoCdx> ArquivoCdx::Abre(const std::filesystem::path& caminho, const Estrutura&,
                                             Compartilhamento) {
  throw Erro(TipoErro::Uso, "Índices CDX ainda não disponíveis: " + caminho.string());
}

std::string ExpressaoChave::Avalia(const std::uint8_t*) const {
  throw Erro(TipoErro::Uso, "Expressões de chave ainda não disponíveis");
}

}  // namespace kv::xbase
