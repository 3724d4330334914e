// A CDX tag: its header and expressions, the page cache, and ordered walks
// (cursor, seek, every entry).
#include <algorithm>
#include <bit>
#include <cctype>
#include <cstring>

#include "stores/xbase/interno/cdx_interno.h"
#include "stores/xbase/interno/memoria_reservada.h"

namespace kv::xbase::cdx {
namespace {

// Visual FoxPro writes the tag's collation name ("MACHINE", "GENERAL", ...)
// in the header's reserved bytes; tags of other collations hold transformed
// keys rather than raw bytes. Returns the first such name, or "" when the
// reserved bytes hold none.
std::string NomeOrdenacao(const std::uint8_t* cabecalho) {
  constexpr std::size_t kInicio = 24, kFim = kCabDescendente;
  for (std::size_t i = kInicio; i < kFim; ++i) {
    std::size_t f = i;
    while (f < kFim && (std::isupper(cabecalho[f]) || std::isdigit(cabecalho[f]))) ++f;
    if (f - i >= 3 && (f == kFim || cabecalho[f] == 0)) {
      return std::string(reinterpret_cast<const char*>(cabecalho + i), f - i);
    }
    i = f;
  }
  return "";
}

}  // namespace

TagImpl::TagImpl(ArquivoCdxImpl& arquivo, std::string nome, std::uint32_t cabecalho,
                 const Estrutura* estrutura)
    : arq_(arquivo),
      nome_(std::move(nome)),
      cabecalho_(cabecalho),
      diretorio_(estrutura == nullptr) {
  ArquivoCdxImpl::Trava trava(arq_, false);
  LeCabecalho();
  geracaoVista_ = arq_.Geracao();
  if (estrutura != nullptr) Compila(*estrutura);
}

void TagImpl::LeCabecalho() {
  arq_.ValidaPagina(cabecalho_, kTamanhoCabecalho);
  std::uint8_t b[kTamanhoCabecalho];
  arq_.Le(cabecalho_, b, sizeof b);
  const std::string qual = diretorio_ ? std::string("diretório de tags") : "tag " + nome_;
  raiz_ = LeU32(b + kCabRaiz);
  arq_.ValidaPagina(raiz_);
  const int tamanho = LeU16(b + kCabTamanhoChave);
  if (tamanho < 1 || tamanho > kMaxTamanhoChave)
    arq_.Corrompido(qual + " com tamanho de chave " + std::to_string(tamanho));
  formato_.tamanho = tamanho;
  opcoes_ = b[kCabOpcoes];
  if ((opcoes_ & kOpcaoCompacta) == 0) arq_.Corrompido(qual + " não está no formato compacto");
  descendente_ = LeU16(b + kCabDescendente) != 0;
  auto texto = [&](std::size_t campoPosicao, std::size_t campoTamanho) {
    const std::size_t pos = LeU16(b + campoPosicao);
    const std::size_t n = LeU16(b + campoTamanho);
    if (pos + n > kTamanhoExpressoes) arq_.Corrompido(qual + " com expressão fora do cabeçalho");
    const char* inicio = reinterpret_cast<const char*>(b + kCabExpressoes + pos);
    return std::string(inicio, strnlen(inicio, n));
  };
  expressao_ = texto(kCabPosicaoExpressao, kCabTamanhoExpressao);
  ordenacao_ = NomeOrdenacao(b);
  filtro_ =
      (opcoes_ & kOpcaoFiltro) != 0 ? texto(kCabPosicaoFiltro, kCabTamanhoFiltro) : std::string();
}

void TagImpl::Compila(const Estrutura& estrutura) {
  if (!ordenacao_.empty() && ordenacao_ != "MACHINE") {
    motivo_ = "a tag " + nome_ + " do índice " + arq_.Nome() + " usa a ordenação " + ordenacao_ +
              ", que este programa não sabe gerar";
    return;
  }
  try {
    chave_ = ExpressaoChave::Compila(expressao_, estrutura);
    formato_.enchimento = chave_->TipoResultado() == ExpressaoChave::Tipo::Texto ? ' ' : '\0';
    if (chave_->Tamanho() != formato_.tamanho) {
      motivo_ = "a chave " + expressao_ + " da tag " + nome_ + " tem " +
                std::to_string(chave_->Tamanho()) + " bytes e o índice " + arq_.Nome() +
                " guarda " + std::to_string(formato_.tamanho);
      return;
    }
  } catch (const Erro& e) {
    if (e.Tipo() != TipoErro::Sintaxe) throw;
    motivo_ = "a tag " + nome_ + " do índice " + arq_.Nome() + " não pode ser mantida: " + e.what();
    return;
  }
  if (filtro_.empty()) return;
  try {
    condicao_ = ExpressaoChave::Compila(filtro_, estrutura);
  } catch (const Erro& e) {
    if (e.Tipo() != TipoErro::Sintaxe) throw;
    motivo_ = "a condição FOR da tag " + nome_ + " do índice " + arq_.Nome() +
              " não pode ser avaliada: " + e.what();
    return;
  }
  if (condicao_->TipoResultado() != ExpressaoChave::Tipo::Logico) {
    motivo_ = "a condição FOR " + filtro_ + " da tag " + nome_ + " do índice " + arq_.Nome() +
              " não é lógica";
  }
}

const ExpressaoChave& TagImpl::Chave() const {
  if (!chave_ || !motivo_.empty())
    throw Erro(TipoErro::Recusa, "Índice somente para leitura: " + motivo_);
  return *chave_;
}

bool TagImpl::Pertence(const std::uint8_t* registro) const {
  return !condicao_ || condicao_->Verdadeiro(registro);
}

int TagImpl::Compara(const EntradaPagina& e, std::string_view chave, std::uint32_t recno) const {
  int c = std::memcmp(e.chave.data(), chave.data(), std::min(e.chave.size(), chave.size()));
  if (c == 0) c = (e.recno > recno) - (e.recno < recno);
  return descendente_ ? -c : c;
}

int TagImpl::ComparaPrefixo(const EntradaPagina& e, std::string_view chave) const {
  const int c = std::memcmp(e.chave.data(), chave.data(), std::min(e.chave.size(), chave.size()));
  return descendente_ ? -c : c;
}

void TagImpl::Atualiza() {
  if (geracaoVista_ == arq_.Geracao()) return;
  cache_.clear();
  LeCabecalho();
  geracaoVista_ = arq_.Geracao();
}

// A page not cached is read together with the pages after it: the
// interior pages of a level written in one pass lie one after another, so
// a walk that moves from one to the next finds it already read.
std::shared_ptr<const Pagina> TagImpl::Le(std::uint32_t pos) {
  if (auto i = cache_.find(pos); i != cache_.end()) return i->second;
  arq_.ValidaPagina(pos);
  if (pos < kTamanhoCabecalho)
    arq_.Corrompido("página na posição " + std::to_string(pos) + " sobre o diretório");
  if (versaoAdiante_ == arq_.Versao() && pos >= inicioAdiante_ &&
      pos - inicioAdiante_ + std::size_t{kTamanhoPagina} <= adiante_.size()) {
    return Guarda(pos, adiante_.data() + (pos - inicioAdiante_));
  }
  const std::uint64_t paginas =
      std::min<std::uint64_t>(kPaginasAdiante, arq_.TotalPaginas() - pos / kTamanhoPagina);
  adiante_.resize(static_cast<std::size_t>(paginas) * kTamanhoPagina);
  const std::size_t lidos = arq_.LeAte(pos, adiante_.data(), adiante_.size());
  if (lidos < kTamanhoPagina)
    arq_.Le(pos, adiante_.data(), kTamanhoPagina);  // reports the short file
  adiante_.resize(lidos / kTamanhoPagina * kTamanhoPagina);
  inicioAdiante_ = pos;
  versaoAdiante_ = arq_.Versao();
  return Guarda(pos, adiante_.data());
}

std::shared_ptr<const Pagina> TagImpl::Guarda(std::uint32_t pos, const std::uint8_t* bytes) {
  auto p = std::make_shared<const Pagina>(DecodificaPagina(bytes, pos, formato_, arq_.Nome()));
  if (cache_.size() >= kMaximoPaginasCache) cache_.clear();
  cache_[pos] = p;
  return p;
}

void TagImpl::Grava(const Pagina& p) {
  std::uint8_t b[kTamanhoPagina];
  CodificaPagina(p, formato_, b);
  arq_.Escreve(p.posicao, b, sizeof b);
  if (cache_.size() >= kMaximoPaginasCache) cache_.clear();
  cache_[p.posicao] = std::make_shared<const Pagina>(p);
}

void TagImpl::GravaRaiz(std::uint32_t raiz) {
  std::uint8_t b[4];
  GravaU32(b, raiz);
  arq_.Escreve(cabecalho_ + kCabRaiz, b, sizeof b);
  raiz_ = raiz;
}
void TagImpl::LePaginas(std::uint32_t pos, std::size_t quantidade, std::uint8_t* destino) {
  arq_.ValidaPagina(pos, static_cast<std::uint32_t>(quantidade * kTamanhoPagina));
  if (pos < kTamanhoCabecalho)
    arq_.Corrompido("página na posição " + std::to_string(pos) + " sobre o diretório");
  arq_.Le(pos, destino, quantidade * kTamanhoPagina);
}

bool TagImpl::ProximaFolha(std::vector<Passo>& caminho, std::size_t profundidade,
                           std::uint32_t& folha) {
  while (!caminho.empty()) {
    Passo& passo = caminho.back();
    const auto p = Le(passo.pagina);
    if (passo.indice + 1 < p->entradas.size()) {
      ++passo.indice;
      std::uint32_t pos = p->entradas[passo.indice].filho;
      while (caminho.size() < profundidade) {
        const auto q = Le(pos);
        if (q->Folha()) arq_.Corrompido("folha fora do último nível na tag " + nome_);
        if (q->entradas.empty())
          arq_.Corrompido("página interior vazia na posição " + std::to_string(pos));
        caminho.push_back({pos, 0});
        pos = q->entradas[0].filho;
      }
      folha = pos;
      return true;
    }
    caminho.pop_back();
  }
  return false;
}

// ------------------------------------------------------------------ Cursor

namespace {

// Walks leaf after leaf. When it needs a leaf it takes the index lock and
// reads a batch of leaves (1, 2, 4, ... up to kFolhasAdiante, in as few
// reads as their places allow), keeps their bytes and decodes their record
// numbers, then walks them without locking again: a walk sees the index as
// it was at its last lock, one batch at a time. The batch's keys are
// decoded from the kept bytes the first time one is asked for. Leaves read
// by walks do not go through the tag's page cache.
class CursorImpl final : public TagCdx::Cursor {
 public:
  CursorImpl(TagImpl& tag, std::string_view chave)
      : Cursor(tag.Indice().Versao()),
        tag_(tag),
        tamanho_(static_cast<std::size_t>(tag.TamanhoChave())) {
    ArquivoCdxImpl::Trava trava(tag_.Indice(), false);
    tag_.Atualiza();
    const std::string procurado(chave.substr(0, tamanho_));
    Carrega([&](const EntradaPagina& e) { return tag_.ComparaPrefixo(e, procurado) < 0; });
  }

