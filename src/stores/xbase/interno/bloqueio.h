// Locks compatible with the ERP's programs, and the process's open tables.
//
// Lock offsets (one byte unless said otherwise; hl = header length,
// rl = record length):
//
//   FoxPro / Visual FoxPro, table without a structural CDX:
//     record n   0x40000000 + hl + (n - 1) x rl
//     header     0x40000000            (append lock)
//     file       0x40000001, length 0x3FFFFFFD
//   FoxPro / Visual FoxPro, table with its structural CDX (header byte 28
//   bit 0x01):
//     record n   0x7FFFFFFE - n
//     header     0x7FFFFFFE
//     file       0x77FFFFFF, length 0x07FFFFFF
//   Clipper:
//     record n   1,000,000,000 + n
//     header     1,000,000,000
//     file       1,000,000,001, length 999,999,999
//
// Record and file locks never wait; the header lock waits for its turn.
//
// POSIX drops every fcntl lock a process holds on a file when the process
// closes ANY descriptor of that file. So the tables of this process share one
// open file per path (ArquivoTabela::Abre is the registry), and the locks are
// tracked here per table object: two table objects of the same process see
// each other's record locks, which the operating system would not show them.
//
// REQUIRES: one thread at a time.
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>

#include "stores/xbase/ambiente.h"
#include "stores/xbase/interno/arquivo.h"

namespace kv::xbase {

struct PosicoesBloqueio {
  std::uint64_t baseRegistro = 0;  // record n at base + (n - 1) x passo (passo < 0: downward)
  std::int64_t passo = 0;
  std::uint64_t cabecalho = 0;
  std::uint64_t inicioArquivo = 0;
  std::uint64_t tamanhoArquivo = 0;

  static PosicoesBloqueio De(EsquemaBloqueio esquema, bool cdxEstrutural,
                             std::uint32_t tamanhoCabecalho, std::uint32_t tamanhoRegistro);
  std::uint64_t Registro(std::uint32_t recno) const;
};

// One DBF file open in this process, shared by every table object on it.
class ArquivoTabela {
 public:
  // The process's open file for `caminho`, opened now when it is not yet.
  // Throws kv::Erro (Bloqueio) when the share modes clash: with another
  // process (flock / Windows share modes), or inside this process (an
  // exclusive open while another table object has the file open, or any
  // open while one holds it exclusively). `somenteLeitura`: opened for
  // reading only; a file this process already has open for writing is
  // shared as it is, and one open for reading only is not shared with a
  // writer (kv::Erro Uso).
  static std::shared_ptr<ArquivoTabela> Abre(const std::filesystem::path& caminho,
                                             Compartilhamento modo, bool somenteLeitura = false);
  ~ArquivoTabela();
  ArquivoTabela(const ArquivoTabela&) = delete;
  ArquivoTabela& operator=(const ArquivoTabela&) = delete;

  Arquivo& Dados() { return arquivo_; }
  Compartilhamento Modo() const { return arquivo_.Modo(); }
  bool SomenteLeitura() const { return somenteLeitura_; }

  // Record lock, never waits. False when another process or another table
  // object of this process holds it. Taking a lock one already holds is a
  // no-op that answers true.
  bool BloqueiaRegistro(std::uint32_t recno, std::uint64_t posicao, const void* dono);
  void LiberaRegistro(std::uint32_t recno, const void* dono);
  bool RegistroBloqueadoPor(std::uint32_t recno, const void* dono) const;
  // Header (append) lock: waits until granted.
  void BloqueiaCabecalho(std::uint64_t posicao, const void* dono);
  void LiberaCabecalho(const void* dono);
  // For a reader that holds no lock: waits until nobody holds the header
  // lock (an append under way has finished), then lets go at once.
  void EsperaCabecalhoLivre(std::uint64_t posicao);
  // Every lock `dono` holds.
  void LiberaTudo(const void* dono);
  // File lock over [inicio, inicio + tamanho), never waits. Releasing it
  // keeps the record and header locks this process's table objects hold
  // inside that range: POSIX would drop them with the bytes unlocked.
  bool BloqueiaArquivo(std::uint64_t inicio, std::uint64_t tamanho);
  void LiberaArquivo(std::uint64_t inicio, std::uint64_t tamanho);

  // Bumped on every write through any table object of this process, so that
  // the others drop what they cached.
  std::uint64_t Geracao() const { return geracao_; }
  void NovaGeracao() { ++geracao_; }

 private:
  ArquivoTabela(Arquivo arquivo, bool somenteLeitura)
      : arquivo_(std::move(arquivo)), somenteLeitura_(somenteLeitura) {}

  struct Trava {
    std::uint64_t posicao;
    const void* dono;
  };
  Arquivo arquivo_;
  bool somenteLeitura_ = false;
  std::string chave_;
  std::map<std::uint32_t, Trava> registros_;
  const void* donoCabecalho_ = nullptr;
  std::uint64_t posicaoCabecalho_ = 0;
  std::uint64_t geracao_ = 0;
};

// Locks held for a scope and released on every road out, the last taken
// first when a scope holds several. In a table open exclusively nobody else
// can come in: these take nothing there.

// `dono`'s header (append) lock, taken on construction (it waits its turn).
class TravaCabecalho {
 public:
  TravaCabecalho(ArquivoTabela& arquivo, std::uint64_t posicao, const void* dono);
  ~TravaCabecalho();
  TravaCabecalho(const TravaCabecalho&) = delete;
  TravaCabecalho& operator=(const TravaCabecalho&) = delete;

 private:
  ArquivoTabela* arquivo_;  // null: nothing taken
  const void* dono_;
};

// Record `recno`'s lock, which `dono` has just taken: released on the way
// out, unless Mantem keeps it past the guard. A moved guard hands its duty
// to the new one.
class TravaRegistro {
 public:
  TravaRegistro(ArquivoTabela& arquivo, std::uint32_t recno, const void* dono);
  ~TravaRegistro();
  TravaRegistro(TravaRegistro&& outra) noexcept;
  TravaRegistro& operator=(TravaRegistro&&) = delete;
  TravaRegistro(const TravaRegistro&) = delete;
  TravaRegistro& operator=(const TravaRegistro&) = delete;

  std::uint32_t Recno() const { return recno_; }
  void Mantem() { arquivo_ = nullptr; }

 private:
  ArquivoTabela* arquivo_;  // null: nothing to release
  std::uint32_t recno_;
  const void* dono_;
};

// The file lock over [inicio, inicio + tamanho), held from the first
// successful Tenta on.
class TravaArquivo {
 public:
  TravaArquivo(ArquivoTabela& arquivo, std::uint64_t inicio, std::uint64_t tamanho);
  ~TravaArquivo();
  TravaArquivo(const TravaArquivo&) = delete;
  TravaArquivo& operator=(const TravaArquivo&) = delete;

  // One try, never waits: whether the lock is held now (always, in a table
  // open exclusively).
  bool Tenta();

 private:
  ArquivoTabela* arquivo_;  // null: nothing to take
  std::uint64_t inicio_;
  std::uint64_t tamanho_;
  bool tomada_ = false;
};

}  // namespace kv::xbase
