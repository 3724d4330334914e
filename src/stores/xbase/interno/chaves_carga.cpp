/*
 * Turns bulk-loaded records into index keys on a worker thread, then hands the keys to the
 * rebuild. Adiciona queues each batch of records in order, and Trabalha evaluates every tag's key
 * for it. The caller and the worker share a queue, a pool of emptied buffers and the first error
 * caught, all under trava_. Reconstroi must come after the last Adiciona.
 */
#include "stores/xbase/interno/chaves_carga.h"

#include <string>
#include <utility>

#include "core/erro.h"
#include "stores/xbase/interno/reconstroi_por_arquivo.h"

namespace kv::xbase {
namespace {

// Batches handed over and not yet taken before Adiciona waits.
constexpr std::size_t kLotesEmEspera = 2;

}  // namespace

ChavesCarga::ChavesCarga(const std::vector<TagCdx*>& tags, std::vector<std::size_t> arquivoDaTag,
                         std::size_t tamanhoRegistro)
    : tags_(tags), arquivoDaTag_(std::move(arquivoDaTag)), tamanhoRegistro_(tamanhoRegistro) {
  chaves_.reserve(tags_.size());
  for (TagCdx* t : tags_) chaves_.emplace_back(t->TamanhoChave(), t->Descendente());
  // The worker starts last, once chaves_ holds one collector per tag, because TomaChaves indexes
  // chaves_ by tag.
  trabalhador_ = std::thread([this] { Trabalha(); });
}

ChavesCarga::~ChavesCarga() {
  {
    std::lock_guard<std::mutex> g(trava_);
    fila_.clear();  // the keys are dropped: no use taking them
  }
  Para();
}

void ChavesCarga::Para() {
  {
    std::lock_guard<std::mutex> g(trava_);
    parar_ = true;
  }
  mudou_.notify_all();
  if (trabalhador_.joinable()) trabalhador_.join();
}

void ChavesCarga::Adiciona(std::vector<std::uint8_t>& registros, std::uint32_t primeiro,
                           std::uint32_t quantos) {
  if (quantos == 0) return;
  // Batches must follow each other: after records 1 to 100, the next batch must start at 101.
  if (primeiro != proximo_ ||
      registros.size() < static_cast<std::size_t>(quantos) * tamanhoRegistro_) {
    throw Erro(TipoErro::Uso, "Carga em massa: lote de " + std::to_string(quantos) +
                                  " registros a partir do " + std::to_string(primeiro) +
                                  " fora de sequência (esperado o " + std::to_string(proximo_) +
                                  ")");
  }
  proximo_ = primeiro + quantos;
  std::unique_lock<std::mutex> g(trava_);
  // At most kLotesEmEspera batches wait. After a worker error the caller no longer blocks, and the
  // error surfaces from Reconstroi.
  mudou_.wait(g, [this] { return fila_.size() < kLotesEmEspera || erro_; });
  fila_.push_back({std::move(registros), primeiro, quantos});
  // The caller gets an emptied buffer from an earlier batch back, keeping its capacity, or else an
  // empty vector.
  if (!livres_.empty()) {
    registros = std::move(livres_.back());
    livres_.pop_back();
  } else {
    registros = {};
  }
  g.unlock();
  mudou_.notify_all();
}

void ChavesCarga::Trabalha() {
  for (;;) {
    std::unique_lock<std::mutex> g(trava_);
    mudou_.wait(g, [this] { return !fila_.empty() || parar_; });
    // A stop with batches still queued drains them first.
    if (fila_.empty()) return;  // stopped, nothing left
    Lote lote = std::move(fila_.front());
    fila_.pop_front();
    const bool falhou = erro_ != nullptr;
    g.unlock();
    mudou_.notify_all();  // room in the queue
    // After the first error, batches are still taken, so Adiciona cannot block, but their keys are
    // skipped.
    if (!falhou) {
      try {
        TomaChaves(lote);
      } catch (...) {
        g.lock();
        erro_ = std::current_exception();
        g.unlock();
      }
    }
    lote.bytes.clear();
    g.lock();
    livres_.push_back(std::move(lote.bytes));
  }
}

void ChavesCarga::TomaChaves(const Lote& lote) {
  const std::uint8_t* registro = lote.bytes.data();
  for (std::uint32_t i = 0; i < lote.quantos; ++i, registro += tamanhoRegistro_) {
    for (std::size_t t = 0; t < tags_.size(); ++t) {
      // A record outside a tag's FOR condition gets no key in that tag.
      if (tags_[t]->Pertence(registro))
        chaves_[t].Adiciona(tags_[t]->Chave().Avalia(registro), lote.primeiro + i);
    }
  }
}

void ChavesCarga::Reconstroi() {
  // erro_ is read only after the worker has been joined.
  Para();  // takes every batch still waiting first
  if (erro_) std::rethrow_exception(erro_);
  ReconstroiPorArquivo(tags_, std::move(chaves_), arquivoDaTag_);
}

}  // namespace kv::xbase