 protected:
  std::string_view Chave() const override {
    if (!chavesProntas_) DecodificaChaves();
    return {chaves_.data() + indice_ * tamanho_, tamanho_};
  }

  void ProximoLote() override {
    if (fim_) return;
    ArquivoCdxImpl::Trava trava(tag_.Indice(), false);
    tag_.Atualiza();
    if (versaoLida_ != tag_.Indice().Versao()) {
      // The tag changed under the cursor: find our place again.
      const EntradaIndice ultimo{std::string(Chave()), Recno()};
      folhasVistas_ = 0;
      Carrega(
          [&](const EntradaPagina& e) { return tag_.Compara(e, ultimo.chave, ultimo.recno) <= 0; });
      return;
    }
    Limpa();
    while (quantidade_ == 0) {
      if (!LeLote()) {
        fim_ = true;
        return;
      }
    }
  }

 private:
  // 256 KiB of leaves: a long walk takes the lock and reads a few dozen
  // times over a tag of a million keys. A power of two.
  static constexpr std::size_t kFolhasAdiante = 512;

  // A leaf of the batch: its bytes in bytes_ and its first entry's place.
  struct FolhaLida {
    std::size_t deslocamento;
    std::size_t primeira;
  };

  void Limpa() {
    quantidadeLote_ = 0;
    chaves_.clear();
    chavesProntas_ = false;
    folhasLote_.clear();
    Publica();
  }
  // Points the inline walk at the batch's record numbers, from its first.
  void Publica() {
    recnos_ = recnosLote_;
    quantidade_ = quantidadeLote_;
    indice_ = 0;
  }
  // Room for `n` record numbers in an empty batch, never initialised: only
  // what the leaves hold is written.
  void ReservaRecnos(std::size_t n) {
    memoriaRecnos_.Garante(n * sizeof(std::uint32_t));
    recnosLote_ = reinterpret_cast<std::uint32_t*>(memoriaRecnos_.Bytes());
  }

