// CDX files: the tag directory, the tags' B-trees and their maintenance.
// Page and header layouts are described in cdx_pagina.h.
//
// Order of entries: (key, record number) ascending, memcmp on the encoded
// keys; a descending tag holds the exact reverse of that order.
//
// Writes go bottom-up: a page that another page will point to is written
// before the page that points to it, the tag header (root) after the pages,
// freed pages are recycled only after nothing points to them, and the file's
// change counter is bumped last.
#include <algorithm>
#include <cctype>
#include <cstring>
#include <memory>
#include <unordered_map>
#include <unordered_set>

#include "shell/core/erro.h"
#include "stores/xbase/cdx.h"
#include "stores/xbase/cdx_pagina.h"

namespace kv::xbase {
namespace {

using namespace cdx;

// One byte far beyond any real index size: FoxPro's index lock.
constexpr std::uint64_t kByteBloqueio = 0x7FFFFFFE;
// A B-tree of 512-byte pages holding at least two keys each needs far fewer
// levels than this for any file below 4 GiB; deeper means a page cycle.
constexpr std::size_t kProfundidadeMaxima = 32;
// Bound on each tag's page cache. When it is reached, Le and Grava drop the whole cache rather
// than single pages.
constexpr std::size_t kMaximoPaginasCache = 4096;
// The tag directory's header sits at offset 0, and no page may start inside it.
constexpr std::uint32_t kPosicaoDiretorio = 0;

std::string Maiusculas(std::string_view s) {
  std::string r(s);
  for (auto& c : r) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return r;
}

// Directory keys come padded with blanks or NULs. Both are trimmed before the name is uppercased.
std::string SemFinais(std::string s) {
  while (!s.empty() && (s.back() == ' ' || s.back() == '\0')) s.pop_back();
  return s;
}

// Visual FoxPro writes the tag's collation name ("MACHINE", "GENERAL", ...)
// in the header's reserved bytes; tags of other collations hold transformed
// keys rather than raw bytes. Returns the first such name, or "" when the
// reserved bytes hold none.
std::string NomeOrdenacao(const std::uint8_t* cabecalho) {
  // Scans from offset 24 up to the descending flag for a run of at least three uppercase letters
  // or digits that ends at a NUL or at the end of the range. "MACHINE" followed by 0 is returned;
  // a two-letter run is skipped. Setting i to f makes the loop's ++i step past the byte that ended
  // the run.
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

class TagImpl;

// Owns the open index file and its tags. It mirrors two header values, the free-list head and the
// change counter, to notice writes by other programs. It also counts its own writes so that
// cursors can tell that a tag changed.
class ArquivoCdxImpl final : public ArquivoCdx {
 public:
  ArquivoCdxImpl(Arquivo arquivo, const Estrutura& estrutura);

  const std::filesystem::path& Caminho() const override { return arquivo_.Caminho(); }
  std::vector<TagCdx*> Tags() override;
  TagCdx* Tag(std::string_view nome) override;
  void Sincroniza() override { arquivo_.Sincroniza(); }

  std::string Nome() const { return arquivo_.Caminho().string(); }
  [[noreturn]] void Corrompido(const std::string& oque) const {
    throw Erro(TipoErro::Corrupcao, "Índice " + Nome() + " corrompido: " + oque);
  }
  void ValidaPagina(std::uint32_t pos, std::uint32_t tamanho = kTamanhoPagina) const {
    // With 512-byte pages, 1000 is refused as unaligned, and 1024 is accepted only once the file
    // reaches 1536 bytes.
    if (pos % kTamanhoPagina != 0 || pos + static_cast<std::uint64_t>(tamanho) > tamanhoArquivo_) {
      Corrompido("referência à posição " + std::to_string(pos) + " fora do arquivo");
    }
  }
  void Le(std::uint32_t pos, std::uint8_t* destino, std::size_t n) const { arquivo_.LeTudo(pos, destino, n); }
  void Escreve(std::uint32_t pos, const std::uint8_t* origem, std::size_t n) {
    arquivo_.Escreve(pos, origem, n);
    ++escritas_;
    // Tracks growth so that ValidaPagina accepts pages appended by this write. It also marks the
    // file changed, so the counter is bumped when the write ends.
    tamanhoArquivo_ = std::max<std::uint64_t>(tamanhoArquivo_, pos + static_cast<std::uint64_t>(n));
    alterado_ = true;
  }
  std::uint32_t AlocaPagina();
  void LiberaPagina(std::uint32_t pos) { liberadas_.push_back(pos); }
  // Pages the file holds: no walk of a sound tree visits more leaves.
  std::uint64_t TotalPaginas() const { return tamanhoArquivo_ / kTamanhoPagina; }
  // Changes whenever pages cached before may be stale.
  std::uint64_t Geracao() const { return geracao_; }
  // Changes whenever the index changes, by us or by others.
  std::uint64_t Versao() const { return geracao_ + escritas_; }

  // The index lock for one operation. Read locks nest inside each other;
  // a write lock is always the outermost.
  class Trava {
   public:
    Trava(ArquivoCdxImpl& arquivo, bool escrita);
    ~Trava();
    Trava(const Trava&) = delete;
    Trava& operator=(const Trava&) = delete;
    // Ends a write: recycles freed pages and bumps the change counter.
    void Conclui();

   private:
    ArquivoCdxImpl& a_;
    // True for the Trava that took the file lock (the outermost). Only that one checks the header,
    // publishes and unlocks.
    bool externa_ = false;
    bool concluida_ = false;
  };

 private:
  void VerificaCarimbo();
  void PublicaAlteracao();

  Arquivo arquivo_;
  std::vector<std::unique_ptr<TagImpl>> tags_;
  std::uint64_t tamanhoArquivo_ = 0;
  // Head of the on-disk free-page list; 0 or kNenhuma mean the list is empty.
  std::uint32_t livres_ = 0;
  // The header's change counter as last read or written.
  std::uint32_t contador_ = 0;
  // Bumped whenever cached pages may be stale: after another program's change, a freed page put on
  // the free list, or a failed write.
  std::uint64_t geracao_ = 0;
  std::uint64_t escritas_ = 0;
  // Depth of nested Trava objects.
  int nivelTrava_ = 0;
  bool travaEscrita_ = false;
  bool alterado_ = false;
  // Pages freed during the current write. They stay off the free list until the write concludes,
  // because pages that pointed to them may not be rewritten yet.
  std::vector<std::uint32_t> liberadas_;
};

// One interior level of a descent: the page, and the entry whose child was followed.
struct Passo {
  std::uint32_t pagina = 0;
  std::size_t indice = 0;
};

class TagImpl final : public TagCdx {
 public:
  // `estrutura` null: the tag directory (keys are tag names).
  TagImpl(ArquivoCdxImpl& arquivo, std::string nome, std::uint32_t cabecalho, const Estrutura* estrutura);

  const std::string& Nome() const override { return nome_; }
  const std::string& Expressao() const override { return expressao_; }
  const std::string& Filtro() const override { return filtro_; }
  bool Unica() const override { return (opcoes_ & kOpcaoUnica) != 0; }
  bool Descendente() const override { return descendente_; }
  int TamanhoChave() const override { return formato_.tamanho; }
  std::string MotivoSomenteLeitura() const override { return motivo_; }
  const ExpressaoChave& Chave() const override;
  bool Pertence(const std::uint8_t* registro) const override;

  void Insere(std::string_view chave, std::uint32_t recno) override;
  bool Remove(std::string_view chave, std::uint32_t recno) override;
  std::optional<std::uint32_t> Busca(std::string_view chave) override;
  std::vector<EntradaIndice> Entradas() override;
  void Reconstroi(std::vector<EntradaIndice> entradas) override;
  std::unique_ptr<Cursor> Posiciona(std::string_view chave) override;

  // Compares an entry with (chave, recno) in this tag's order.
  int Compara(const EntradaPagina& e, std::string_view chave, std::uint32_t recno) const;
  // Compares the first chave.size() bytes of an entry's key with chave, in
  // this tag's order.
  int ComparaPrefixo(const EntradaPagina& e, std::string_view chave) const;

  // Under a lock: drops cached pages and re-reads the header when the file
  // changed.
  void Atualiza();
  std::shared_ptr<const Pagina> Le(std::uint32_t pos);
  // Descends to the leaf holding the first entry for which `antes` is false,
  // recording the interior steps.
  template <typename Antes>
  std::uint32_t Desce(std::vector<Passo>& caminho, const Antes& antes);
  // Moves the path to the next leaf; false at the end of the tag.
  bool ProximaFolha(std::vector<Passo>& caminho, std::uint32_t& folha);
  std::uint32_t DesceEsquerda(std::vector<Passo>& caminho, std::uint32_t pagina);
  ArquivoCdxImpl& Indice() { return arq_; }

 private:
  void LeCabecalho();
  void Compila(const Estrutura& estrutura);
  void ExigeGravavel(std::string_view chave) const;
  void Grava(const Pagina& p);
  void GravaRaiz(std::uint32_t raiz);
  // Writes a page that gained entry `inserida`, splitting it when full.
  void GravaNivel(std::vector<Passo>& caminho, Pagina p, std::size_t inserida);
  void RemoveNivel(std::vector<Passo>& caminho, Pagina p);
  void AtualizaChavePai(std::vector<Passo> caminho, const EntradaPagina& ultima);
  bool Junta(std::vector<Passo>& caminho, const Pagina& p, Pagina& pai, std::size_t indice);
  void Desliga(const Pagina& p);
  std::vector<std::uint32_t> PaginasDaArvore();
  std::vector<Pagina> ConstroiFolhas(const std::vector<EntradaPagina>& entradas);
  std::vector<Pagina> ConstroiInteriores(const std::vector<Pagina>& abaixo);

  ArquivoCdxImpl& arq_;
  std::string nome_;
  std::uint32_t cabecalho_;
  // True for the directory, which has no key expression to compile.
  bool diretorio_;
  std::uint32_t raiz_ = 0;
  std::uint8_t opcoes_ = 0;
  bool descendente_ = false;
  FormatoChave formato_;
  std::string expressao_, filtro_, ordenacao_;
  // Compiled key and FOR condition; empty when compiling was not reached or failed.
  std::optional<ExpressaoChave> chave_, condicao_;
  // Why the tag cannot be written. When non-empty, every write and Chave() throw.
  std::string motivo_;
  std::unordered_map<std::uint32_t, std::shared_ptr<const Pagina>> cache_;
  // The file generation that the cache and the header values belong to.
  std::uint64_t geracaoVista_ = 0;
};

// ------------------------------------------------------------ ArquivoCdxImpl

ArquivoCdxImpl::Trava::Trava(ArquivoCdxImpl& a, bool escrita) : a_(a) {
  // A nested Trava takes no lock of its own. A write asked for inside a read is refused, since the
  // lock held is a read lock.
  if (a_.nivelTrava_ > 0) {
    if (escrita && !a_.travaEscrita_) throw Erro(TipoErro::Uso, "Gravação no índice " + a_.Nome() + " durante uma leitura");
    ++a_.nivelTrava_;
    return;
  }
  // Only a shared file needs the lock byte; an exclusively opened file has no other writer.
  if (a_.arquivo_.Modo() == Compartilhamento::Compartilhado) a_.arquivo_.Bloqueia(kByteBloqueio, 1, escrita, true);
  a_.nivelTrava_ = 1;
  a_.travaEscrita_ = escrita;
  externa_ = true;
  try {
    // Checked under the lock, so the values read cannot change while it is held. On failure the
    // lock state is undone before rethrowing.
    a_.VerificaCarimbo();
  } catch (...) {
    a_.nivelTrava_ = 0;
    if (a_.arquivo_.Modo() == Compartilhamento::Compartilhado) a_.arquivo_.Desbloqueia(kByteBloqueio, 1);
    throw;
  }
}

void ArquivoCdxImpl::Trava::Conclui() {
  // Inner Travas only mark themselves concluded; the outermost write publishes.
  if (externa_ && a_.travaEscrita_) a_.PublicaAlteracao();
  concluida_ = true;
}

ArquivoCdxImpl::Trava::~Trava() {
  // Only the outermost Trava, once the level drops to zero, goes past this point.
  if (--a_.nivelTrava_ > 0 || !externa_) return;
  if (a_.travaEscrita_ && !concluida_) {
    // A write failed half-way (its error is on its way up). Pages on disk
    // may differ from what we hold: forget them, and still tell the other
    // programs that the index changed. Pages freed by the failed change are
    // left unused rather than recycled.
    a_.liberadas_.clear();
    ++a_.geracao_;
    if (a_.alterado_) {
      try {
        a_.PublicaAlteracao();
      } catch (const Erro&) {
        // The original error is the one to report; this one is logged by Erro.
      }
    }
  }
  a_.travaEscrita_ = false;
  if (a_.arquivo_.Modo() == Compartilhamento::Compartilhado) a_.arquivo_.Desbloqueia(kByteBloqueio, 1);
}

void ArquivoCdxImpl::VerificaCarimbo() {
  // Refreshes the size too, since other programs may have appended pages.
  tamanhoArquivo_ = arquivo_.Tamanho();
  std::uint8_t b[12];
  // The first 12 bytes cover the free-list head and the big-endian change counter.
  Le(0, b, sizeof b);
  const std::uint32_t livres = LeU32(b + kCabLivres);
  const std::uint32_t contador = LeU32BE(b + kCabContador);
  // Either value differing from the one last seen means another program wrote, since this process
  // updates both when it publishes. The generation then moves, and tags drop their caches.
  if (livres != livres_ || contador != contador_) {
    livres_ = livres;
    contador_ = contador;
    ++geracao_;
  }
}

void ArquivoCdxImpl::PublicaAlteracao() {
  // Each freed page becomes a free-list node holding the previous head in its first four bytes,
  // then becomes the head itself. Freeing A and then B leaves B → A → old head.
  for (const std::uint32_t pos : liberadas_) {
    std::uint8_t pagina[kTamanhoPagina] = {};
    GravaU32(pagina, livres_);
    arquivo_.Escreve(pos, pagina, sizeof pagina);
    livres_ = pos;
    ++geracao_;  // a freed page may sit in a tag's cache
  }
  liberadas_.clear();
  if (!alterado_) return;
  std::uint8_t b[8];
  // The free head and the incremented counter go out in one 8-byte write, after every page of the
  // change is on disk.
  GravaU32(b, livres_);
  GravaU32BE(b + 4, ++contador_);
  arquivo_.Escreve(kCabLivres, b, sizeof b);
  alterado_ = false;
}

std::uint32_t ArquivoCdxImpl::AlocaPagina() {
  alterado_ = true;
  // Takes the list head after checking that it, and the next pointer it holds, are page positions
  // inside the file.
  if (livres_ != 0 && livres_ != kNenhuma) {
    ValidaPagina(livres_);
    std::uint8_t b[4];
    Le(livres_, b, sizeof b);
    const std::uint32_t pos = livres_;
    const std::uint32_t proxima = LeU32(b);
    if (proxima != 0 && proxima != kNenhuma) ValidaPagina(proxima);
    // A node pointing to itself would hand out the same page again on the next allocation.
    if (proxima == pos) Corrompido("lista de páginas livres em ciclo");
    livres_ = proxima;
    return pos;
  }
  // Otherwise appends at the next page boundary: with 512-byte pages, a 1500-byte file gives
  // position 1536 and grows to 2048.
  const std::uint64_t pos = (tamanhoArquivo_ + kTamanhoPagina - 1) / kTamanhoPagina * kTamanhoPagina;
  // Pages must end below the lock byte.
  if (pos + kTamanhoPagina > kByteBloqueio) throw Erro(TipoErro::Io, "Índice " + Nome() + " atingiu o tamanho máximo");
  tamanhoArquivo_ = pos + kTamanhoPagina;
  return static_cast<std::uint32_t>(pos);
}

ArquivoCdxImpl::ArquivoCdxImpl(Arquivo arquivo, const Estrutura& estrutura) : arquivo_(std::move(arquivo)) {
  // Held while the directory and every tag header are read; the TagImpl constructors nest inside
  // it.
  Trava trava(*this, false);
  ValidaPagina(kPosicaoDiretorio, kTamanhoCabecalho);
  // The directory is read as a tag whose keys are tag names and whose record numbers are tag
  // header offsets.
  TagImpl diretorio(*this, "", kPosicaoDiretorio, nullptr);
  for (const auto& e : diretorio.Entradas()) {
    std::string nome = Maiusculas(SemFinais(e.chave));
    // A tag at offset 0 would read the directory header as its own.
    if (e.recno == kPosicaoDiretorio) Corrompido("tag " + nome + " aponta para o diretório");
    tags_.push_back(std::make_unique<TagImpl>(*this, std::move(nome), e.recno, &estrutura));
  }
}

std::vector<TagCdx*> ArquivoCdxImpl::Tags() {
  std::vector<TagCdx*> r;
  for (auto& t : tags_) r.push_back(t.get());
  return r;
}

TagCdx* ArquivoCdxImpl::Tag(std::string_view nome) {
  // Tag names are kept uppercase, so lookup ignores case.
  const std::string procurado = Maiusculas(nome);
  for (auto& t : tags_) {
    if (t->Nome() == procurado) return t.get();
  }
  return nullptr;
}

// ------------------------------------------------------------------ TagImpl

TagImpl::TagImpl(ArquivoCdxImpl& arquivo, std::string nome, std::uint32_t cabecalho, const Estrutura* estrutura)
    : arq_(arquivo), nome_(std::move(nome)), cabecalho_(cabecalho), diretorio_(estrutura == nullptr) {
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
  // The root must be a page position inside the file before anything descends from it.
  arq_.ValidaPagina(raiz_);
  const int tamanho = LeU16(b + kCabTamanhoChave);
  if (tamanho < 1 || tamanho > kMaxTamanhoChave) arq_.Corrompido(qual + " com tamanho de chave " + std::to_string(tamanho));
  formato_.tamanho = tamanho;
  opcoes_ = b[kCabOpcoes];
  // Only the compact page format is decoded here.
  if ((opcoes_ & kOpcaoCompacta) == 0) arq_.Corrompido(qual + " não está no formato compacto");
  descendente_ = LeU16(b + kCabDescendente) != 0;
  // Offsets are relative to the expression area and must stay within it. The text ends at the
  // first NUL or after n bytes.
  auto texto = [&](std::size_t campoPosicao, std::size_t campoTamanho) {
    const std::size_t pos = LeU16(b + campoPosicao);
    const std::size_t n = LeU16(b + campoTamanho);
    if (pos + n > kTamanhoExpressoes) arq_.Corrompido(qual + " com expressão fora do cabeçalho");
    const char* inicio = reinterpret_cast<const char*>(b + kCabExpressoes + pos);
    return std::string(inicio, strnlen(inicio, n));
  };
  expressao_ = texto(kCabPosicaoExpressao, kCabTamanhoExpressao);
  ordenacao_ = NomeOrdenacao(b);
  filtro_ = (opcoes_ & kOpcaoFiltro) != 0 ? texto(kCabPosicaoFiltro, kCabTamanhoFiltro) : std::string();
}

void TagImpl::Compila(const Estrutura& estrutura) {
  // Any collation other than MACHINE makes the tag read-only rather than unopenable: its keys can
  // still be read, just not generated.
  if (!ordenacao_.empty() && ordenacao_ != "MACHINE") {
    motivo_ = "a tag " + nome_ + " do índice " + arq_.Nome() + " usa a ordenação " + ordenacao_ +
              ", que este programa não sabe gerar";
    return;
  }
  try {
    chave_ = ExpressaoChave::Compila(expressao_, estrutura);
    // The fill byte for key encoding: blank for text keys, NUL for the rest.
    formato_.enchimento = chave_->TipoResultado() == ExpressaoChave::Tipo::Texto ? ' ' : '\0';
    // A key expression whose width differs from the stored key size would produce keys of the
    // wrong length, so the tag stays read-only.
    if (chave_->Tamanho() != formato_.tamanho) {
      motivo_ = "a chave " + expressao_ + " da tag " + nome_ + " tem " + std::to_string(chave_->Tamanho()) +
                " bytes e o índice " + arq_.Nome() + " guarda " + std::to_string(formato_.tamanho);
      return;
    }
  } catch (const Erro& e) {
    // Only syntax errors become read-only. Other errors propagate, and the file fails to open.
    if (e.Tipo() != TipoErro::Sintaxe) throw;
    motivo_ = "a tag " + nome_ + " do índice " + arq_.Nome() + " não pode ser mantida: " + e.what();
    return;
  }
  if (filtro_.empty()) return;
  try {
    condicao_ = ExpressaoChave::Compila(filtro_, estrutura);
  } catch (const Erro& e) {
    if (e.Tipo() != TipoErro::Sintaxe) throw;
    motivo_ = "a condição FOR da tag " + nome_ + " do índice " + arq_.Nome() + " não pode ser avaliada: " + e.what();
    return;
  }
  if (condicao_->TipoResultado() != ExpressaoChave::Tipo::Logico) {
    motivo_ = "a condição FOR " + filtro_ + " da tag " + nome_ + " do índice " + arq_.Nome() + " não é lógica";
  }
}

const ExpressaoChave& TagImpl::Chave() const {
  if (!chave_ || !motivo_.empty()) throw Erro(TipoErro::Uso, "Índice somente para leitura: " + motivo_);
  return *chave_;
}

// Without a FOR condition every record belongs.
bool TagImpl::Pertence(const std::uint8_t* registro) const {
  return !condicao_ || condicao_->Verdadeiro(registro);
}

int TagImpl::Compara(const EntradaPagina& e, std::string_view chave, std::uint32_t recno) const {
  // Equal key bytes fall back to the record number, and the descending flag reverses the whole
  // order. Entry ("AB", 3) against ("AB", 5) gives -1, and +1 in a descending tag.
  int c = std::memcmp(e.chave.data(), chave.data(), std::min(e.chave.size(), chave.size()));
  if (c == 0) c = (e.recno > recno) - (e.recno < recno);
  return descendente_ ? -c : c;
}

int TagImpl::ComparaPrefixo(const EntradaPagina& e, std::string_view chave) const {
  // Only the bytes both keys have are compared, so a shorter search key matches by prefix: "00"
  // against "001234" gives 0, and an empty key matches every entry.
  const int c = std::memcmp(e.chave.data(), chave.data(), std::min(e.chave.size(), chave.size()));
  return descendente_ ? -c : c;
}

void TagImpl::Atualiza() {
  // Must run under a Trava, whose header check is what moves the generation.
  if (geracaoVista_ == arq_.Geracao()) return;
  cache_.clear();
  LeCabecalho();
  geracaoVista_ = arq_.Geracao();
}

std::shared_ptr<const Pagina> TagImpl::Le(std::uint32_t pos) {
  if (auto i = cache_.find(pos); i != cache_.end()) return i->second;
  arq_.ValidaPagina(pos);
  // Pages below the directory header's size would overlap it.
  if (pos < kTamanhoCabecalho) arq_.Corrompido("página na posição " + std::to_string(pos) + " sobre o diretório");
  std::uint8_t b[kTamanhoPagina];
  arq_.Le(pos, b, sizeof b);
  auto p = std::make_shared<const Pagina>(DecodificaPagina(b, pos, formato_, arq_.Nome()));
  // Clearing releases only the cache's references. Pages a cursor still holds stay valid through
  // shared_ptr.
  if (cache_.size() >= kMaximoPaginasCache) cache_.clear();
  cache_[pos] = p;
  return p;
}

void TagImpl::Grava(const Pagina& p) {
  std::uint8_t b[kTamanhoPagina];
  CodificaPagina(p, formato_, b);
  arq_.Escreve(p.posicao, b, sizeof b);
  if (cache_.size() >= kMaximoPaginasCache) cache_.clear();
  // Stores the page as written, so later reads in the same write see the new version without
  // reading the file.
  cache_[p.posicao] = std::make_shared<const Pagina>(p);
}

void TagImpl::GravaRaiz(std::uint32_t raiz) {
  std::uint8_t b[4];
  GravaU32(b, raiz);
  // Only the root field of the tag header is rewritten.
  arq_.Escreve(cabecalho_ + kCabRaiz, b, sizeof b);
  raiz_ = raiz;
}

template <typename Antes>
std::uint32_t TagImpl::Desce(std::vector<Passo>& caminho, const Antes& antes) {
  caminho.clear();
  std::uint32_t pos = raiz_;
  for (;;) {
    const auto p = Le(pos);
    if (p->Folha()) return pos;
    if (p->entradas.empty()) arq_.Corrompido("página interior vazia na posição " + std::to_string(pos));
    if (caminho.size() >= kProfundidadeMaxima) arq_.Corrompido("páginas em ciclo na tag " + nome_);
    const auto& es = p->entradas;
    const auto it = std::find_if(es.begin(), es.end(), [&](const EntradaPagina& e) { return !antes(e); });
    const std::size_t i = it == es.end() ? es.size() - 1 : static_cast<std::size_t>(it - es.begin());
    caminho.push_back({pos, i});
    pos = es[i].filho;
  }
}

std::uint32_t TagImpl::DesceEsquerda(std::vector<Passo>& caminho, std::uint32_t pos) {
  for (;;) {
    const auto p = Le(pos);
    if (p->Folha()) return pos;
    if (p->entradas.empty()) arq_.Corrompido("página interior vazia na posição " + std::to_string(pos));
    if (caminho.size() >= kProfundidadeMaxima) arq_.Corrompido("páginas em ciclo na tag " + nome_);
    caminho.push_back({pos, 0});
    pos = p->entradas[0].filho;
  }
}

bool TagImpl::ProximaFolha(std::vector<Passo>& caminho, std::uint32_t& folha) {
  // Climbs until a level has an entry to the right of the one followed, then descends leftmost
  // from it. The path is updated in place, so the next call continues from this leaf.
  while (!caminho.empty()) {
    Passo& passo = caminho.back();
    const auto p = Le(passo.pagina);
    if (passo.indice + 1 < p->entradas.size()) {
      ++passo.indice;
      folha = DesceEsquerda(caminho, p->entradas[passo.indice].filho);
      return true;
    }
    caminho.pop_back();
  }
  return false;
}

// ------------------------------------------------------------------ Cursor

class CursorImpl final : public TagCdx::Cursor {
 public:
  // Starts at the first entry whose key is not before the search prefix, cut to the tag's key
  // size. An empty key starts at the first entry.
  CursorImpl(TagImpl& tag, std::string_view chave) : tag_(tag) {
    ArquivoCdxImpl::Trava trava(tag_.Indice(), false);
    tag_.Atualiza();
    const std::string procurado(chave.substr(0, static_cast<std::size_t>(tag_.TamanhoChave())));
    Carrega(tag_.Desce(caminho_, [&](const EntradaPagina& e) { return tag_.ComparaPrefixo(e, procurado) < 0; }),
            [&](const EntradaPagina& e) { return tag_.ComparaPrefixo(e, procurado) < 0; });
  }

  bool Fim() const override { return fim_; }
  const EntradaIndice& Atual() const override { return atual_; }

  void Proximo() override {
    if (fim_) return;
    // Fast path without the lock, taken when nothing changed since the leaf was loaded and the
    // leaf has a further entry.
    if (versao_ == tag_.Indice().Versao() && ++indice_ < folha_->entradas.size()) {
      Define();
      return;
    }
    ArquivoCdxImpl::Trava trava(tag_.Indice(), false);
    tag_.Atualiza();
    if (versao_ != tag_.Indice().Versao()) {
      // The tag changed under the cursor: find our place again.
      const EntradaIndice ultimo = atual_;
      // Entries up to and including the last one returned count as before. The walk therefore
      // resumes at the first entry after it, even when that entry was removed or others were
      // inserted.
      auto depois = [&](const EntradaPagina& e) { return tag_.Compara(e, ultimo.chave, ultimo.recno) <= 0; };
      // The leaf count starts over for the new walk.
      folhasVistas_ = 0;
      Carrega(tag_.Desce(caminho_, depois), depois);
      return;
    }
    std::uint32_t folha = 0;
    if (!tag_.ProximaFolha(caminho_, folha)) {
      fim_ = true;
      return;
    }
    // Every entry of a fresh leaf comes after the previous one, so none is skipped.
    Carrega(folha, [](const EntradaPagina&) { return false; });
  }

 private:
  template <typename Antes>
  void Carrega(std::uint32_t folha, const Antes& antes) {
    // The version this leaf belongs to; Proximo compares it to see whether the leaf is still
    // current.
    versao_ = tag_.Indice().Versao();
    for (;;) {
      // Pages shared by several parents could make a walk endless.
      if (++folhasVistas_ > tag_.Indice().TotalPaginas()) {
        tag_.Indice().Corrompido("páginas em ciclo na tag " + tag_.Nome());
      }
      const auto p = tag_.Le(folha);
      const auto it = std::find_if(p->entradas.begin(), p->entradas.end(),
                                   [&](const EntradaPagina& e) { return !antes(e); });
      if (it != p->entradas.end()) {
        folha_ = p;
        indice_ = static_cast<std::size_t>(it - p->entradas.begin());
        Define();
        return;
      }
      // This leaf has no entry at or after the target (all are before it, or the leaf is empty),
      // so the walk continues on the next leaf.
      if (!tag_.ProximaFolha(caminho_, folha)) {
        fim_ = true;
        return;
      }
    }
  }

  void Define() {
    const auto& e = folha_->entradas[indice_];
    // Keys never go back along a walk; when they do, pages are linked
    // wrongly (two parents sharing a child, a cycle).
    if (!atual_.chave.empty() && tag_.ComparaPrefixo(e, atual_.chave) < 0) {
      tag_.Indice().Corrompido("chaves fora de ordem na tag " + tag_.Nome());
    }
    atual_.chave = e.chave;
    atual_.recno = e.recno;
  }

  TagImpl& tag_;
  std::vector<Passo> caminho_;
  std::shared_ptr<const Pagina> folha_;
  std::size_t indice_ = 0;
  EntradaIndice atual_;
  bool fim_ = false;
  std::uint64_t versao_ = 0;
  std::uint64_t folhasVistas_ = 0;
};

std::unique_ptr<TagCdx::Cursor> TagImpl::Posiciona(std::string_view chave) {
  return std::make_unique<CursorImpl>(*this, chave);
}

std::vector<EntradaIndice> TagImpl::Entradas() {
  // One read lock spans the whole walk, and the cursor's own locks nest inside it.
  ArquivoCdxImpl::Trava trava(arq_, false);
  std::vector<EntradaIndice> r;
  for (CursorImpl c(*this, {}); !c.Fim(); c.Proximo()) r.push_back(c.Atual());
  return r;
}

std::optional<std::uint32_t> TagImpl::Busca(std::string_view chave) {
  CursorImpl c(*this, chave);
  // Found when the first entry at or after the key agrees with it over the shorter of the two
  // lengths: "0012" finds an entry "001234".
  if (c.Fim() || c.Atual().chave.compare(0, chave.size(), chave.substr(0, c.Atual().chave.size())) != 0) {
    return std::nullopt;
  }
  return c.Atual().recno;
}

// ---------------------------------------------------------------- writing

void TagImpl::ExigeGravavel(std::string_view chave) const {
  if (!motivo_.empty()) throw Erro(TipoErro::Uso, "Índice somente para leitura: " + motivo_);
  // Keys must arrive already encoded to the exact stored size.
  if (chave.size() != static_cast<std::size_t>(formato_.tamanho)) {
    throw Erro(TipoErro::Uso, "Chave de " + std::to_string(chave.size()) + " bytes para a tag " + nome_ + " de " +
                                  arq_.Nome() + ", que guarda " + std::to_string(formato_.tamanho));
  }
}

void TagImpl::Insere(std::string_view chave, std::uint32_t recno) {
  ExigeGravavel(chave);
  ArquivoCdxImpl::Trava trava(arq_, true);
  Atualiza();
  if (Unica() && Busca(chave)) return;  // a unique tag keeps the first record of each key
  std::vector<Passo> caminho;
  // Descends by (key, record) and inserts before the first entry not before the new one. This
  // keeps entries sorted, with duplicates ordered by record number.
  Pagina folha = *Le(Desce(caminho, [&](const EntradaPagina& e) { return Compara(e, chave, recno) < 0; }));
  const auto it = std::find_if(folha.entradas.begin(), folha.entradas.end(),
                               [&](const EntradaPagina& e) { return Compara(e, chave, recno) >= 0; });
  const auto inserida = static_cast<std::size_t>(it - folha.entradas.begin());
  folha.entradas.insert(it, EntradaPagina{std::string(chave), recno, 0});
  GravaNivel(caminho, std::move(folha), inserida);
  // Reached only on success. An exception leaves through the Trava destructor's failed-write path.
  trava.Conclui();
}

// Climbs only while the changed entry is the last of its page, since only then does the key its
// parent holds change. It stops early when the parent already holds that key.
void TagImpl::AtualizaChavePai(std::vector<Passo> caminho, const EntradaPagina& ultima) {
  while (!caminho.empty()) {
    const Passo passo = caminho.back();
    caminho.pop_back();
    Pagina pai = *Le(passo.pagina);
    EntradaPagina& e = pai.entradas[passo.indice];
    if (e.chave == ultima.chave && e.recno == ultima.recno) return;
    e.chave = ultima.chave;
    e.recno = ultima.recno;
    Grava(pai);
    if (passo.indice + 1 != pai.entradas.size()) return;
  }
}

// Where an overfull page splits in two that fit: as evenly as the keys
// allow, except when the new entry went to the end of the last page of its
// level. Then the old entries stay together and the new page starts with the
// new one, so that keys appended in order (new orders, new codes) leave full
// pages behind instead of half-empty ones.
std::size_t PontoDivisao(const Pagina& p, std::size_t inserida, const FormatoChave& f) {
  // A rightmost page that got its new entry at the end, say with 10 entries, splits 9 / 1.
  // Otherwise an interior page halves. A leaf, whose compressed entries vary in size, tries k = 5,
  // 4, 6, 3, 7, … until both halves fit.
  const std::size_t n = p.entradas.size();
  auto cabem = [&](std::size_t k) {
    if (!p.Folha()) return k <= CapacidadeInterior(f) && n - k <= CapacidadeInterior(f);
    return BytesFolha(p.entradas, 0, k, f) <= kTamanhoPagina && BytesFolha(p.entradas, k, n, f) <= kTamanhoPagina;
  };
  if (p.direita == kNenhuma && inserida == n - 1 && cabem(n - 1)) return n - 1;
  if (!p.Folha()) return n / 2;
  for (std::size_t d = 0; d < n; ++d) {
    // min keeps the left candidate from wrapping below zero, since the values are unsigned.
    for (const std::size_t k : {n / 2 - std::min(d, n / 2), n / 2 + d}) {
      if (k != 0 && k < n && cabem(k)) return k;
    }
  }
  throw Erro(TipoErro::Uso, "Chaves grandes demais para dividir uma página de índice");
}

void TagImpl::GravaNivel(std::vector<Passo>& caminho, Pagina p, std::size_t inserida) {
  // A page that still fits is written in place, and its possibly new last key climbs to the
  // parents.
  if (Cabe(p, formato_)) {
    Grava(p);
    if (!p.entradas.empty()) AtualizaChavePai(caminho, p.entradas.back());
    return;
  }
  const bool eraRaiz = p.Raiz();
  const std::size_t k = PontoDivisao(p, inserida, formato_);
  // The left half keeps the original position and left link. Only the right half gets a new page,
  // and it inherits the old right neighbour.
  Pagina esquerda = p, direita = p;
  esquerda.atributos = direita.atributos = static_cast<std::uint16_t>(p.atributos & ~kAtributoRaiz);
  esquerda.entradas.assign(p.entradas.begin(), p.entradas.begin() + static_cast<std::ptrdiff_t>(k));
  direita.entradas.assign(p.entradas.begin() + static_cast<std::ptrdiff_t>(k), p.entradas.end());
  direita.posicao = arq_.AlocaPagina();
  direita.esquerda = esquerda.posicao;
  esquerda.direita = direita.posicao;
  // The right half goes first, then the left, then the old neighbour's back link, so a page is on
  // disk before any link to it.
  Grava(direita);
  Grava(esquerda);
  if (direita.direita != kNenhuma) {
    Pagina vizinha = *Le(direita.direita);
    vizinha.esquerda = direita.posicao;
    Grava(vizinha);
  }
  const EntradaPagina ultimaEsq{esquerda.entradas.back().chave, esquerda.entradas.back().recno, esquerda.posicao};
  const EntradaPagina ultimaDir{direita.entradas.back().chave, direita.entradas.back().recno, direita.posicao};
  // A split root gets a new root over the two halves, written before the tag header points to it.
  if (eraRaiz) {
    Pagina raiz;
    raiz.posicao = arq_.AlocaPagina();
    raiz.atributos = kAtributoRaiz;
    raiz.entradas = {ultimaEsq, ultimaDir};
    Grava(raiz);
    GravaRaiz(raiz.posicao);
    return;
  }
  const Passo passo = caminho.back();
  caminho.pop_back();
  Pagina pai = *Le(passo.pagina);
  // The parent entry that led to p now describes the left half under its new last key. The right
  // half's entry goes right after it, and the parent may split in turn.
  pai.entradas[passo.indice] = ultimaEsq;
  pai.entradas.insert(pai.entradas.begin() + static_cast<std::ptrdiff_t>(passo.indice) + 1, ultimaDir);
  GravaNivel(caminho, std::move(pai), passo.indice + 1);
}

bool TagImpl::Remove(std::string_view chave, std::uint32_t recno) {
  ExigeGravavel(chave);
  ArquivoCdxImpl::Trava trava(arq_, true);
  Atualiza();
  std::vector<Passo> caminho;
  Pagina folha = *Le(Desce(caminho, [&](const EntradaPagina& e) { return Compara(e, chave, recno) < 0; }));
  const auto it = std::find_if(folha.entradas.begin(), folha.entradas.end(),
                               [&](const EntradaPagina& e) { return Compara(e, chave, recno) >= 0; });
  // Nothing is removed unless the exact (key, record) pair is there. This early return skips
  // Conclui, so the Trava destructor takes the failed-write path: nothing was written, but the
  // cached pages are dropped.
  if (it == folha.entradas.end() || Compara(*it, chave, recno) != 0) return false;
  folha.entradas.erase(it);
  RemoveNivel(caminho, std::move(folha));
  trava.Conclui();
  return true;
}

// Joins a page that lost entries with a sibling under the same parent when
// the two fit in one page and are sparse (together within three quarters of
// a page, or one of them down to a single entry), so that pages do not stay
// nearly empty and interior levels do not turn into chains.
bool TagImpl::Junta(std::vector<Passo>& caminho, const Pagina& p, Pagina& pai, std::size_t indice) {
  // The pair is p with its left sibling when there is one, else with its right. A page that is its
  // parent's only child cannot join.
  std::size_t ia = indice;  // the pair's left page in the parent
  Pagina a, b;
  if (indice > 0) {
    ia = indice - 1;
    a = *Le(pai.entradas[ia].filho);
    b = p;
  } else if (indice + 1 < pai.entradas.size()) {
    a = p;
    b = *Le(pai.entradas[ia + 1].filho);
  } else {
    return false;
  }
  // Both must be the same kind and linked to each other in the level's chain.
  if (a.Folha() != b.Folha() || a.direita != b.posicao || b.esquerda != a.posicao) return false;
  Pagina junta = a;
  junta.entradas.insert(junta.entradas.end(), b.entradas.begin(), b.entradas.end());
  const std::size_t ocupado = p.Folha() ? BytesFolha(junta.entradas, 0, junta.entradas.size(), formato_)
                                        : junta.entradas.size();
  const std::size_t capacidade = p.Folha() ? kTamanhoPagina : CapacidadeInterior(formato_);
  // For 512-byte leaves, the two join when the merged entries take at most 384 bytes. They also
  // join up to 512 bytes when either side holds a single entry.
  const bool esparsa = ocupado <= capacidade * 3 / 4 || a.entradas.size() == 1 || b.entradas.size() == 1;
  if (ocupado > capacidade || !esparsa) return false;
  // The merged page keeps the left page's position and takes over the right page's right link; the
  // right page is freed.
  junta.direita = b.direita;
  Grava(junta);
  if (b.direita != kNenhuma) {
    Pagina v = *Le(b.direita);
    v.esquerda = junta.posicao;
    Grava(v);
  }
  // The path's last step is the parent, which becomes the page handled next.
  caminho.pop_back();
  pai.entradas[ia].chave = junta.entradas.back().chave;
  pai.entradas[ia].recno = junta.entradas.back().recno;
  pai.entradas.erase(pai.entradas.begin() + static_cast<std::ptrdiff_t>(ia) + 1);
  cache_.erase(b.posicao);
  arq_.LiberaPagina(b.posicao);
  RemoveNivel(caminho, std::move(pai));
  return true;
}

// Takes an empty page out of its level's sibling chain.
void TagImpl::Desliga(const Pagina& p) {
  if (p.esquerda != kNenhuma) {
    Pagina v = *Le(p.esquerda);
    v.direita = p.direita;
    Grava(v);
  }
  if (p.direita != kNenhuma) {
    Pagina v = *Le(p.direita);
    v.esquerda = p.esquerda;
    Grava(v);
  }
}

void TagImpl::RemoveNivel(std::vector<Passo>& caminho, Pagina p) {
  if (p.Raiz()) {
    if (!p.Folha() && p.entradas.size() == 1) {
      // A root over a single child: the child becomes the root.
      Pagina filho = *Le(p.entradas[0].filho);
      filho.atributos |= kAtributoRaiz;
      filho.esquerda = filho.direita = kNenhuma;
      Grava(filho);
      GravaRaiz(filho.posicao);
      cache_.erase(p.posicao);
      arq_.LiberaPagina(p.posicao);
      return;
    }
    // A root emptied of entries becomes an empty root leaf, the form an empty tag has.
    if (p.entradas.empty()) p.atributos = kAtributoRaiz | kAtributoFolha;
    Grava(p);
    return;
  }
  const Passo passo = caminho.back();
  Pagina pai = *Le(passo.pagina);
  if (!p.entradas.empty()) {
    // A page that still has entries first tries to join a sibling. Otherwise it is written and its
    // last key climbs.
    if (Junta(caminho, p, pai, passo.indice)) return;
    Grava(p);
    AtualizaChavePai(caminho, p.entradas.back());
    return;
  }
  // An empty page is unlinked from its siblings, dropped from its parent and freed. The parent
  // then goes through the same rules.
  Desliga(p);
  caminho.pop_back();
  pai.entradas.erase(pai.entradas.begin() + static_cast<std::ptrdiff_t>(passo.indice));
  cache_.erase(p.posicao);
  arq_.LiberaPagina(p.posicao);
  RemoveNivel(caminho, std::move(pai));
}

std::vector<std::uint32_t> TagImpl::PaginasDaArvore() {
  // Depth-first over every page of the tree. A page reached twice means two parents or a cycle,
  // and the walk stops with an error.
  std::vector<std::uint32_t> r;
  std::unordered_set<std::uint32_t> vistas;
  std::vector<std::uint32_t> pendentes{raiz_};
  while (!pendentes.empty()) {
    const std::uint32_t pos = pendentes.back();
    pendentes.pop_back();
    if (!vistas.insert(pos).second) arq_.Corrompido("página com dois pais na tag " + nome_);
    r.push_back(pos);
    const auto p = Le(pos);
    if (!p->Folha()) {
      for (const auto& e : p->entradas) pendentes.push_back(e.filho);
    }
  }
  return r;
}

std::vector<Pagina> TagImpl::ConstroiFolhas(const std::vector<EntradaPagina>& entradas) {
  std::vector<Pagina> folhas;
  std::size_t inicio = 0;
  // At least one leaf is built, so an empty tag still gets a root page.
  while (inicio < entradas.size() || folhas.empty()) {
    // Fill the leaf as far as it goes.
    std::size_t fim = inicio, chaves = 0;
    std::uint32_t maior = 0;
    while (fim < entradas.size()) {
      // The bytes a key takes depend on the previous key in the same leaf, and the entry width on
      // the largest record number in it. Both are recomputed as each entry is added, and the entry
      // that would overflow starts the next leaf.
      const std::size_t guardados =
          BytesGuardados(entradas[fim].chave, fim > inicio ? &entradas[fim - 1].chave : nullptr, formato_);
      const std::uint32_t m = std::max(maior, entradas[fim].recno);
      const auto w = CalculaLargura(formato_.tamanho, m);
      if (kCabecalhoFolha + (fim - inicio + 1) * static_cast<std::size_t>(w.bytesEntrada) + chaves + guardados >
          kTamanhoPagina) {
        break;
      }
      chaves += guardados;
      maior = m;
      ++fim;
    }
    Pagina p;
    p.atributos = kAtributoFolha;
    p.entradas.assign(entradas.begin() + static_cast<std::ptrdiff_t>(inicio),
                      entradas.begin() + static_cast<std::ptrdiff_t>(fim));
    folhas.push_back(std::move(p));
    inicio = fim;
  }
  return folhas;
}

std::vector<Pagina> TagImpl::ConstroiInteriores(const std::vector<Pagina>& abaixo) {
  const std::size_t capacidade = CapacidadeInterior(formato_);
  // With 10 children and 4 per page there are 3 pages, and i * 3 / 10 sends children 0-3, 4-6 and
  // 7-9 to them: 4, 3 and 3 each.
  const std::size_t paginas = (abaixo.size() + capacidade - 1) / capacidade;
  std::vector<Pagina> r(paginas);
  for (std::size_t i = 0; i < abaixo.size(); ++i) {
    // Spread the children evenly over the pages.
    Pagina& p = r[i * paginas / abaixo.size()];
    const auto& ultima = abaixo[i].entradas.back();
    p.entradas.push_back({ultima.chave, ultima.recno, abaixo[i].posicao});
  }
  return r;
}

void TagImpl::Reconstroi(std::vector<EntradaIndice> novas) {
  if (!motivo_.empty()) throw Erro(TipoErro::Uso, "Índice somente para leitura: " + motivo_);
  for (const auto& e : novas) ExigeGravavel(e.chave);
  // Sorted ascending by key bytes, then by record number, the order Compara gives an ascending
  // tag.
  std::sort(novas.begin(), novas.end(), [](const EntradaIndice& a, const EntradaIndice& b) {
    const int c = a.chave.compare(b.chave);
    return c != 0 ? c < 0 : a.recno < b.recno;
  });
  if (Unica()) {
    // A unique tag keeps the first entry of each key, the one with the lowest record number.
    novas.erase(std::unique(novas.begin(), novas.end(),
                            [](const EntradaIndice& a, const EntradaIndice& b) { return a.chave == b.chave; }),
                novas.end());
  }
  // A descending tag stores the exact reverse order.
  if (descendente_) std::reverse(novas.begin(), novas.end());
  std::vector<EntradaPagina> entradas;
  entradas.reserve(novas.size());
  for (auto& e : novas) entradas.push_back({std::move(e.chave), e.recno, 0});
  novas.clear();

  ArquivoCdxImpl::Trava trava(arq_, true);
  Atualiza();
  std::vector<std::uint32_t> antigas;
  try {
    // Old pages are collected before anything is written, to be freed once the new root is in
    // place.
    antigas = PaginasDaArvore();
  } catch (const Erro& e) {
    if (e.Tipo() != TipoErro::Corrupcao) throw;
    // Rebuilding is how a damaged tag is repaired: its old pages are left
    // unused rather than recycled on a guess.
  }
  std::vector<Pagina> nivel = ConstroiFolhas(entradas);
  for (;;) {
    // All positions of a level are allocated first, so each page can be written with both sibling
    // links set.
    for (auto& p : nivel) p.posicao = arq_.AlocaPagina();
    for (std::size_t i = 0; i < nivel.size(); ++i) {
      nivel[i].esquerda = i > 0 ? nivel[i - 1].posicao : kNenhuma;
      nivel[i].direita = i + 1 < nivel.size() ? nivel[i + 1].posicao : kNenhuma;
    }
    if (nivel.size() == 1) nivel[0].atributos |= kAtributoRaiz;
    for (const auto& p : nivel) Grava(p);
    if (nivel.size() == 1) break;
    // Children are written before the level that points to them, and the tag header moves to the
    // new root last.
    nivel = ConstroiInteriores(nivel);
  }
  GravaRaiz(nivel[0].posicao);
  for (const std::uint32_t pos : antigas) {
    cache_.erase(pos);
    arq_.LiberaPagina(pos);
  }
  trava.Conclui();
}

// ------------------------------------------------------------ creating

void MontaCabecalho(std::uint8_t* b, std::uint32_t raiz, int tamanhoChave, std::uint8_t opcoes, bool descendente,
                    const std::string& expressao, const std::string& filtro) {
  std::memset(b, 0, kTamanhoCabecalho);
  GravaU32(b + kCabRaiz, raiz);
  GravaU16(b + kCabTamanhoChave, static_cast<std::uint16_t>(tamanhoChave));
  b[kCabOpcoes] = opcoes;
  b[kCabAssinatura] = 1;
  GravaU16(b + kCabTamanhoCabecalho, static_cast<std::uint16_t>(kTamanhoCabecalho));
  GravaU16(b + kCabTamanhoPagina, static_cast<std::uint16_t>(kTamanhoPagina));
  GravaU16(b + kCabDescendente, descendente ? 1 : 0);
  // Each text counts its terminating NUL, and the filter starts right after the expression's.
  // "CODIGO" with no filter gives sizes 7 and 1, with the filter at offset 7.
  const std::size_t tamExpr = expressao.size() + 1, tamFiltro = filtro.size() + 1;
  if (tamExpr + tamFiltro > kTamanhoExpressoes) {
    throw Erro(TipoErro::Uso, "Expressões de índice longas demais: " + expressao + " / " + filtro);
  }
  GravaU16(b + kCabPosicaoExpressao, 0);
  GravaU16(b + kCabTamanhoExpressao, static_cast<std::uint16_t>(tamExpr));
  GravaU16(b + kCabPosicaoFiltro, static_cast<std::uint16_t>(tamExpr));
  GravaU16(b + kCabTamanhoFiltro, static_cast<std::uint16_t>(tamFiltro));
  std::memcpy(b + kCabExpressoes, expressao.data(), expressao.size());
  std::memcpy(b + kCabExpressoes + tamExpr, filtro.data(), filtro.size());
}

}  // namespace

std::unique_ptr<ArquivoCdx> ArquivoCdx::Abre(const std::filesystem::path& caminho, const Estrutura& estrutura,
                                             Compartilhamento modo) {
  return std::make_unique<ArquivoCdxImpl>(Arquivo::Abre(caminho, modo), estrutura);
}

std::unique_ptr<ArquivoCdx> ArquivoCdx::Cria(const std::filesystem::path& caminho, const std::string& nomeTag,
                                             const std::string& expressao, const std::string& filtro, bool unica,
                                             bool descendente, const Estrutura& estrutura, Compartilhamento modo) {
  const std::string nome = Maiusculas(nomeTag);
  if (nome.empty() || nome.size() > static_cast<std::size_t>(kTamanhoNomeTag)) {
    throw Erro(TipoErro::Uso, "Nome de tag inválido: \"" + nomeTag + "\"");
  }
  const ExpressaoChave chave = ExpressaoChave::Compila(expressao, estrutura);
  if (chave.Tamanho() < 1 || chave.Tamanho() > kMaxTamanhoChave) {
    throw Erro(TipoErro::Sintaxe, "Chave " + expressao + " com " + std::to_string(chave.Tamanho()) + " bytes");
  }
  if (!filtro.empty() && ExpressaoChave::Compila(filtro, estrutura).TipoResultado() != ExpressaoChave::Tipo::Logico) {
    throw Erro(TipoErro::Sintaxe, "Condição FOR " + filtro + " não é lógica");
  }
  // The ERP's one-tag layout: directory header, directory leaf, tag header,
  // tag root leaf.
  constexpr std::uint32_t kFolhaDiretorio = kTamanhoCabecalho;
  constexpr std::uint32_t kCabecalhoTag = kFolhaDiretorio + kTamanhoPagina;
  constexpr std::uint32_t kRaizTag = kCabecalhoTag + kTamanhoCabecalho;
  // All four blocks are built in memory and written with a single write.
  std::vector<std::uint8_t> b(kRaizTag + kTamanhoPagina, 0);
  // The directory header: its key size is the tag-name width, and its root is the directory leaf.
  MontaCabecalho(b.data(), kFolhaDiretorio, kTamanhoNomeTag,
                 kOpcaoCompacta | kOpcaoComposta | kOpcaoEstrutural, false, "", "");
  const FormatoChave formatoDiretorio{kTamanhoNomeTag, ' '};
  Pagina diretorio;
  diretorio.atributos = kAtributoRaiz | kAtributoFolha;
  std::string chaveNome = nome;
  // The directory key is the name padded with blanks to the full width. Its record number is the
  // tag header's offset.
  chaveNome.resize(kTamanhoNomeTag, ' ');
  diretorio.entradas.push_back({chaveNome, kCabecalhoTag, 0});
  CodificaPagina(diretorio, formatoDiretorio, b.data() + kFolhaDiretorio);
  std::uint8_t opcoes = kOpcaoCompacta | kOpcaoComposta;
  if (unica) opcoes |= kOpcaoUnica;
  if (!filtro.empty()) opcoes |= kOpcaoFiltro;
  MontaCabecalho(b.data() + kCabecalhoTag, kRaizTag, chave.Tamanho(), opcoes, descendente, expressao, filtro);
  Pagina raiz;
  raiz.atributos = kAtributoRaiz | kAtributoFolha;
  const FormatoChave formatoTag{chave.Tamanho(), chave.TipoResultado() == ExpressaoChave::Tipo::Texto ? ' ' : '\0'};
  // The tag's root is an empty leaf.
  CodificaPagina(raiz, formatoTag, b.data() + kRaizTag);

  Arquivo arquivo = Arquivo::Cria(caminho, modo);
  arquivo.Escreve(0, b.data(), b.size());
  // The new file is read back through the constructor, as any opened index is.
  return std::make_unique<ArquivoCdxImpl>(std::move(arquivo), estrutura);
}

}  // namespace kv::xbase
