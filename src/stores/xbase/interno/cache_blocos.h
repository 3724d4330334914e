// A table object's way to the records of its DBF file: records reached one
// by one are read through a cache of 256 KiB blocks of the file, whole
// passes (count, reindex) in large straight reads beside it, and the
// object's own writes go through here so that the cached blocks stay
// current.
//
// Others change a shared table under us. Envelhece makes everything cached
// old: a block is read again when next needed, and the first few records
// needed after it are read on their own, each read bringing the few
// kilobytes after its record (a seek looks at a handful of records, often
// neighbours; a walk soon reads whole blocks). Writes through other table
// objects of this process bump the file's generation (ArquivoTabela), and
// the cache drops its blocks when it sees a new one.
//
// A pointer into a block (NoBloco) is valid until the next call that reads,
// changes or drops blocks; each such call runs `antesDeMudar` first, so that
// whoever keeps a record in place can copy it out.
//
// REQUIRES: one thread at a time; the file and header given to Abre live
// until Fecha.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "stores/xbase/dbf.h"
#include "stores/xbase/interno/bloqueio.h"

namespace kv::xbase {

class CacheBlocos {
 public:
  explicit CacheBlocos(std::function<void()> antesDeMudar);
  ~CacheBlocos();
  CacheBlocos(const CacheBlocos&) = delete;
  CacheBlocos& operator=(const CacheBlocos&) = delete;

  // Starts on an open table's file, with nothing cached; `caminho` names
  // the table in messages.
  void Abre(ArquivoTabela& arquivo, const dbf::Cabecalho& cab, std::string caminho);
  // Drops every block and lets go of the file.
  void Fecha();

  // Everything cached counts as old from now on.
  void Envelhece();

  // Record `n` when it lies whole inside a cached block that is current;
  // null otherwise.
  const std::uint8_t* NoBloco(std::uint32_t n) const {
    if (geracao_ != arquivo_->Geracao()) return nullptr;
    if (n - recente_.primeiro < recente_.quantos) {
      return recente_.inicio + static_cast<std::size_t>(n - recente_.primeiro) * tamanhoRegistro_;
    }
    return ProcuraNosBlocos(n);
  }
  // Copies record `n` into `destino` (tamanhoRegistro bytes). kv::Erro
  // (Corrupcao) when the file ends before it.
  void LeRegistro(std::uint32_t n, std::uint8_t* destino);
  // f(n, record) for records 1 to `registros` in order, read straight from
  // the file a few megabytes at a time, past the cache. kv::Erro
  // (Corrupcao) when the file ends before the last.
  template <class F>
  void Percorre(std::uint32_t registros, F&& f) const;

  // Writes `n` bytes at `pos` of the file, keeping the cache current; the
  // other table objects of this process drop theirs.
  void Escreve(std::uint64_t pos, const std::uint8_t* dados, std::size_t n);
  // Puts bytes now known to be on disk at `pos` into the cached blocks.
  void Atualiza(std::uint64_t pos, const std::uint8_t* dados, std::size_t n);
  // The file was changed around the cache (bulk steps, repairs): every
  // block is dropped, here and in the other table objects of this process.
  void ArquivoMudou();

 private:
  // Whole passes read this much at a time.
  static constexpr std::size_t kLeituraSequencial = 4 * 1024 * 1024;

  // A block of the file; one near the end holds fewer bytes than its room.
  struct Bloco;
  // The records lying whole inside the block where a record was last
  // found: a walk's next record is usually among them. Forgotten whenever
  // blocks are read, dropped or changed, or become old.
  struct BlocoRecente {
    const std::uint8_t* inicio = nullptr;  // record `primeiro`
    std::uint32_t primeiro = 0;
    std::uint32_t quantos = 0;
  };

  void Limpa();
  const Bloco& LeBloco(std::uint64_t indice, std::size_t ate);
  const std::uint8_t* ProcuraNosBlocos(std::uint32_t n) const;
  void LembraBloco(std::uint64_t indice, const Bloco& b) const;
  [[noreturn]] void FalhaTruncada(const std::string& oque) const;

  std::function<void()> antesDeMudar_;
  ArquivoTabela* arquivo_ = nullptr;
  const dbf::Cabecalho* cab_ = nullptr;
  std::size_t tamanhoRegistro_ = 0;  // cab_'s, at hand for a walk's every step
  std::string caminho_;

  std::vector<std::unique_ptr<Bloco>> blocos_;  // by number; null: not read
  std::size_t blocosLidos_ = 0;
  std::deque<std::uint64_t> ordemBlocos_;  // cached blocks, the oldest first
  // A walk that moves forward through the file gives each block's buffer to
  // the next block (drop-behind): the walk then runs in one buffer that
  // stays in the CPU's cache instead of filling memory with blocks it will
  // not see again. The first time a walk needs a block it gave away, it
  // keeps its blocks from then on (an order that comes back over the file).
  std::vector<bool> blocosLargados_;
  bool largaParaTras_ = true;
  std::uint64_t geracao_ = 0;  // the file's generation the blocks belong to
  std::uint64_t epoca_ = 0;    // bumped by Envelhece
  mutable BlocoRecente recente_;
  std::size_t leiturasAvulsas_ = 0;  // records read on their own since Envelhece
  // The records the last read on its own brought (from `primeiro` on),
  // while the file's generation is `geracao`; dropped with the blocks.
  struct Avulsos {
    std::vector<std::uint8_t> bytes;
    std::uint32_t primeiro = 0;
    std::uint32_t quantos = 0;
    std::uint64_t geracao = 0;
  } avulsos_;
};

template <class F>
void CacheBlocos::Percorre(std::uint32_t registros, F&& f) const {
  if (registros == 0) return;
  const std::size_t tamanho = cab_->tamanhoRegistro;
  const std::size_t porVez = std::max<std::size_t>(1, kLeituraSequencial / tamanho);
  std::vector<std::uint8_t> buf(porVez * tamanho);
  for (std::uint32_t n = 1; n <= registros;) {
    const std::size_t quantos = std::min<std::size_t>(porVez, registros - n + 1);
    const std::size_t bytes = quantos * tamanho;
    if (arquivo_->Dados().Le(cab_->Posicao(n), buf.data(), bytes) != bytes)
      FalhaTruncada("faltam registros a partir do " + std::to_string(n));
    for (std::size_t i = 0; i < quantos; ++i)
      f(n + static_cast<std::uint32_t>(i), buf.data() + i * tamanho);
    n += static_cast<std::uint32_t>(quantos);
  }
}

}  // namespace kv::xbase