  // Under the lock: the first entry for which `antes` is false, and the
  // rest of its leaf.
  template <typename Antes>
  void Carrega(const Antes& antes) {
    versaoLida_ = tag_.Indice().Versao();
    Limpa();
    std::uint32_t folha = tag_.Desce(caminho_, antes);
    profundidade_ = caminho_.size();
    for (;;) {
      ContaFolha();
      const auto p = tag_.Le(folha);
      if (!p->Folha())
        tag_.Indice().Corrompido("página interior no nível das folhas na tag " + tag_.Nome());
      const auto it = std::find_if(p->entradas.begin(), p->entradas.end(),
                                   [&](const EntradaPagina& e) { return !antes(e); });
      if (it != p->entradas.end()) {
        ReservaRecnos(static_cast<std::size_t>(p->entradas.end() - it));
        for (auto e = it; e != p->entradas.end(); ++e) {
          chaves_.insert(chaves_.end(), e->chave.begin(), e->chave.end());
          recnosLote_[quantidadeLote_++] = e->recno;
        }
        chavesProntas_ = true;
        primeiraAnterior_ = p->entradas.front().chave;
        folhaAnterior_ = folha;
        Publica();
        return;
      }
      if (!tag_.ProximaFolha(caminho_, profundidade_, folha)) {
        fim_ = true;
        return;
      }
    }
  }

