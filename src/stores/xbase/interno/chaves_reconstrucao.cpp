// Sorting a rebuild's entries a run at a time, keeping the runs in memory
// or in a temporary file, and reading them back merged.
#include <algorithm>
#include <array>
#include <cstring>
#include <optional>
#include <utility>

#include "core/erro.h"
#include "stores/xbase/cdx.h"
#include "stores/xbase/interno/arquivo_temporario.h"
#include "stores/xbase/interno/cdx_pagina.h"

namespace kv::xbase {
namespace {

// Bytes read from the temporary file at a time for each run being merged:
// a merge of many runs keeps one such window per run.
constexpr std::size_t kJanela = 64 * 1024;

// The first sixteen bytes of an entry as two numbers that order as the
// bytes do (zeros after a shorter entry).
struct Prefixo {
  std::uint64_t alto, baixo;
};

Prefixo PrefixoDe(const std::uint8_t* entrada, std::size_t passo) {
  std::uint8_t b[16] = {};
  std::memcpy(b, entrada, std::min<std::size_t>(passo, 16));
  return {cdx::LeU64BE(b), cdx::LeU64BE(b + 8)};
}

// Whether entry `a` comes before entry `b` (their prefixes given).
bool Antes(const Prefixo& pa, const std::uint8_t* a, const Prefixo& pb, const std::uint8_t* b,
           std::size_t passo) {
  if (pa.alto != pb.alto) return pa.alto < pb.alto;
  if (pa.baixo != pb.baixo) return pa.baixo < pb.baixo;
  return passo > 16 && std::memcmp(a + 16, b + 16, passo - 16) < 0;
}

// Sorts by (alto, baixo), a byte at a time from the last one, skipping the
// bytes that are the same in every entry: a few passes over the array that
// cost far less than comparisons whose outcome the processor cannot guess.
void OrdenaPorDigitos(std::vector<Prefixo>& v) {
  constexpr int kDigitos = 16;
  std::vector<std::array<std::size_t, 256>> contagens(kDigitos);
  for (auto& c : contagens) c.fill(0);
  auto digito = [](const Prefixo& p, int d) {
    return static_cast<std::uint8_t>(d < 8 ? p.baixo >> (8 * d) : p.alto >> (8 * (d - 8)));
  };
  for (const Prefixo& p : v) {
    for (int d = 0; d < kDigitos; ++d) ++contagens[static_cast<std::size_t>(d)][digito(p, d)];
  }
  std::vector<Prefixo> outro(v.size());
  for (int d = 0; d < kDigitos; ++d) {
    auto& c = contagens[static_cast<std::size_t>(d)];
    if (std::find(c.begin(), c.end(), v.size()) != c.end()) continue;  // one value: nothing to move
    std::size_t inicio = 0;
    for (auto& n : c) inicio += std::exchange(n, inicio);
    for (const Prefixo& p : v) outro[c[digito(p, d)]++] = p;
    v.swap(outro);
  }
}

// Sorts the `n` entries of `passo` bytes at `bytes` in the order of their
// bytes, in place.
void OrdenaEntradas(std::uint8_t* bytes, std::size_t n, std::size_t passo) {
  if (passo <= 16) {
    // The two numbers hold the whole entry: sorted, they are written back.
    std::vector<Prefixo> v(n);
    for (std::size_t i = 0; i < n; ++i) v[i] = PrefixoDe(bytes + i * passo, passo);
    const auto menor = [](const Prefixo& a, const Prefixo& b) {
      return a.alto != b.alto ? a.alto < b.alto : a.baixo < b.baixo;
    };
    if (std::is_sorted(v.begin(), v.end(), menor)) return;
    OrdenaPorDigitos(v);
    for (std::size_t i = 0; i < n; ++i) {
      std::uint8_t b[16];
      cdx::GravaU32BE(b, static_cast<std::uint32_t>(v[i].alto >> 32));
      cdx::GravaU32BE(b + 4, static_cast<std::uint32_t>(v[i].alto));
      cdx::GravaU32BE(b + 8, static_cast<std::uint32_t>(v[i].baixo >> 32));
      cdx::GravaU32BE(b + 12, static_cast<std::uint32_t>(v[i].baixo));
      std::memcpy(bytes + i * passo, b, passo);
    }
    return;
  }
  // Longer entries: compared by the two numbers, the rest only on a tie.
  struct Item {
    Prefixo prefixo;
    const std::uint8_t* entrada;
  };
  std::vector<Item> itens(n);
  for (std::size_t i = 0; i < n; ++i)
    itens[i] = {PrefixoDe(bytes + i * passo, passo), bytes + i * passo};
  const auto menor = [passo](const Item& a, const Item& b) {
    return Antes(a.prefixo, a.entrada, b.prefixo, b.entrada, passo);
  };
  if (std::is_sorted(itens.begin(), itens.end(), menor)) return;
  std::sort(itens.begin(), itens.end(), menor);
  std::vector<std::uint8_t> ordenados(n * passo);
  for (std::size_t i = 0; i < n; ++i)
    std::memcpy(ordenados.data() + i * passo, itens[i].entrada, passo);
  std::memcpy(bytes, ordenados.data(), ordenados.size());
}

// Turns entries sorted ascending into the descending order.
void InverteEntradas(std::uint8_t* bytes, std::size_t n, std::size_t passo) {
  std::vector<std::uint8_t> troca(passo);
  for (std::size_t i = 0, j = n; i + 1 < j; ++i, --j) {
    std::uint8_t* a = bytes + i * passo;
    std::uint8_t* b = bytes + (j - 1) * passo;
    std::memcpy(troca.data(), a, passo);
    std::memcpy(a, b, passo);
    std::memcpy(b, troca.data(), passo);
  }
}

}  // namespace

// The runs written to the temporary file, and, once reading, every run as a
// source of the merge: a heap of the sources' next entries.
struct ChavesReconstrucao::Leitura {
  struct TrechoEmDisco {
    std::uint64_t posicao;
    std::uint64_t bytes;
  };
  // A run being merged: one kept in memory whole, or one on disk read a
  // window at a time into `bytes`.
  struct Fonte {
    const std::uint8_t* proxima = nullptr;  // in `bytes`
    const std::uint8_t* fim = nullptr;
    std::uint64_t posicaoNoDisco = 0;  // of the bytes not read yet
    std::uint64_t restaNoDisco = 0;
    std::vector<std::uint8_t> bytes;
    Prefixo prefixo{};
  };

