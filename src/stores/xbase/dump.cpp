/*
 * Turns table records into dump text, one line per record: the record number, a deleted flag and
 * each field's raw bytes, with backslash and control bytes escaped. EscreveDump moves the table
 * from Primeiro to Fim and builds the lines in a large buffer that it writes out in blocks.
 * LinhaDump returns the line for the current record alone, and EscapaDump returns one string
 * escaped.
 */
#include "stores/xbase/dump.h"

namespace kv::xbase {

namespace {

// Only bytes below 0x20, byte 0x7F and backslash are rewritten; bytes above 0x7F pass through
// unchanged.
bool PrecisaEscape(unsigned char b) { return b < 0x20 || b == 0x7F || b == '\\'; }

// Appends `bytes` escaped to `saida`, the runs that need no escape whole.
void AcrescentaEscapado(std::string& saida, std::string_view bytes) {
  static const char* kHex = "0123456789abcdef";
  std::size_t inicio = 0;
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    const auto b = static_cast<unsigned char>(bytes[i]);
    if (!PrecisaEscape(b)) continue;
    // The run that needs no escape is flushed before the escape is written. For "ab\tc", "ab" is
    // appended, then "\\t", and inicio moves past the tab.
    saida.append(bytes, inicio, i - inicio);
    inicio = i + 1;
    switch (b) {
      case '\\':
        saida += "\\\\";
        break;
      case '\t':
        saida += "\\t";
        break;
      case '\n':
        saida += "\\n";
        break;
      case '\r':
        saida += "\\r";
        break;
      default:
        saida += "\\x";
        // Gives two lowercase hex digits from the high and low nibble, so byte 0x1B becomes \x1b.
        saida += kHex[b >> 4];
        saida += kHex[b & 15];
    }
  }
  saida.append(bytes, inicio, bytes.size() - inicio);
}

void AcrescentaLinha(std::string& saida, const Tabela& tabela) {
  saida += std::to_string(tabela.Recno());
  saida += tabela.Apagado() ? "\t1" : "\t0";
  const std::size_t campos = tabela.Estrutura().campos.size();
  // One scratch string serves every field of the line, passed to TextoBrutoDoCampo.
  std::string apoio;
  for (std::size_t i = 0; i < campos; ++i) {
    saida += '\t';
    AcrescentaEscapado(saida, tabela.TextoBrutoDoCampo(i, apoio));
  }
}

}  // namespace

std::string EscapaDump(std::string_view bytes) {
  std::string r;
  r.reserve(bytes.size());
  AcrescentaEscapado(r, bytes);
  return r;
}

std::string LinhaDump(const Tabela& tabela) {
  std::string linha;
  AcrescentaLinha(linha, tabela);
  return linha;
}

std::size_t EscreveDump(Tabela& tabela, std::ostream& saida) {
  // Written in blocks: a line at a time costs more than making it.
  constexpr std::size_t kBloco = 1 << 20;
  std::string bloco;
  bloco.reserve(kBloco + 4096);
  std::size_t escritos = 0;
  // Counts the bytes handed to the stream, then empties the buffer; clear keeps the reserved
  // capacity for the next block.
  auto descarrega = [&] {
    saida.write(bloco.data(), static_cast<std::streamsize>(bloco.size()));
    escritos += bloco.size();
    bloco.clear();
  };
  for (tabela.Primeiro(); !tabela.Fim(); tabela.Proximo()) {
    AcrescentaLinha(bloco, tabela);
    bloco += '\n';
    if (bloco.size() >= kBloco) descarrega();
  }
  // Writes the last partial block. On an empty table this writes nothing, and 0 is returned.
  descarrega();
  return escritos;
}

}  // namespace kv::xbase
