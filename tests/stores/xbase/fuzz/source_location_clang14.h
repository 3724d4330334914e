// Forced into every file of the fuzz build (scripts/fuzz): clang 14 lacks the
// builtin libstdc++ 12 needs for std::source_location, which kv::Erro uses.
// This stand-in gives the same members from the older builtins; it exists
// only in that build.
#pragma once

#include <source_location>

#ifndef __cpp_lib_source_location
namespace std {
struct source_location {
  static constexpr source_location current(const char* arquivo = __builtin_FILE(),
                                           const char* funcao = __builtin_FUNCTION(),
                                           unsigned linha = __builtin_LINE()) noexcept {
    source_location s;
    s.arquivo_ = arquivo;
    s.funcao_ = funcao;
    s.linha_ = linha;
    return s;
  }
  constexpr const char* file_name() const noexcept { return arquivo_; }
  constexpr const char* function_name() const noexcept { return funcao_; }
  constexpr unsigned line() const noexcept { return linha_; }
  constexpr unsigned column() const noexcept { return 0; }

 private:
  const char* arquivo_ = "";
  const char* funcao_ = "";
  unsigned linha_ = 0;
};
}  // namespace std
#endif