  std::optional<ArquivoTemporario> arquivo;
  std::vector<TrechoEmDisco> emDisco;

  bool lendo = false;  // IniciaLeitura was called
  std::vector<Fonte> fontes;
  std::vector<Fonte*> heap;  // heap[0] holds the next entry
  std::size_t passo = 0;
  bool descendente = false;
  bool soPrimeira = false;
  // A unique tag's reading: the key last given (ascending), or the entry
  // held back until the next key shows it was the last of its key
  // (descending: the lowest record number comes last).
  std::vector<std::uint8_t> anterior, saida;
  bool temAnterior = false;

  bool Vem(const Fonte* a, const Fonte* b) const {
    return descendente ? Antes(b->prefixo, b->proxima, a->prefixo, a->proxima, passo)
                       : Antes(a->prefixo, a->proxima, b->prefixo, b->proxima, passo);
  }
  void Desce(std::size_t i) {
    const std::size_t n = heap.size();
    for (;;) {
      std::size_t primeiro = i;
      const std::size_t e = 2 * i + 1, d = 2 * i + 2;
      if (e < n && Vem(heap[e], heap[primeiro])) primeiro = e;
      if (d < n && Vem(heap[d], heap[primeiro])) primeiro = d;
      if (primeiro == i) return;
      std::swap(heap[i], heap[primeiro]);
      i = primeiro;
    }
  }
  // Reads the source's next window from the temporary file.
  void Carrega(Fonte& f) {
    const std::size_t porJanela = std::max<std::size_t>(kJanela / passo, 1) * passo;
    const auto n = static_cast<std::size_t>(std::min<std::uint64_t>(f.restaNoDisco, porJanela));
    f.bytes.resize(n);
    arquivo->Le(f.posicaoNoDisco, f.bytes.data(), n);
    f.posicaoNoDisco += n;
    f.restaNoDisco -= n;
    f.proxima = f.bytes.data();
    f.fim = f.proxima + n;
  }
  // Moves the source on; false when it is spent.
  bool Avanca(Fonte& f) {
    f.proxima += passo;
    if (f.proxima == f.fim) {
      if (f.restaNoDisco == 0) return false;
      Carrega(f);
    }
    f.prefixo = PrefixoDe(f.proxima, passo);
    return true;
  }
  void Comeca(Fonte& f) {
    if (f.restaNoDisco != 0) {
      Carrega(f);
    } else {
      f.proxima = f.bytes.data();
      f.fim = f.proxima + f.bytes.size();
    }
    if (f.proxima == f.fim) return;
    f.prefixo = PrefixoDe(f.proxima, passo);
    heap.push_back(&f);
  }
  // The next entry of the merge. The entry given last stays where it is
  // until this call: only then does its source move on.
  const std::uint8_t* ProximaBruta() {
    if (dada != nullptr) {
      if (!Avanca(*dada)) {
        heap.front() = heap.back();
        heap.pop_back();
      }
      if (!heap.empty()) Desce(0);
      dada = nullptr;
    }
    if (heap.empty()) return nullptr;
    dada = heap.front();
    return dada->proxima;
  }
  Fonte* dada = nullptr;  // the source of the entry given last
};

ChavesReconstrucao::ChavesReconstrucao(int tamanhoChave, bool descendente)
    : ChavesReconstrucao(tamanhoChave, descendente, Limites{}) {}

ChavesReconstrucao::ChavesReconstrucao(int tamanhoChave, bool descendente, Limites limites)
    : tamanho_(static_cast<std::size_t>(tamanhoChave)),
      descendente_(descendente),
      limites_(limites) {
  limites_.entradasPorTrecho = std::max<std::size_t>(limites_.entradasPorTrecho, 1);
}

ChavesReconstrucao::~ChavesReconstrucao() = default;
ChavesReconstrucao::ChavesReconstrucao(ChavesReconstrucao&&) noexcept = default;
ChavesReconstrucao& ChavesReconstrucao::operator=(ChavesReconstrucao&&) noexcept = default;

void ChavesReconstrucao::Adiciona(std::string_view chave, std::uint32_t recno) {
  if (chave.size() != tamanho_) {
    throw Erro(TipoErro::Uso, "Chave de " + std::to_string(chave.size()) +
                                  " bytes numa reconstrução de " + std::to_string(tamanho_));
  }
  if (leitura_ && leitura_->lendo)
    throw Erro(TipoErro::Uso, "Chave acrescentada a uma reconstrução já em leitura");
  const std::size_t fim = bytes_.size();
  bytes_.resize(fim + Passo());
  std::memcpy(bytes_.data() + fim, chave.data(), tamanho_);
  cdx::GravaU32BE(bytes_.data() + fim + tamanho_, recno);
  ++quantidade_;
  const std::size_t porTrecho = limites_.entradasPorTrecho * Passo();
  if (bytes_.size() >= porTrecho) {
    GuardaTrecho();
    bytes_.reserve(porTrecho);  // a full run is likely followed by another
  }
}

void ChavesReconstrucao::Reserva(std::size_t quantidade) {
  bytes_.reserve(std::min(quantidade, limites_.entradasPorTrecho) * Passo());
}

void ChavesReconstrucao::GuardaTrecho() {
  if (bytes_.empty()) return;
  const std::size_t n = bytes_.size() / Passo();
  OrdenaEntradas(bytes_.data(), n, Passo());
  if (descendente_) InverteEntradas(bytes_.data(), n, Passo());
  emTrechos_ += bytes_.size();
  trechos_.push_back(std::move(bytes_));
  bytes_ = {};
  if (emTrechos_ <= limites_.bytesEmMemoria) return;
  // Past the limit the sorted runs go to disk, each kept apart for the merge.
  if (!leitura_) leitura_ = std::make_unique<Leitura>();
  if (!leitura_->arquivo) leitura_->arquivo.emplace("kvsinc-chaves");
  for (auto& t : trechos_) {
    leitura_->emDisco.push_back({leitura_->arquivo->Anexa(t.data(), t.size()), t.size()});
    t = {};
  }
  trechos_.clear();
  emTrechos_ = 0;
}

void ChavesReconstrucao::IniciaLeitura(bool soPrimeiraDeCadaChave) {
  GuardaTrecho();
  bytes_.shrink_to_fit();
  if (!leitura_) leitura_ = std::make_unique<Leitura>();
  Leitura& l = *leitura_;
  if (l.lendo) throw Erro(TipoErro::Uso, "Reconstrução lida duas vezes");
  l.lendo = true;
  l.passo = Passo();
  l.descendente = descendente_;
  l.soPrimeira = soPrimeiraDeCadaChave;
  l.anterior.resize(Passo());
  l.saida.resize(Passo());
  l.fontes.resize(l.emDisco.size() + trechos_.size());
  std::size_t i = 0;
  for (const auto& t : l.emDisco) {
    l.fontes[i].posicaoNoDisco = t.posicao;
    l.fontes[i++].restaNoDisco = t.bytes;
  }
  for (auto& t : trechos_) l.fontes[i++].bytes = std::move(t);
  trechos_.clear();
  emTrechos_ = 0;
  for (auto& f : l.fontes) l.Comeca(f);
  for (std::size_t k = l.heap.size() / 2; k-- > 0;) l.Desce(k);
}

const std::uint8_t* ChavesReconstrucao::Proxima() {
  if (!leitura_ || !leitura_->lendo)
    throw Erro(TipoErro::Uso, "Leitura de uma reconstrução não iniciada");
  Leitura& l = *leitura_;
  if (!l.soPrimeira) return l.ProximaBruta();
  if (!descendente_) {
    // Ascending: the first of equal keys has the lowest record number.
    for (;;) {
      const std::uint8_t* e = l.ProximaBruta();
      if (e == nullptr) return nullptr;
      if (l.temAnterior && std::memcmp(l.anterior.data(), e, tamanho_) == 0) continue;
      std::memcpy(l.anterior.data(), e, Passo());
      l.temAnterior = true;
      return e;
    }
  }
  // Descending: the last of equal keys has it, so each entry is held back
  // until the next key shows up.
  for (;;) {
    const std::uint8_t* e = l.ProximaBruta();
    if (e == nullptr) {
      if (!l.temAnterior) return nullptr;
      l.temAnterior = false;
      std::swap(l.saida, l.anterior);
      return l.saida.data();
    }
    if (l.temAnterior && std::memcmp(l.anterior.data(), e, tamanho_) != 0) {
      std::swap(l.saida, l.anterior);
      std::memcpy(l.anterior.data(), e, Passo());
      return l.saida.data();
    }
    std::memcpy(l.anterior.data(), e, Passo());
    l.temAnterior = true;
  }
}

}  // namespace kv::xbase
