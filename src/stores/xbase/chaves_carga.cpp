#include "stores/xbase/chaves_carga.h"

#include <future>
#include <utility>

namespace kv::xbase {
namespace {

// Records per sorted run: a run's keys and the sort's work arrays stay
// within a few megabytes, and a million records make eight runs to merge.
constexpr std::uint32_t kRegistrosPorTrecho = 128 * 1024;

}  // namespace

ChavesCarga::ChavesCarga(const std::vector<TagCdx*>& tags) {
  tags_.reserve(tags.size());
  for (TagCdx* t : tags) tags_.push_back({t, ChavesReconstrucao(t->TamanhoChave())});
}

void ChavesCarga::Adiciona(const std::uint8_t* registro, std::uint32_t recno) {
  for (PorTag& t : tags_) {
    if (t.tag->Pertence(registro)) t.chaves.Adiciona(t.tag->Chave().Avalia(registro), recno);
  }
  if (++noTrecho_ < kRegistrosPorTrecho) return;
  noTrecho_ = 0;
  for (PorTag& t : tags_) t.chaves.OrdenaTrecho();
}

void ChavesCarga::Reconstroi() {
  // The merges are independent: each tag's on a thread of its own. The
  // pages are then written one tag after another (tags may share a file).
  std::vector<std::future<void>> ordenacoes;
  for (std::size_t i = 1; i < tags_.size(); ++i) {
    ordenacoes.push_back(std::async(std::launch::async, [&c = tags_[i].chaves] { c.Ordena(); }));
  }
  if (!tags_.empty()) tags_[0].chaves.Ordena();
  for (auto& o : ordenacoes) o.get();
  for (PorTag& t : tags_) t.tag->Reconstroi(std::move(t.chaves));
}

}  // namespace kv::xbase