  // Under the lock: the next batch of leaves; false at the end of the tag.
  bool LeLote() {
    // A seek that looks at a few neighbours reads little; a long walk soon
    // reads kFolhasAdiante leaves at a time.
    const std::size_t dobras = static_cast<std::size_t>(std::countr_zero(kFolhasAdiante));
    const std::size_t quantas =
        std::min(kFolhasAdiante, std::size_t{1} << std::min(lotes_++, dobras));
    folhas_.clear();
    std::uint32_t folha = 0;
    while (folhas_.size() < quantas && tag_.ProximaFolha(caminho_, profundidade_, folha))
      folhas_.push_back(folha);
    if (folhas_.empty()) return false;
    bytes_.Garante(folhas_.size() * kTamanhoPagina);
    for (std::size_t i = 0; i < folhas_.size();) {
      // A run of pages that follow each other in the file: one read.
      std::size_t n = 1;
      while (i + n < folhas_.size() && folhas_[i + n] == folhas_[i] + n * kTamanhoPagina) ++n;
      tag_.LePaginas(folhas_[i], n, bytes_.Bytes() + i * kTamanhoPagina);
      i += n;
    }
    // Room for what the leaves say they hold (a leaf holding more than a
    // page can is refused before its entries are read).
    std::size_t entradas = 0;
    for (std::size_t i = 0; i < folhas_.size(); ++i) {
      entradas += std::min<std::size_t>(LeU16(bytes_.Bytes() + i * kTamanhoPagina + kPagQuantidade),
                                        kMaximoEntradasFolha);
    }
    ReservaRecnos(entradas);
    for (std::size_t i = 0; i < folhas_.size(); ++i) {
      ContaFolha();
      const std::uint8_t* b = bytes_.Bytes() + i * kTamanhoPagina;
      const std::size_t primeira = quantidadeLote_;
      quantidadeLote_ += LeRecnosFolha(b, folhas_[i], tag_.Formato(), tag_.Indice().Nome(),
                                       recnosLote_ + primeira);
      if (quantidadeLote_ > primeira) {
        ConfereOrdem(b, folhas_[i]);
        folhasLote_.push_back({i * kTamanhoPagina, primeira});
      }
    }
    Publica();
    return true;
  }

