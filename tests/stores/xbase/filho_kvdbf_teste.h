// A kvdbf child process for tests, with its stdout and stderr on pipes.
// REQUIRES: KV_KVDBF naming the tool.
#pragma once

#include <string>
#include <vector>

#include "apoio/processo_filho.h"

namespace kv::xbase {

class Filho : public teste::ProcessoFilho {
 public:
  explicit Filho(std::vector<std::string> args) : ProcessoFilho(ComKvdbf(std::move(args))) {}

 private:
  static std::vector<std::string> ComKvdbf(std::vector<std::string> args) {
    args.insert(args.begin(), KV_KVDBF);
    return args;
  }
};

}  // namespace kv::xbase
