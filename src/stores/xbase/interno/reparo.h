// The table-file half of crash repair and of the bulk operations whose
// steps the repair redoes (write order and policy: intencao.h). Each step
// can run again on a file it already ran on and gives the same result.
// The index half (which tags to rebuild) is in reparo_ao_abrir.h.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

#include "core/valor.h"
#include "stores/xbase/dbf.h"
#include "stores/xbase/interno/arquivo.h"

namespace kv::xbase::reparo {

// Empties the table: header count 0 first, then the file cut after the
// header and the end-of-file mark.
void EsvaziaTabela(Arquivo& dbf, const dbf::Cabecalho& cab, const kv::Data& hoje);

// Pack, first step: the live records of `dbf` (its first `registros`
// records) written to `copia` and flushed to disk. Returns how many.
std::uint32_t GravaCopiaPack(Arquivo& dbf, const dbf::Cabecalho& cab, std::uint32_t registros,
                             const std::filesystem::path& copia);
// Pack, second step: the copy written over the records, the file cut after
// them with its end-of-file mark, the header count last. Returns the count.
std::uint32_t AplicaCopiaPack(Arquivo& dbf, const dbf::Cabecalho& cab,
                              const std::filesystem::path& copia, const kv::Data& hoje);

// The record count the file's header declares now.
std::uint32_t ContagemNoCabecalho(const Arquivo& dbf);

// How the header count differs from the whole records the file holds, or
// the file ends in part of a record ("" when it does not).
std::string DivergenciaContagem(const Arquivo& dbf, const dbf::Cabecalho& cab);
bool ContagemDivergente(const Arquivo& dbf, const dbf::Cabecalho& cab);

// Why the records do not lie where the header says ("" when they do): a
// header length that does not fit the field list, or a record whose first
// byte is not a delete flag. Reads the whole file.
std::string Desalinhamento(const Arquivo& dbf, const dbf::Cabecalho& cab);

struct AjusteContagem {
  std::uint32_t antes = 0;          // header count found
  std::uint32_t depois = 0;         // header count now
  std::uint64_t bytesCortados = 0;  // of a partial record at the end
};
// Raises the header count to the whole records the file holds (a killed
// append wrote them; other programs may have read them) and cuts a partial
// record at the end. A count beyond the records is left alone (records
// cannot be invented: opening reports the table truncated). Nullopt when
// nothing changed. Records that do not line up with the header (a damaged
// header length) are not touched: kv::Erro (Corrupcao), since cutting or
// counting them would lose data. REQUIRES: the header lock in shared mode.
std::optional<AjusteContagem> AcertaContagem(Arquivo& dbf, const dbf::Cabecalho& cab,
                                             const kv::Data& hoje);

}  // namespace kv::xbase::reparo
