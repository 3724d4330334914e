/*
 * Runs the producer function on a worker thread that fills batches into prontos_ while Proximo
 * hands them to the caller in order. Consumed batches come back through livres_, so their buffers
 * are reused. One mutex and one condition variable guard every shared field and wake both sides.
 */
#include "salesrep/lotes_em_paralelo.h"

#include <utility>

namespace kv::salesrep {

LotesEmParalelo::LotesEmParalelo(std::function<bool(Lote&)> preenche, std::size_t lotesEmEspera)
    : preenche_(std::move(preenche)), lotesEmEspera_(lotesEmEspera < 1 ? 1 : lotesEmEspera) {
  trabalhador_ = std::thread([this] { Trabalha(); });
}

LotesEmParalelo::~LotesEmParalelo() {
  {
    std::lock_guard<std::mutex> g(trava_);
    parar_ = true;
  }
  mudou_.notify_all();
  trabalhador_.join();
}

void LotesEmParalelo::Trabalha() {
  for (;;) {
    Lote lote;
    {
      std::unique_lock<std::mutex> g(trava_);
      // With the default of 4, the worker blocks once four filled batches wait and resumes when
      // Proximo takes one.
      mudou_.wait(g, [&] { return parar_ || prontos_.size() < lotesEmEspera_; });
      if (parar_) return;
      if (!livres_.empty()) {
        lote = std::move(livres_.back());
        livres_.pop_back();
      }
    }
    lote.registros.clear();
    lote.quantidade = 0;
    lote.avisos.clear();
    bool mais = false;
    std::exception_ptr erro;
    try {
      mais = preenche_(lote);
    } catch (...) {
      erro = std::current_exception();
    }
    {
      std::lock_guard<std::mutex> g(trava_);
      if (lote.quantidade > 0) prontos_.push_back(std::move(lote));
      erro_ = erro;
      terminou_ = !mais || erro;
    }
    mudou_.notify_all();
    if (!mais || erro) return;
  }
}

const Lote* LotesEmParalelo::Proximo() {
  std::unique_lock<std::mutex> g(trava_);
  // The finished batch is kept for reuse only when it has buffer room; the first call's empty Lote
  // has none.
  if (atual_.registros.capacity() > 0) livres_.push_back(std::move(atual_));
  atual_ = Lote{};
  mudou_.wait(g, [&] { return !prontos_.empty() || terminou_; });
  if (prontos_.empty()) {
    // Batches queued before the failure are delivered first, and exchange clears the error, so a
    // later call returns nullptr.
    if (erro_) std::rethrow_exception(std::exchange(erro_, nullptr));
    return nullptr;
  }
  atual_ = std::move(prontos_.front());
  prontos_.pop_front();
  g.unlock();
  mudou_.notify_all();
  return &atual_;
}

}  // namespace kv::salesrep
