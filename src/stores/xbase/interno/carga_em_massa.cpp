/*
 * Buffers a bulk load's appended records and writes them in large pieces, each followed by the
 * end-of-file mark. When the load starts on an empty table with tags, written records also feed
 * the key gathering.
 */
#include "stores/xbase/interno/carga_em_massa.h"

namespace kv::xbase {
namespace {

// Appends are written in pieces of about this size.
constexpr std::size_t kTamanhoLote = 4 * 1024 * 1024;

}  // namespace

void CargaEmMassa::Inicia(const IndicesAbertos& indices, const dbf::Cabecalho& cab,
                          std::uint32_t registros) {
  ativa_ = true;
  RecomecaChaves(indices, cab, registros);
}

void CargaEmMassa::RecomecaChaves(const IndicesAbertos& indices, const dbf::Cabecalho& cab,
                                  std::uint32_t registros) {
  chaves_.reset();
  // Keys are gathered only for an active load on an empty table that has tags; otherwise `chaves_`
  // stays null.
  if (ativa_ && registros == 0 && !indices.tags.empty()) {
    chaves_ =
        std::make_unique<ChavesCarga>(indices.tags, indices.arquivoDaTag, cab.tamanhoRegistro);
  }
}

bool CargaEmMassa::Anexa(const std::vector<std::uint8_t>& registro) {
  pendentes_.insert(pendentes_.end(), registro.begin(), registro.end());
  return pendentes_.size() >= kTamanhoLote;
}

void CargaEmMassa::Descarrega(CacheBlocos& blocos, const dbf::Cabecalho& cab, std::uint32_t total) {
  const std::uint32_t quantos = static_cast<std::uint32_t>(pendentes_.size() / cab.tamanhoRegistro);
  // The waiting records are the table's last ones: with total 10 and 3 waiting, the first is
  // record 8.
  const std::uint32_t primeiro = total - quantos + 1;
  // The mark goes out in the same write, right after the last record.
  pendentes_.push_back(dbf::kFimArquivo);
  blocos.Escreve(cab.Posicao(primeiro), pendentes_.data(), pendentes_.size());
  if (chaves_) chaves_->Adiciona(pendentes_, primeiro, quantos);  // leaves a spent buffer
  pendentes_.clear();
}

void CargaEmMassa::Libera() {
  pendentes_.clear();
  pendentes_.shrink_to_fit();
  chaves_.reset();
  ativa_ = false;
}

}  // namespace kv::xbase
