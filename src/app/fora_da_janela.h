// Work that may wait on a server is done away from the window's thread, so
// that the window keeps painting and answering (its close box, the
// journal's scroll bar) while a run or the start-up waits on the network;
// and the way back to the window's thread for what that work shows.
#pragma once

#include <QMetaObject>
#include <QObject>
#include <QThread>
#include <exception>
#include <functional>
#include <optional>
#include <type_traits>

namespace kv {

// Runs `trabalho` on a thread of its own while the calling thread keeps
// its event loop going; returns once it is over, rethrowing what it threw.
// REQUIRES: called on the window's thread. While it runs, the window must
// not touch what `trabalho` uses.
void ExecutaForaDaJanela(const std::function<void()>& trabalho);

// Runs `f` on the thread of `alvo` and waits for it: its result, or its
// exception rethrown here. Called on that thread, simply runs `f`.
// REQUIRES: off that thread, the thread of `alvo` runs its event loop
// (ExecutaForaDaJanela sees to it).
template <class F>
std::invoke_result_t<F&> NaThreadDe(QObject* alvo, F&& f) {
  using R = std::invoke_result_t<F&>;
  if (QThread::currentThread() == alvo->thread()) return f();
  std::exception_ptr erro;
  if constexpr (std::is_void_v<R>) {
    QMetaObject::invokeMethod(
        alvo,
        [&] {
          try {
            f();
          } catch (...) {
            erro = std::current_exception();
          }
        },
        Qt::BlockingQueuedConnection);
    if (erro) std::rethrow_exception(erro);
  } else {
    std::optional<R> resultado;
    QMetaObject::invokeMethod(
        alvo,
        [&] {
          try {
            resultado.emplace(f());
          } catch (...) {
            erro = std::current_exception();
          }
        },
        Qt::BlockingQueuedConnection);
    if (erro) std::rethrow_exception(erro);
    return std::move(*resultado);
  }
}

// Runs `f` on the thread of `alvo` without waiting for it (at once when
// called on that thread). Calls posted from one thread run in their order.
template <class F>
void NaThreadDeSemEsperar(QObject* alvo, F&& f) {
  if (QThread::currentThread() == alvo->thread()) {
    f();
  } else {
    QMetaObject::invokeMethod(alvo, std::forward<F>(f), Qt::QueuedConnection);
  }
}

}  // namespace kv