  // Keys never go back along a walk, and no leaf comes twice in a row;
  // otherwise pages are linked wrongly (two parents sharing a child, a
  // cycle). Each leaf's first key is checked against the previous leaf's.
  void ConfereOrdem(const std::uint8_t* b, std::uint32_t folha) {
    if (folha == folhaAnterior_)
      tag_.Indice().Corrompido("folha repetida no percurso da tag " + tag_.Nome());
    primeira_.resize(tamanho_);
    PrimeiraChaveFolha(b, tag_.Formato(), primeira_.data());
    if (!primeiraAnterior_.empty()) {
      int c = std::memcmp(primeira_.data(), primeiraAnterior_.data(), tamanho_);
      if (tag_.Descendente()) c = -c;
      if (c < 0) [[unlikely]] {
        tag_.Indice().Corrompido("chaves fora de ordem na tag " + tag_.Nome());
      }
    }
    primeiraAnterior_.swap(primeira_);
    folhaAnterior_ = folha;
  }

  void DecodificaChaves() const {
    chaves_.resize(quantidade_ * tamanho_ + 16);
    for (const FolhaLida& f : folhasLote_) {
      DecodificaChavesFolha(bytes_.Bytes() + f.deslocamento, tag_.Formato(),
                            chaves_.data() + f.primeira * tamanho_);
    }
    chavesProntas_ = true;
  }

  // Pages shared by several parents could make a walk endless.
  void ContaFolha() {
    if (++folhasVistas_ > tag_.Indice().TotalPaginas()) {
      tag_.Indice().Corrompido("páginas em ciclo na tag " + tag_.Nome());
    }
  }

  TagImpl& tag_;
  const std::size_t tamanho_;
  std::vector<Passo> caminho_;    // the path to the last leaf read
  std::size_t profundidade_ = 0;  // interior steps above every leaf
  // The batch: record numbers, the leaves' bytes, and the keys once asked for.
  MemoriaReservada memoriaRecnos_;
  std::uint32_t* recnosLote_ = nullptr;  // in memoriaRecnos_
  std::size_t quantidadeLote_ = 0;
  MemoriaReservada bytes_;
  std::vector<FolhaLida> folhasLote_;
  mutable std::vector<char> chaves_;
  mutable bool chavesProntas_ = false;
  std::string primeiraAnterior_, primeira_;  // first keys of the last leaf read and of the next
  std::uint32_t folhaAnterior_ = kNenhuma;
  std::vector<std::uint32_t> folhas_;
  std::size_t lotes_ = 0;  // batches read so far
  std::uint64_t folhasVistas_ = 0;
};

}  // namespace

std::unique_ptr<TagCdx::Cursor> TagImpl::Posiciona(std::string_view chave) {
  return std::make_unique<CursorImpl>(*this, chave);
}

namespace {

class LeituraContinuaImpl : public TagCdx::LeituraContinua {
 public:
  explicit LeituraContinuaImpl(ArquivoCdxImpl& arquivo) : trava_(arquivo, false) {}

 private:
  ArquivoCdxImpl::Trava trava_;
};

}  // namespace

std::unique_ptr<TagCdx::LeituraContinua> TagImpl::MantemLeitura() {
  return std::make_unique<LeituraContinuaImpl>(arq_);
}

std::vector<EntradaIndice> TagImpl::Entradas() {
  ArquivoCdxImpl::Trava trava(arq_, false);
  std::vector<EntradaIndice> r;
  for (CursorImpl c(*this, {}); !c.Fim(); c.Proximo())
    r.push_back({std::string(c.Atual().chave), c.Atual().recno});
  return r;
}

std::optional<std::uint32_t> TagImpl::Busca(std::string_view chave) {
  CursorImpl c(*this, chave);
  if (c.Fim() ||
      c.Atual().chave.compare(0, chave.size(), chave.substr(0, c.Atual().chave.size())) != 0) {
    return std::nullopt;
  }
  return c.Atual().recno;
}

}  // namespace kv::xbase::cdx
