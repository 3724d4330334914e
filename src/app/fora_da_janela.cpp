#include "app/fora_da_janela.h"

#include <QEventLoop>
#include <memory>

namespace kv {

void ExecutaForaDaJanela(const std::function<void()>& trabalho) {
  std::exception_ptr erro;
  std::unique_ptr<QThread> thread(QThread::create([&] {
    try {
      trabalho();
    } catch (...) {
      erro = std::current_exception();
    }
  }));
  // The runs and the table engine were written for the main thread's
  // stack; a worker gets as much on every system.
  thread->setStackSize(8u << 20);
  QEventLoop laco;
  // Queued: the loop is quit from its own thread, even when the work ends
  // before exec() starts.
  QObject::connect(thread.get(), &QThread::finished, &laco, &QEventLoop::quit,
                   Qt::QueuedConnection);
  thread->start();
  laco.exec();
  thread->wait();
  if (erro) std::rethrow_exception(erro);
}

}  // namespace kv
