// The clock, injectable so that log file names and dates written by the runs
// can be tested at any moment.
#pragma once

#include "core/valor.h"

namespace kv {

class Relogio {
 public:
  virtual ~Relogio() = default;
  virtual DataHora Agora() const = 0;
};

class RelogioSistema final : public Relogio {
 public:
  DataHora Agora() const override;
};

// Always answers the moment it was given (tests).
class RelogioFixo final : public Relogio {
 public:
  explicit RelogioFixo(DataHora momento) : momento_(momento) {}
  DataHora Agora() const override { return momento_; }
  void Define(DataHora momento) { momento_ = momento; }

 private:
  DataHora momento_;
};

}  // namespace kv
