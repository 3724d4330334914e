// Rows produced in a thread of their own, in batches, while the calling
// thread consumes the batches already produced.
//
// A station's refill reads a million rows from the web and writes them into
// a local table; done in turn, the run pays the read (waiting on the server,
// inflating the compressed protocol, converting each value) and the write
// one after the other. Here a worker thread fills batches of records while
// the caller appends the earlier ones. At most a few batches wait at a time,
// so memory stays bounded whatever the number of rows.
//
// The worker's function owns whatever it reads from (a web query): the
// caller must not touch it until this object is destroyed. An exception in
// the worker reaches the caller from Proximo, after the batches filled
// before it; destroying the object early (the caller failed) stops the
// worker after its current batch and waits for it.
//
// REQUIRES: Proximo and the destructor from the thread that created it.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <exception>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace kv::salesrep {

struct Lote {
  std::vector<std::uint8_t> registros;  // records side by side
  std::size_t quantidade = 0;
  std::vector<std::string> avisos;  // journal lines about these records
};

class LotesEmParalelo {
 public:
  // `preenche` runs on the worker: it fills the given empty batch with the
  // next records and returns false when there are no more after them.
  explicit LotesEmParalelo(std::function<bool(Lote&)> preenche, std::size_t lotesEmEspera = 4);
  ~LotesEmParalelo();
  LotesEmParalelo(const LotesEmParalelo&) = delete;
  LotesEmParalelo& operator=(const LotesEmParalelo&) = delete;

  // The next batch (valid until the next call), nullptr after the last.
  // Rethrows the worker's exception when it reaches it.
  const Lote* Proximo();

 private:
  void Trabalha();

  std::function<bool(Lote&)> preenche_;
  const std::size_t lotesEmEspera_;
  std::mutex trava_;
  std::condition_variable mudou_;
  std::deque<Lote> prontos_;  // filled, in order
  std::vector<Lote> livres_;  // consumed, their room kept for the next
  Lote atual_;                // the batch the caller holds
  bool terminou_ = false;     // the worker filled its last batch or failed
  bool parar_ = false;
  std::exception_ptr erro_;
  std::thread trabalhador_;
};

}  // namespace kv::salesrep
