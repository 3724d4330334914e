/*
 * Gives DBF tables their locks in the layouts other programs use, and keeps one shared open file
 * per path for the whole process. PosicoesBloqueio::De turns a lock scheme and the header's sizes
 * into byte offsets. ArquivoTabela::Abre looks the path up in a process-wide registry, so every
 * table object on a file holds the same ArquivoTabela. That object takes each lock from the system
 * and also records which table object (`dono`) holds it. The guard classes take and release those
 * locks for a scope, and take nothing when the file is open exclusively.
 */
#include "stores/xbase/interno/bloqueio.h"

#include <mutex>
#include <set>
#include <system_error>
#include <utility>

#include "core/erro.h"

namespace kv::xbase {
namespace {

// The offsets of the table in bloqueio.h; De picks one set for each scheme.
constexpr std::uint64_t kBaseFoxPro = 0x40000000;
constexpr std::uint64_t kArquivoFoxPro = 0x40000001;
constexpr std::uint64_t kTamanhoArquivoFoxPro = 0x3FFFFFFD;
constexpr std::uint64_t kCabecalhoFoxProEstrutural = 0x7FFFFFFE;
constexpr std::uint64_t kArquivoFoxProEstrutural = 0x77FFFFFF;
constexpr std::uint64_t kTamanhoArquivoFoxProEstrutural = 0x07FFFFFF;
constexpr std::uint64_t kBaseClipper = 1000000000;
constexpr std::uint64_t kTamanhoArquivoClipper = 999999999;

// Holds weak pointers, so an entry never keeps a file open by itself. The mutex covers lookups in
// Abre and the erase in each destructor.
struct Registro {
  std::mutex trava;
  std::map<std::string, std::weak_ptr<ArquivoTabela>> abertos;  // by IdentidadeArquivo
};

// Built on first use and shared by every ArquivoTabela in the process.
Registro& Abertos() {
  static Registro r;
  return r;
}

// The file whose locks a guard takes: none in a table open exclusively.
ArquivoTabela* SeCompartilhado(ArquivoTabela& arquivo) {
  return arquivo.Modo() == Compartilhamento::Exclusivo ? nullptr : &arquivo;
}

}  // namespace

// Record n sits at baseRegistro + (n - 1) x passo. With FoxPro, no structural CDX, hl = 100 and rl
// = 50, record 3 is at 0x40000000 + 200. With the structural CDX, record 3 is at 0x7FFFFFFD - 2 =
// 0x7FFFFFFE - 3. With Clipper, record 3 is at 1,000,000,003.
PosicoesBloqueio PosicoesBloqueio::De(EsquemaBloqueio esquema, bool cdxEstrutural,
                                      std::uint32_t tamanhoCabecalho,
                                      std::uint32_t tamanhoRegistro) {
  PosicoesBloqueio p;
  if (esquema == EsquemaBloqueio::Clipper) {
    p.baseRegistro = kBaseClipper + 1;
    p.passo = 1;
    p.cabecalho = kBaseClipper;
    p.inicioArquivo = kBaseClipper + 1;
    p.tamanhoArquivo = kTamanhoArquivoClipper;
  } else if (cdxEstrutural) {
    p.baseRegistro = kCabecalhoFoxProEstrutural - 1;
    p.passo = -1;
    p.cabecalho = kCabecalhoFoxProEstrutural;
    p.inicioArquivo = kArquivoFoxProEstrutural;
    p.tamanhoArquivo = kTamanhoArquivoFoxProEstrutural;
  } else {
    p.baseRegistro = kBaseFoxPro + tamanhoCabecalho;
    p.passo = tamanhoRegistro;
    p.cabecalho = kBaseFoxPro;
    p.inicioArquivo = kArquivoFoxPro;
    p.tamanhoArquivo = kTamanhoArquivoFoxPro;
  }
  return p;
}

// Signed arithmetic, because passo may be -1: recno 1 yields baseRegistro itself, and each later
// record is one byte lower.
std::uint64_t PosicoesBloqueio::Registro(std::uint32_t recno) const {
  return static_cast<std::uint64_t>(static_cast<std::int64_t>(baseRegistro) +
                                    passo * (static_cast<std::int64_t>(recno) - 1));
}

std::shared_ptr<ArquivoTabela> ArquivoTabela::Abre(const std::filesystem::path& caminho,
                                                   Compartilhamento modo, bool somenteLeitura) {
  Registro& r = Abertos();
  std::lock_guard<std::mutex> g(r.trava);
  const auto chave = IdentidadeArquivo(caminho);
  // An expired weak pointer falls through: its entry is overwritten below with the new file.
  if (auto it = r.abertos.find(chave); it != r.abertos.end()) {
    if (auto existente = it->second.lock()) {
      // Any exclusive side refuses sharing, whichever of the two opens first.
      if (modo == Compartilhamento::Exclusivo || existente->Modo() == Compartilhamento::Exclusivo) {
        throw Erro(TipoErro::Bloqueio,
                   "O arquivo " + caminho.string() +
                       (modo == Compartilhamento::Exclusivo
                            ? " já está aberto neste programa (abertura exclusiva recusada)"
                            : " está aberto com exclusividade neste programa"));
      }
      if (existente->SomenteLeitura() && !somenteLeitura) {
        throw Erro(TipoErro::Uso, "O arquivo " + caminho.string() +
                                      " está aberto somente para leitura neste programa");
      }
      return existente;
    }
  }
  // Plain new rather than make_shared, because the constructor is private.
  std::shared_ptr<ArquivoTabela> novo(
      new ArquivoTabela(Arquivo::Abre(caminho, modo, somenteLeitura), somenteLeitura));
  novo->chave_ = chave;
  r.abertos[chave] = novo;
  return novo;
}

ArquivoTabela::~ArquivoTabela() {
  Registro& r = Abertos();
  std::lock_guard<std::mutex> g(r.trava);
  auto it = r.abertos.find(chave_);
  // Erases only an expired entry. A newer object may already hold this key, and its entry must
  // stay.
  if (it != r.abertos.end() && it->second.expired()) r.abertos.erase(it);
  // Closing the file releases every lock this process held on it.
}

bool ArquivoTabela::BloqueiaRegistro(std::uint32_t recno, std::uint64_t posicao, const void* dono) {
  // A lock this process already holds is not asked of the system, which would grant it again. The
  // answer depends only on whether `dono` is the holder.
  if (auto it = registros_.find(recno); it != registros_.end()) return it->second.dono == dono;
  if (!arquivo_.Bloqueia(posicao, 1, true, false)) return false;
  registros_[recno] = {posicao, dono};
  return true;
}

void ArquivoTabela::LiberaRegistro(std::uint32_t recno, const void* dono) {
  auto it = registros_.find(recno);
  if (it == registros_.end() || it->second.dono != dono) return;
  arquivo_.Desbloqueia(it->second.posicao, 1);
  registros_.erase(it);
}

bool ArquivoTabela::RegistroBloqueadoPor(std::uint32_t recno, const void* dono) const {
  auto it = registros_.find(recno);
  return it != registros_.end() && it->second.dono == dono;
}

void ArquivoTabela::BloqueiaCabecalho(std::uint64_t posicao, const void* dono) {
  if (donoCabecalho_ == dono) return;
  if (donoCabecalho_ != nullptr) {
    // Single-threaded: another table object of this process would wait for
    // itself forever.
    throw Erro(TipoErro::Bloqueio, "O cabeçalho de " + arquivo_.Caminho().string() +
                                       " já está bloqueado por outra tabela deste programa");
  }
  arquivo_.Bloqueia(posicao, 1, true, true);
  donoCabecalho_ = dono;
  posicaoCabecalho_ = posicao;
}

void ArquivoTabela::EsperaCabecalhoLivre(std::uint64_t posicao) {
  if (donoCabecalho_ != nullptr) return;  // this process's own append: nothing under way
  // Taking the byte waits out whoever holds it; releasing it right away leaves no lock behind.
  arquivo_.Bloqueia(posicao, 1, false, true);
  arquivo_.Desbloqueia(posicao, 1);
}

void ArquivoTabela::LiberaCabecalho(const void* dono) {
  if (donoCabecalho_ != dono) return;
  arquivo_.Desbloqueia(posicaoCabecalho_, 1);
  donoCabecalho_ = nullptr;
}

// Releases the header first, then each record lock of `dono`. Records held by other owners stay.
void ArquivoTabela::LiberaTudo(const void* dono) {
  LiberaCabecalho(dono);
  for (auto it = registros_.begin(); it != registros_.end();) {
    if (it->second.dono == dono) {
      arquivo_.Desbloqueia(it->second.posicao, 1);
      it = registros_.erase(it);
    } else {
      ++it;
    }
  }
}

bool ArquivoTabela::BloqueiaArquivo(std::uint64_t inicio, std::uint64_t tamanho) {
  return arquivo_.Bloqueia(inicio, tamanho, true, false);
}

void ArquivoTabela::LiberaArquivo(std::uint64_t inicio, std::uint64_t tamanho) {
#ifdef _WIN32
  // Windows keeps each lock apart and unlocks only the exact range locked.
  arquivo_.Desbloqueia(inicio, tamanho);
#else
  // Unlocks around bytes still held. For the range [10, 20) with positions 12 and 15 held, it
  // unlocks [10, 12), [13, 15) and [16, 20).
  std::set<std::uint64_t> mantidas;
  for (const auto& [recno, trava] : registros_) mantidas.insert(trava.posicao);
  if (donoCabecalho_ != nullptr) mantidas.insert(posicaoCabecalho_);
  std::uint64_t de = inicio;
  const std::uint64_t fim = inicio + tamanho;
  for (auto it = mantidas.lower_bound(inicio); it != mantidas.end() && *it < fim; ++it) {
    if (*it > de) arquivo_.Desbloqueia(de, *it - de);
    de = *it + 1;
  }
  if (fim > de) arquivo_.Desbloqueia(de, fim - de);
#endif
}

// Null when the file is open exclusively, so the destructor then releases nothing.
TravaCabecalho::TravaCabecalho(ArquivoTabela& arquivo, std::uint64_t posicao, const void* dono)
    : arquivo_(SeCompartilhado(arquivo)), dono_(dono) {
  if (arquivo_ != nullptr) arquivo_->BloqueiaCabecalho(posicao, dono_);
}

TravaCabecalho::~TravaCabecalho() {
  if (arquivo_ != nullptr) arquivo_->LiberaCabecalho(dono_);
}

TravaRegistro::TravaRegistro(ArquivoTabela& arquivo, std::uint32_t recno, const void* dono)
    : arquivo_(SeCompartilhado(arquivo)), recno_(recno), dono_(dono) {}

// The source guard's file goes null, so only the new guard releases the lock.
TravaRegistro::TravaRegistro(TravaRegistro&& outra) noexcept
    : arquivo_(std::exchange(outra.arquivo_, nullptr)), recno_(outra.recno_), dono_(outra.dono_) {}

TravaRegistro::~TravaRegistro() {
  if (arquivo_ != nullptr) arquivo_->LiberaRegistro(recno_, dono_);
}

TravaArquivo::TravaArquivo(ArquivoTabela& arquivo, std::uint64_t inicio, std::uint64_t tamanho)
    : arquivo_(SeCompartilhado(arquivo)), inicio_(inicio), tamanho_(tamanho) {}

TravaArquivo::~TravaArquivo() {
  // tomada_ becomes true only through Tenta with a non-null file.
  if (tomada_) arquivo_->LiberaArquivo(inicio_, tamanho_);
}

bool TravaArquivo::Tenta() {
  // In an exclusive file, it reports success without taking anything.
  if (arquivo_ == nullptr || tomada_) return true;
  tomada_ = arquivo_->BloqueiaArquivo(inicio_, tamanho_);
  return tomada_;
}

}  // namespace kv::xbase
