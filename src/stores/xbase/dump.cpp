#include "stores/xbase/dump.h"

namespace kv::xbase {

std::string EscapaDump(std::string_view bytes) {
  static const char* kHex = "0123456789abcdef";
  std::string r;
  r.reserve(bytes.size());
  for (char ch : bytes) {
    const auto b = static_cast<unsigned char>(ch);
    switch (ch) {
      case '\\':
        r += "\\\\";
        break;
      case '\t':
        r += "\\t";
        break;
      case '\n':
        r += "\\n";
        break;
      case '\r':
        r += "\\r";
        break;
      default:
        if (b < 0x20 || b == 0x7F) {
          r += "\\x";
          r += kHex[b >> 4];
          r += kHex[b & 15];
        } else {
          r += ch;
        }
    }
  }
  return r;
}

std::string LinhaDump(const Tabela& tabela) {
  std::string linha = std::to_string(tabela.Recno()) + (tabela.Apagado() ? "\t1" : "\t0");
  for (const auto& c : tabela.Estrutura().campos) {
    linha += '\t';
    linha += EscapaDump(tabela.TextoBruto(c.nome));
  }
  return linha;
}

}  // namespace kv::xbase
