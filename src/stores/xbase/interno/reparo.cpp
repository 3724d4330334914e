/*
 * Carries out the table-file steps of crash repair and of zap and pack. These read and write the
 * header's record count, cut the file after its records with the end-of-file mark, copy live
 * records out to a file and back, and check the file's length and record flags against the header.
 * Copies and scans move whole records in chunks of about 4 MiB. AcertaContagem changes the file
 * only when DivergenciaContagem finds a mismatch and Desalinhamento finds the records lined up.
 */
#include "stores/xbase/interno/reparo.h"

#include <algorithm>
#include <vector>

#include "core/erro.h"

namespace kv::xbase::reparo {
namespace {

// Sequential copies move this much at a time.
constexpr std::size_t kTamanhoPedaco = 4 * 1024 * 1024;

void GravaContagem(Arquivo& dbf, std::uint32_t registros, const kv::Data& hoje) {
  // Only the bytes from kPosData to the end of the 4-byte count at kPosRegistros are written, so
  // the rest of the header on disk is left as it was.
  std::uint8_t b[dbf::kTamanhoCabecalhoFixo] = {};
  dbf::Cabecalho::GravaContagem(b, registros, hoje);
  dbf.Escreve(dbf::kPosData, b + dbf::kPosData, dbf::kPosRegistros + 4 - dbf::kPosData);
}

void CortaComMarca(Arquivo& dbf, std::uint64_t tamanho) {
  // Truncating first drops whatever lay beyond; the mark then makes the file exactly tamanho + 1
  // bytes, so a second run gives the same file.
  dbf.Trunca(tamanho);
  const std::uint8_t fim = dbf::kFimArquivo;
  dbf.Escreve(tamanho, &fim, 1);
}

}  // namespace

std::uint32_t ContagemNoCabecalho(const Arquivo& dbf) {
  std::uint8_t b[dbf::kTamanhoCabecalhoFixo];
  dbf.LeTudo(0, b, sizeof b);
  return dbf::Cabecalho::ContagemDeclarada(b);
}

void EsvaziaTabela(Arquivo& dbf, const dbf::Cabecalho& cab, const kv::Data& hoje) {
  // The count goes to 0 before the cut, so the header never declares records the file no longer
  // holds.
  GravaContagem(dbf, 0, hoje);
  CortaComMarca(dbf, cab.tamanhoCabecalho);
}

std::uint32_t GravaCopiaPack(Arquivo& dbf, const dbf::Cabecalho& cab, std::uint32_t registros,
                             const std::filesystem::path& copia) {
  Arquivo saida = Arquivo::Cria(copia, Compartilhamento::Exclusivo);
  // Whole records per chunk, at least one: with 100-byte records, 4194304 / 100 = 41943 records
  // (4194300 bytes) per read.
  const std::size_t porVez = std::max<std::size_t>(1, kTamanhoPedaco / cab.tamanhoRegistro);
  std::vector<std::uint8_t> entrada(porVez * cab.tamanhoRegistro), vivos;
  std::uint64_t gravados = 0;
  for (std::uint32_t n = 1; n <= registros;) {
    const std::size_t quantos = std::min<std::size_t>(porVez, registros - n + 1);
    const std::size_t bytes = quantos * cab.tamanhoRegistro;
    dbf.LeTudo(cab.tamanhoCabecalho + static_cast<std::uint64_t>(n - 1) * cab.tamanhoRegistro,
               entrada.data(), bytes);
    vivos.clear();
    for (std::size_t i = 0; i < quantos; ++i) {
      const std::uint8_t* r = entrada.data() + i * cab.tamanhoRegistro;
      if (r[0] != dbf::kRegistroApagado) vivos.insert(vivos.end(), r, r + cab.tamanhoRegistro);
    }
    if (!vivos.empty()) saida.Escreve(gravados, vivos.data(), vivos.size());
    gravados += vivos.size();
    n += static_cast<std::uint32_t>(quantos);
  }
  // Flushed before returning, so the copy is on disk before the second step overwrites the table
  // from it.
  saida.Sincroniza();
  return static_cast<std::uint32_t>(gravados / cab.tamanhoRegistro);
}

std::uint32_t AplicaCopiaPack(Arquivo& dbf, const dbf::Cabecalho& cab,
                              const std::filesystem::path& copia, const kv::Data& hoje) {
  const Arquivo entrada = Arquivo::Abre(copia, Compartilhamento::Exclusivo, true);
  const std::uint64_t tamanho = entrada.Tamanho();
  if (tamanho % cab.tamanhoRegistro != 0) {
    throw Erro(TipoErro::Corrupcao, "Cópia de pack " + copia.string() + " com " +
                                        std::to_string(tamanho) +
                                        " bytes, que não são registros inteiros de " +
                                        std::to_string(cab.tamanhoRegistro));
  }
  std::vector<std::uint8_t> b(std::max<std::size_t>(
      cab.tamanhoRegistro, kTamanhoPedaco / cab.tamanhoRegistro * cab.tamanhoRegistro));
  // The copy lives in its own file, so if this is cut short anywhere, running it again writes the
  // same bytes and ends with the same length and count.
  for (std::uint64_t pos = 0; pos < tamanho;) {
    const std::size_t n =
        static_cast<std::size_t>(std::min<std::uint64_t>(b.size(), tamanho - pos));
    entrada.LeTudo(pos, b.data(), n);
    dbf.Escreve(cab.tamanhoCabecalho + pos, b.data(), n);
    pos += n;
  }
  const auto registros = static_cast<std::uint32_t>(tamanho / cab.tamanhoRegistro);
  CortaComMarca(dbf, cab.tamanhoCabecalho + tamanho);
  GravaContagem(dbf, registros, hoje);
  return registros;
}

std::string DivergenciaContagem(const Arquivo& dbf, const dbf::Cabecalho& cab) {
  const std::uint64_t tamanho = dbf.Tamanho();
  if (tamanho < cab.tamanhoCabecalho) return "o arquivo termina dentro do cabeçalho";
  const std::uint64_t corpo = tamanho - cab.tamanhoCabecalho;
  const std::uint64_t resto = corpo % cab.tamanhoRegistro;
  const std::uint64_t inteiros = corpo / cab.tamanhoRegistro;
  const std::uint32_t declarados = ContagemNoCabecalho(dbf);
  // Starts as the mark so that a body of whole records passes. Example: header 264, 50-byte
  // records, file 415 bytes: body 151 gives 3 whole records and 1 byte, which must be the mark;
  // then 3 is compared with the declared count.
  std::uint8_t ultimo = dbf::kFimArquivo;
  if (resto == 1) dbf.LeTudo(tamanho - 1, &ultimo, 1);
  if (resto > 1 || ultimo != dbf::kFimArquivo) {
    return "o arquivo termina com " + std::to_string(resto) + " bytes de um registro incompleto";
  }
  if (inteiros != declarados) {
    return "o cabeçalho indica " + std::to_string(declarados) + " registros e o arquivo tem " +
           std::to_string(inteiros);
  }
  return {};
}

bool ContagemDivergente(const Arquivo& dbf, const dbf::Cabecalho& cab) {
  return !DivergenciaContagem(dbf, cab).empty();
}

std::string Desalinhamento(const Arquivo& dbf, const dbf::Cabecalho& cab) {
  if (std::string p = cab.ProblemaTamanhoCabecalho(); !p.empty()) return p;
  const std::size_t porVez = std::max<std::size_t>(1, kTamanhoPedaco / cab.tamanhoRegistro);
  std::vector<std::uint8_t> b(porVez * cab.tamanhoRegistro);
  const std::uint64_t tamanho = dbf.Tamanho();
  // `n` numbers records from 1. The final end mark passes only as the last byte of a read: after 3
  // records and the mark, the last read is 3 × size + 1 bytes and the mark sits at i = lidos − 1.
  for (std::uint64_t pos = cab.tamanhoCabecalho, n = 1; pos < tamanho;) {
    const std::size_t lidos = dbf.Le(pos, b.data(), b.size());
    if (lidos == 0) break;
    for (std::size_t i = 0; i < lidos; i += cab.tamanhoRegistro, ++n) {
      const std::uint8_t flag = b[i];
      const bool marcaFinal = i + 1 == lidos && flag == dbf::kFimArquivo;
      if (flag != dbf::kRegistroVivo && flag != dbf::kRegistroApagado && !marcaFinal) {
        return "o registro " + std::to_string(n) + " não começa com a marca de apagado";
      }
    }
    pos += lidos;
  }
  return {};
}

std::optional<AjusteContagem> AcertaContagem(Arquivo& dbf, const dbf::Cabecalho& cab,
                                             const kv::Data& hoje) {
  if (!ContagemDivergente(dbf, cab)) return std::nullopt;
  if (const std::string d = Desalinhamento(dbf, cab); !d.empty()) {
    throw Erro(TipoErro::Corrupcao,
               "Tabela " + dbf.Caminho().string() +
                   " não reparada: os registros não correspondem ao cabeçalho (" + d +
                   "); cortá-los ou contá-los perderia dados");
  }
  const std::uint64_t tamanho = dbf.Tamanho();
  if (tamanho < cab.tamanhoCabecalho) return std::nullopt;  // reported as truncated by the open
  const std::uint64_t corpo = tamanho - cab.tamanhoCabecalho;
  AjusteContagem a;
  a.antes = ContagemNoCabecalho(dbf);
  const std::uint64_t inteiros = corpo / cab.tamanhoRegistro;
  const std::uint64_t resto = corpo % cab.tamanhoRegistro;
  // The count is raised, never lowered: declared 10 with 12 whole records gives 12; declared 15
  // with 12 gives 15, which the next test turns into nullopt.
  a.depois = static_cast<std::uint32_t>(
      std::min<std::uint64_t>(std::max<std::uint64_t>(inteiros, a.antes), UINT32_MAX));
  if (a.depois > inteiros)
    return std::nullopt;  // records missing: reported as truncated by the open
  std::uint8_t ultimo = 0;
  if (resto == 1) dbf.LeTudo(tamanho - 1, &ultimo, 1);
  // A lone trailing byte that is the mark is kept; anything else past the whole records is cut and
  // the mark written after them, before the count is touched.
  if (resto > 1 || (resto == 1 && ultimo != dbf::kFimArquivo)) {
    a.bytesCortados = resto;
    CortaComMarca(dbf, cab.tamanhoCabecalho + inteiros * cab.tamanhoRegistro);
  }
  if (a.depois != a.antes) GravaContagem(dbf, a.depois, hoje);
  return a;
}

}  // namespace kv::xbase::reparo
