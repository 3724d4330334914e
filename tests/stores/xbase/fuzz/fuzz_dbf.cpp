// Feeds arbitrary bytes to the DBF reader as a table file: decoding the
// header and field descriptors, checking the header length against them,
// then checking and reading every field of every whole record behind it,
// must either work or fail with kv::Erro; any crash, hang, sanitizer report
// or other exception is a bug. A value the content check calls sound must
// read without error.
#include <cstdint>
#include <cstdlib>
#include <span>

#include "core/erro.h"
#include "stores/xbase/dbf.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* dados, std::size_t tamanho) {
  using namespace kv::xbase;
  const std::span<const std::uint8_t> bytes(dados, tamanho);
  try {
    const auto cab = dbf::Cabecalho::Interpreta(bytes, "fuzz.dbf");
    (void)cab.ProblemaTamanhoCabecalho();
    const dbf::Contexto ctx{"FUZZ", 0};
    for (std::size_t pos = cab.tamanhoCabecalho; pos + cab.tamanhoRegistro <= tamanho;
         pos += cab.tamanhoRegistro) {
      for (std::size_t i = 0; i < cab.estrutura.campos.size(); ++i) {
        const int campo = static_cast<int>(i);
        (void)cab.TextoBruto(campo, dados + pos);
        const bool sao = cab.ProblemaConteudo(campo, dados + pos).empty();
        try {
          (void)cab.Le(campo, dados + pos, kv::CodePage::Cp850, ctx);
        } catch (const kv::Erro& e) {
          if (e.Tipo() != kv::TipoErro::Corrupcao || sao) throw;
        }
      }
    }
  } catch (const kv::Erro&) {
  }
  return 0;
}
