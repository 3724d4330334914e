/*
 * Prints a DBF file as tab-separated lines using plain stdio. It reads the 32-byte header for the
 * record count, header length and record length, then the 32-byte field descriptors up to the 0x0D
 * terminator, then the records 4096 at a time. Each record becomes its number, 1 or 0 for the
 * deletion flag, and each field trimmed or mapped by its type and escaped by Escapa.
 */
#include "dump_c.h"

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

namespace {

struct CampoC {
  char tipo;
  unsigned deslocamento, tamanho;
};

void Escapa(std::string& s, const unsigned char* p, std::size_t n) {
  static const char* kHex = "0123456789abcdef";
  for (std::size_t i = 0; i < n; ++i) {
    const unsigned char b = p[i];
    // Escapes backslash and three common control characters by name, and other control bytes and
    // DEL as \xHH (byte 0x1B gives "\x1b"); bytes 0x80 and up pass through unchanged.
    if (b == '\\') {
      s += "\\\\";
    } else if (b == '\t') {
      s += "\\t";
    } else if (b == '\n') {
      s += "\\n";
    } else if (b == '\r') {
      s += "\\r";
    } else if (b < 0x20 || b == 0x7F) {
      s += "\\x";
      s += kHex[b >> 4];
      s += kHex[b & 15];
    } else {
      s += static_cast<char>(b);
    }
  }
}

}  // namespace

std::size_t DumpC(const char* arquivo, std::FILE* saida) {
  std::FILE* f = std::fopen(arquivo, "rb");
  if (!f) return 0;
  unsigned char h[32];
  // The comma operator closes the file and returns 0 when the header is shorter than 32 bytes.
  if (std::fread(h, 1, 32, f) != 32) return std::fclose(f), 0;
  const std::uint32_t registros =
      h[4] | h[5] << 8 | h[6] << 16 | static_cast<std::uint32_t>(h[7]) << 24;
  const unsigned cabecalho = h[8] | h[9] << 8, tamanho = h[10] | h[11] << 8;
  std::vector<CampoC> campos;
  // Field data starts at offset 1, after the record's deletion-flag byte; each field's offset is
  // the sum of the lengths of the fields before it.
  unsigned deslocamento = 1;
  // One byte is read first to test for the terminator; a short descriptor also ends the list.
  for (unsigned char d[32]; std::fread(d, 1, 1, f) == 1 && d[0] != 0x0D;) {
    if (std::fread(d + 1, 1, 31, f) != 31) break;
    campos.push_back({static_cast<char>(d[11]), deslocamento, d[16]});
    deslocamento += d[16];
  }
  std::fseek(f, cabecalho, SEEK_SET);
  std::vector<unsigned char> bloco(static_cast<std::size_t>(tamanho) * 4096);
  std::string linhas;
  std::size_t escritos = 0;
  std::uint32_t recno = 0;
  while (recno < registros) {
    // fread counts whole records only, so a truncated last record is dropped; recno caps output at
    // the header's record count.
    const std::size_t lidos = std::fread(bloco.data(), tamanho, 4096, f);
    if (lidos == 0) break;
    for (std::size_t r = 0; r < lidos && recno < registros; ++r) {
      const unsigned char* reg = bloco.data() + r * tamanho;
      linhas += std::to_string(++recno);
      linhas += reg[0] == '*' ? "\t1" : "\t0";
      for (const CampoC& c : campos) {
        linhas += '\t';
        const unsigned char* p = reg + c.deslocamento;
        std::size_t ini = 0, fim = c.tamanho;
        switch (c.tipo) {
          case 'C':
            while (fim > 0 && p[fim - 1] == ' ') --fim;
            Escapa(linhas, p, fim);
            break;
          case 'N':
          case 'F':
          case 'D':
            while (ini < fim && p[ini] == ' ') ++ini;
            while (fim > ini && p[fim - 1] == ' ') --fim;
            Escapa(linhas, p + ini, fim - ini);
            break;
          case 'L':
            // The && p[0] guard is needed because strchr matches the string's own terminator for a
            // NUL byte; that byte prints '?' instead.
            linhas += std::strchr("TtYy", p[0]) && p[0]   ? 'T'
                      : std::strchr("FfNn", p[0]) && p[0] ? 'F'
                                                          : '?';
            break;
          default:
            Escapa(linhas, p, fim);
        }
      }
      linhas += '\n';
    }
    // Output is written once per chunk of records, and the byte total is the result.
    escritos += std::fwrite(linhas.data(), 1, linhas.size(), saida);
    linhas.clear();
  }
  std::fclose(f);
  return escritos;
}
