/*
 * Reads a table's records through a cache of 256 KiB blocks kept by block number, and writes
 * through the same object so that the cached bytes match the disk. Two counters decide whether
 * cached bytes may be used. The file's generation, shared by every table object on the file, drops
 * all blocks when it moves. The epoch, bumped by Envelhece, only forces each block to be read
 * again. A lookup goes first to the last block's record window, then to the blocks, then to small
 * reads on their own right after Envelhece, and else to LeBloco, which reuses buffers as it goes.
 */
#include "stores/xbase/interno/cache_blocos.h"

#include <cstring>
#include <utility>

#include "core/erro.h"
#include "stores/xbase/interno/memoria_reservada.h"

namespace kv::xbase {
namespace {

// 512 blocks of 256 KiB make 128 MiB.
constexpr std::uint64_t kTamanhoBloco = 256 * 1024;
constexpr std::size_t kMaximoBlocos = 512;  // 128 MiB
// After Envelhece, this many records are read on their own before whole
// blocks are read again.
constexpr std::size_t kLeiturasAvulsas = 8;
// A record read on its own brings the records after it up to this many
// bytes: a seek's next records (a DAV's items) usually follow it, and one
// read of a few kilobytes costs what a read of one record does.
constexpr std::size_t kJanelaAvulsa = 4096;

}  // namespace

// tamanho holds the bytes the last read returned, which is fewer than the room at the end of the
// file.
struct CacheBlocos::Bloco {
  MemoriaReservada bytes{kTamanhoBloco};
  std::size_t tamanho = 0;
  std::uint64_t epoca = 0;  // read after the Envelhece of this number
};

CacheBlocos::CacheBlocos(std::function<void()> antesDeMudar)
    : antesDeMudar_(std::move(antesDeMudar)) {}

CacheBlocos::~CacheBlocos() = default;

// Limpa runs first, so a reopen starts with nothing cached.
void CacheBlocos::Abre(ArquivoTabela& arquivo, const dbf::Cabecalho& cab, std::string caminho) {
  Limpa();
  arquivo_ = &arquivo;
  cab_ = &cab;
  tamanhoRegistro_ = cab.tamanhoRegistro;
  caminho_ = std::move(caminho);
  geracao_ = arquivo.Geracao();
}

void CacheBlocos::Fecha() {
  Limpa();
  arquivo_ = nullptr;
  cab_ = nullptr;
}

// Keeps the buffers. Only ProcuraNosBlocos and LeBloco compare the epoch, and they read a block
// again into the same buffer.
void CacheBlocos::Envelhece() {
  ++epoca_;
  recente_ = {};
  leiturasAvulsas_ = 0;
  avulsos_.quantos = 0;
}

// Calls antesDeMudar_ before dropping anything, because record pointers handed out so far stop
// being valid. It also restores drop-behind for the next walk.
void CacheBlocos::Limpa() {
  antesDeMudar_();
  recente_ = {};
  avulsos_.quantos = 0;
  blocos_.clear();
  ordemBlocos_.clear();
  blocosLidos_ = 0;
  blocosLargados_.clear();
  largaParaTras_ = true;
}

// The block `indice`, holding at least `ate` bytes when the file does.
// A cached block that ended short (the table's last) is read again when
// more is needed: others may have appended since, and the count that sent
// us there was taken after it was read.
const CacheBlocos::Bloco& CacheBlocos::LeBloco(std::uint64_t indice, std::size_t ate) {
  // If another table object wrote since the last read, every block is dropped before this one is
  // looked up.
  antesDeMudar_();
  recente_ = {};
  if (geracao_ != arquivo_->Geracao()) {
    Limpa();
    geracao_ = arquivo_->Geracao();
  }
  Arquivo& dados = arquivo_->Dados();
  if (indice < blocos_.size() && blocos_[indice]) {
    Bloco& b = *blocos_[indice];
    // The block is read again into its own buffer when it belongs to an older epoch or ends short
    // of `ate`.
    if (b.epoca != epoca_ || b.tamanho < ate) {
      b.tamanho = dados.Le(indice * kTamanhoBloco, b.bytes.Bytes(), kTamanhoBloco);
      b.epoca = epoca_;
    }
    return b;
  }
  if (indice >= blocos_.size()) blocos_.resize(static_cast<std::size_t>(indice) + 1);
  std::unique_ptr<Bloco> b;
  // Needing a block that was given away means the order comes back over the file, so drop-behind
  // stops until Limpa.
  if (indice < blocosLargados_.size() && blocosLargados_[indice]) largaParaTras_ = false;
  // Drop-behind: if the block just before is the newest read, its buffer moves to this block.
  // Reading block 4 right after block 3 reuses block 3's buffer.
  if (largaParaTras_ && indice > 0 && blocos_[indice - 1] && !ordemBlocos_.empty() &&
      ordemBlocos_.back() == indice - 1) {
    b = std::move(blocos_[indice - 1]);
    ordemBlocos_.pop_back();
    --blocosLidos_;
    if (blocosLargados_.size() < indice) blocosLargados_.resize(static_cast<std::size_t>(indice));
    blocosLargados_[indice - 1] = true;
  }
  // Full: the block read longest ago gives its place.
  while (!b && blocosLidos_ >= kMaximoBlocos && !ordemBlocos_.empty()) {
    auto& velho = blocos_[ordemBlocos_.front()];
    ordemBlocos_.pop_front();
    if (!velho) continue;
    b = std::move(velho);
    --blocosLidos_;
  }
  if (!b) b = std::make_unique<Bloco>();
  b->tamanho = dados.Le(indice * kTamanhoBloco, b->bytes.Bytes(), kTamanhoBloco);
  b->epoca = epoca_;
  ++blocosLidos_;
  ordemBlocos_.push_back(indice);
  blocos_[indice] = std::move(b);
  return *blocos_[indice];
}

const std::uint8_t* CacheBlocos::ProcuraNosBlocos(std::uint32_t n) const {
  const std::uint64_t pos = cab_->Posicao(n);
  const std::uint64_t indice = pos / kTamanhoBloco;
  const std::size_t dentro = static_cast<std::size_t>(pos % kTamanhoBloco);
  if (indice < blocos_.size() && blocos_[indice] && blocos_[indice]->epoca == epoca_ &&
      dentro + cab_->tamanhoRegistro <= blocos_[indice]->tamanho) {
    LembraBloco(indice, *blocos_[indice]);
    return blocos_[indice]->bytes.Bytes() + dentro;
  }
  return nullptr;
}

void CacheBlocos::LembraBloco(std::uint64_t indice, const Bloco& b) const {
  const std::uint64_t inicio = indice * kTamanhoBloco, fim = inicio + b.tamanho;
  const std::uint64_t h = cab_->tamanhoCabecalho, t = cab_->tamanhoRegistro;
  // With a header of 100 bytes and records of 50, full block 0 yields records 1 to 5240. Record
  // 5241 crosses into block 1, whose first whole record is 5242.
  const std::uint64_t primeiro = inicio <= h ? 1 : (inicio - h + t - 1) / t + 1;
  const std::uint64_t ultimo = std::min<std::uint64_t>(fim < h + t ? 0 : (fim - h) / t, UINT32_MAX);
  if (ultimo < primeiro) return;
  recente_.inicio =
      b.bytes.Bytes() + (cab_->Posicao(static_cast<std::uint32_t>(primeiro)) - inicio);
  recente_.primeiro = static_cast<std::uint32_t>(primeiro);
  recente_.quantos = static_cast<std::uint32_t>(ultimo - primeiro + 1);
}

void CacheBlocos::LeRegistro(std::uint32_t n, std::uint8_t* destino) {
  std::uint64_t pos = cab_->Posicao(n);
  std::size_t falta = cab_->tamanhoRegistro;
  // The fast path needs the current generation and epoch; it copies without any read.
  if (const std::uint8_t* r = NoBloco(n)) {
    std::memcpy(destino, r, falta);
    return;
  }
  auto alemDoFim = [&] {
    FalhaTruncada("o registro " + std::to_string(n) + " está além do fim do arquivo");
  };
  // After Envelhece, up to kLeiturasAvulsas reads fetch only a small window, so a seek does not
  // pull in whole blocks.
  if (leiturasAvulsas_ < kLeiturasAvulsas) {
    if (avulsos_.quantos > 0 && avulsos_.geracao == arquivo_->Geracao() &&
        n - avulsos_.primeiro < avulsos_.quantos) {
      std::memcpy(destino, avulsos_.bytes.data() + (n - avulsos_.primeiro) * falta, falta);
      return;
    }
    ++leiturasAvulsas_;
    // Records of 300 bytes make a window of 13 records (3900 bytes). A record larger than 4096
    // bytes makes a window of just that record.
    avulsos_.bytes.resize(std::max(falta, kJanelaAvulsa / falta * falta));
    const std::size_t lidos =
        arquivo_->Dados().Le(pos, avulsos_.bytes.data(), avulsos_.bytes.size());
    if (lidos < falta) alemDoFim();
    avulsos_.primeiro = n;
    avulsos_.quantos = static_cast<std::uint32_t>(lidos / falta);
    avulsos_.geracao = arquivo_->Geracao();
    std::memcpy(destino, avulsos_.bytes.data(), falta);
    return;
  }
  // A record that crosses a block boundary is copied in two pieces, from two blocks.
  while (falta > 0) {
    const std::size_t dentro = static_cast<std::size_t>(pos % kTamanhoBloco);
    const Bloco& b =
        LeBloco(pos / kTamanhoBloco, std::min<std::size_t>(kTamanhoBloco, dentro + falta));
    if (dentro >= b.tamanho) alemDoFim();
    const std::size_t n2 = std::min(falta, b.tamanho - dentro);
    std::memcpy(destino, b.bytes.Bytes() + dentro, n2);
    destino += n2;
    pos += n2;
    falta -= n2;
  }
}

void CacheBlocos::FalhaTruncada(const std::string& oque) const {
  throw Erro(TipoErro::Corrupcao, "Tabela " + caminho_ + " truncada: " + oque);
}

// The generation is bumped after the write, so other objects drop their blocks. This cache takes
// the new value, so it keeps its own updated blocks.
void CacheBlocos::Escreve(std::uint64_t pos, const std::uint8_t* dados, std::size_t n) {
  arquivo_->Dados().Escreve(pos, dados, n);
  Atualiza(pos, dados, n);
  arquivo_->NovaGeracao();
  geracao_ = arquivo_->Geracao();
}

void CacheBlocos::Atualiza(std::uint64_t pos, const std::uint8_t* dados, std::size_t n) {
  antesDeMudar_();
  recente_ = {};
  avulsos_.quantos = 0;
  if (geracao_ != arquivo_->Geracao()) {
    Limpa();
    geracao_ = arquivo_->Geracao();
  }
  for (std::uint64_t b = pos / kTamanhoBloco;
       b <= (pos + n - 1) / kTamanhoBloco && b < blocos_.size(); ++b) {
    if (!blocos_[b]) continue;
    Bloco& bloco = *blocos_[b];
    const std::uint64_t inicio = b * kTamanhoBloco;
    const std::uint64_t de = std::max(pos, inicio), ate = std::min(pos + n, inicio + kTamanhoBloco);
    // A block holding 1000 bytes is dropped by a write starting at offset 1200. A write starting
    // at offset 1000 extends it instead.
    if (de - inicio > bloco.tamanho) {
      // A gap before the written bytes: this block no longer knows them all.
      blocos_[b].reset();
      --blocosLidos_;
      continue;
    }
    bloco.tamanho = std::max(bloco.tamanho, static_cast<std::size_t>(ate - inicio));
    std::memcpy(bloco.bytes.Bytes() + (de - inicio), dados + (de - pos),
                static_cast<std::size_t>(ate - de));
  }
}

// geracao_ stays behind the file's generation, so NoBloco returns null until the next read resets
// it.
void CacheBlocos::ArquivoMudou() {
  arquivo_->NovaGeracao();
  Limpa();
}

}  // namespace kv::xbase
