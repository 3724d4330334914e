// The CDX file: index lock and change counter, page allocation and the free
// list, the tag directory, and creating a file in the ERP's layout.
#include <algorithm>
#include <cctype>
#include <cstring>

#include "stores/xbase/cdx_interno.h"

namespace kv::xbase {
namespace cdx {
namespace {

// Upper-cases byte by byte with std::toupper, casting through unsigned char so bytes above 127
// never reach it as negative values. The constructor stores tag names in this form and Tag
// compares against it.
std::string Maiusculas(std::string_view s) {
  std::string r(s);
  for (auto& c : r) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return r;
}

// Strips trailing blanks and NUL bytes, because directory keys are tag names padded to the
// directory's key length (Cria pads with blanks). For example, "CLIENTE   " becomes "CLIENTE".
std::string SemFinais(std::string s) {
  while (!s.empty() && (s.back() == ' ' || s.back() == '\0')) s.pop_back();
  return s;
}

}  // namespace

// ------------------------------------------------------------ ArquivoCdxImpl

ArquivoCdxImpl::Trava::Trava(ArquivoCdxImpl& a, bool escrita) : a_(a) {
  // Only the outermost Trava on a file takes the byte lock and checks the counter; nested ones
  // just count levels. A write nested inside an outer read is refused, because the lock held is
  // only a read lock.
  if (a_.nivelTrava_ > 0) {
    if (escrita && !a_.travaEscrita_)
      throw Erro(TipoErro::Uso, "Gravação no índice " + a_.Nome() + " durante uma leitura");
    ++a_.nivelTrava_;
    return;
  }
  // The OS byte lock at kByteBloqueio is taken only for shared files; in the other share modes no
  // byte lock is taken.
  if (a_.arquivo_.Modo() == Compartilhamento::Compartilhado)
    a_.arquivo_.Bloqueia(kByteBloqueio, 1, escrita, true);
  a_.nivelTrava_ = 1;
  a_.travaEscrita_ = escrita;
  externa_ = true;
  // If reading the header fails, the level and the byte lock are undone here: the destructor never
  // runs for an object whose constructor threw, so the file would otherwise stay locked.
  try {
    a_.VerificaCarimbo();
  } catch (...) {
    a_.nivelTrava_ = 0;
    if (a_.arquivo_.Modo() == Compartilhamento::Compartilhado)
      a_.arquivo_.Desbloqueia(kByteBloqueio, 1);
    throw;
  }
}

// Marks the change as finished. Only the outermost write Trava publishes, so a chain of nested
// writes bumps the counter once.
void ArquivoCdxImpl::Trava::Conclui() {
  if (externa_ && a_.travaEscrita_) a_.PublicaAlteracao();
  concluida_ = true;
}

// Inner levels only decrement the count. The outermost Trava releases the lock, and first cleans
// up a write that was never concluded.
ArquivoCdxImpl::Trava::~Trava() {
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
  // Reset before the lock is released, so the next outermost Trava starts out as a reader unless
  // it asks to write.
  a_.travaEscrita_ = false;
  if (a_.arquivo_.Modo() == Compartilhamento::Compartilhado)
    a_.arquivo_.Desbloqueia(kByteBloqueio, 1);
}

// Reads the first 12 bytes of the header: the free-list head (little-endian) and the change
// counter (big-endian). If either differs from the values last seen, another program or a failed
// write changed the file, and bumping geracao_ makes the tags drop their cached pages. It also
// refreshes tamanhoArquivo_, so AlocaPagina appends after any pages other programs added.
void ArquivoCdxImpl::VerificaCarimbo() {
  tamanhoArquivo_ = arquivo_.Tamanho();
  std::uint8_t b[12];
  Le(0, b, sizeof b);
  const std::uint32_t livres = LeU32(b + kCabLivres);
  const std::uint32_t contador = LeU32BE(b + kCabContador);
  if (livres != livres_ || contador != contador_) {
    livres_ = livres;
    contador_ = contador;
    ++geracao_;
  }
}

// Pushes each freed page onto the free list: the page's first four bytes point at the old head.
// Starting from head H, freeing A then B gives B -> A -> H. Then, only when something changed, one
// 8-byte write at kCabLivres stores the head followed by the incremented counter.
void ArquivoCdxImpl::PublicaAlteracao() {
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
  GravaU32(b, livres_);
  GravaU32BE(b + 4, ++contador_);
  arquivo_.Escreve(kCabLivres, b, sizeof b);
  alterado_ = false;
}

// Under a write lock, drops the pending freed pages and sets the head to kNenhuma. Setting
// alterado_ makes Conclui write that head and a new counter.
void ArquivoCdxImpl::DescartaListaLivre() {
  Trava trava(*this, true);
  liberadas_.clear();
  livres_ = kNenhuma;
  alterado_ = true;
  trava.Conclui();
}

// Takes the head of the free list when there is one (0 and kNenhuma both mean empty). It validates
// that page and its successor, and rejects a page linking to itself. Otherwise it appends a page
// at the end of the file, rounded up to a page boundary. Example with 512-byte pages and a
// 1300-byte file: (1300+511)/512*512 = 1536.
std::uint32_t ArquivoCdxImpl::AlocaPagina() {
  alterado_ = true;
  if (livres_ != 0 && livres_ != kNenhuma) {
    ValidaPagina(livres_);
    std::uint8_t b[4];
    Le(livres_, b, sizeof b);
    const std::uint32_t pos = livres_;
    const std::uint32_t proxima = LeU32(b);
    if (proxima != 0 && proxima != kNenhuma) ValidaPagina(proxima);
    if (proxima == pos) Corrompido("lista de páginas livres em ciclo");
    livres_ = proxima;
    return pos;
  }
  const std::uint64_t pos =
      (tamanhoArquivo_ + kTamanhoPagina - 1) / kTamanhoPagina * kTamanhoPagina;
  // Every page must end before kByteBloqueio, so the lock byte never falls inside a page and every
  // offset fits the 32-bit return value.
  if (pos + kTamanhoPagina > kByteBloqueio)
    throw Erro(TipoErro::Io, "Índice " + Nome() + " atingiu o tamanho máximo");
  // Only the recorded size grows here, so the next append starts after this page.
  tamanhoArquivo_ = pos + kTamanhoPagina;
  return static_cast<std::uint32_t>(pos);
}

// Reads the tag directory under a read lock. The directory is itself a tag at kPosicaoDiretorio:
// its keys are the tag names and its record numbers are the offsets of each tag's header. It gets
// no field structure because no expression is compiled for it.
ArquivoCdxImpl::ArquivoCdxImpl(Arquivo arquivo, const Estrutura& estrutura)
    : arquivo_(std::move(arquivo)) {
  Trava trava(*this, false);
  ValidaPagina(kPosicaoDiretorio, kTamanhoCabecalho);
  TagImpl diretorio(*this, "", kPosicaoDiretorio, nullptr);
  for (const auto& e : diretorio.Entradas()) {
    std::string nome = Maiusculas(SemFinais(e.chave));
    // A tag whose header offset is the directory's own would read the directory as one of its
    // tags.
    if (e.recno == kPosicaoDiretorio) Corrompido("tag " + nome + " aponta para o diretório");
    tags_.push_back(std::make_unique<TagImpl>(*this, std::move(nome), e.recno, &estrutura));
  }
}

std::vector<TagCdx*> ArquivoCdxImpl::Tags() {
  std::vector<TagCdx*> r;
  for (auto& t : tags_) r.push_back(t.get());
  return r;
}

// Linear search over the upper-cased names, so "cliente" and "CLIENTE" find the same tag.
TagCdx* ArquivoCdxImpl::Tag(std::string_view nome) {
  const std::string procurado = Maiusculas(nome);
  for (auto& t : tags_) {
    if (t->Nome() == procurado) return t.get();
  }
  return nullptr;
}

namespace {

// Builds a tag header in b: root offset, key length, option bits, descending flag, and the
// expression and FOR texts. The two texts are stored one after the other, each NUL-terminated.
// Example: expression "CODIGO" with an empty filter gives the expression at 0 with size 7 and the
// filter at 7 with size 1. The buffer is zeroed first, so the terminators are already in place.
void MontaCabecalho(std::uint8_t* b, std::uint32_t raiz, int tamanhoChave, std::uint8_t opcoes,
                    bool descendente, const std::string& expressao, const std::string& filtro) {
  std::memset(b, 0, kTamanhoCabecalho);
  GravaU32(b + kCabRaiz, raiz);
  GravaU16(b + kCabTamanhoChave, static_cast<std::uint16_t>(tamanhoChave));
  b[kCabOpcoes] = opcoes;
  b[kCabAssinatura] = 1;
  GravaU16(b + kCabTamanhoCabecalho, static_cast<std::uint16_t>(kTamanhoCabecalho));
  GravaU16(b + kCabTamanhoPagina, static_cast<std::uint16_t>(kTamanhoPagina));
  GravaU16(b + kCabDescendente, descendente ? 1 : 0);
  const std::size_t tamExpr = expressao.size() + 1, tamFiltro = filtro.size() + 1;
  // Both texts, each with its terminator, must fit together in kTamanhoExpressoes.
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
}  // namespace cdx

// Opens the file in the table's share mode; the constructor then reads the tag directory.
std::unique_ptr<ArquivoCdx> ArquivoCdx::Abre(const std::filesystem::path& caminho,
                                             const Estrutura& estrutura, Compartilhamento modo) {
  return std::make_unique<cdx::ArquivoCdxImpl>(Arquivo::Abre(caminho, modo), estrutura);
}

std::unique_ptr<ArquivoCdx> ArquivoCdx::Cria(const std::filesystem::path& caminho,
                                             const std::string& nomeTag,
                                             const std::string& expressao,
                                             const std::string& filtro, bool unica,
                                             bool descendente, const Estrutura& estrutura,
                                             Compartilhamento modo) {
  using namespace cdx;
  const std::string nome = Maiusculas(nomeTag);
  // The name is upper-cased before its length is checked against the directory key width
  // kTamanhoNomeTag; an empty name is refused.
  if (nome.empty() || nome.size() > static_cast<std::size_t>(kTamanhoNomeTag)) {
    throw Erro(TipoErro::Uso, "Nome de tag inválido: \"" + nomeTag + "\"");
  }
  // The key expression is compiled before any file exists, so a bad expression or a key length
  // outside 1..kMaxTamanhoChave leaves nothing on disk.
  const ExpressaoChave chave = ExpressaoChave::Compila(expressao, estrutura);
  if (chave.Tamanho() < 1 || chave.Tamanho() > kMaxTamanhoChave) {
    throw Erro(TipoErro::Sintaxe,
               "Chave " + expressao + " com " + std::to_string(chave.Tamanho()) + " bytes");
  }
  // The FOR clause is compiled only to check that it yields a logical value.
  if (!filtro.empty() &&
      ExpressaoChave::Compila(filtro, estrutura).TipoResultado() != ExpressaoChave::Tipo::Logico) {
    throw Erro(TipoErro::Sintaxe, "Condição FOR " + filtro + " não é lógica");
  }
  // The ERP's one-tag layout: directory header, directory leaf, tag header,
  // tag root leaf.
  constexpr std::uint32_t kFolhaDiretorio = kTamanhoCabecalho;
  // Offsets of the fixed layout: file header at 0, then the directory leaf, the tag header and the
  // tag's root leaf. The whole file is built in a zeroed buffer.
  constexpr std::uint32_t kCabecalhoTag = kFolhaDiretorio + kTamanhoPagina;
  constexpr std::uint32_t kRaizTag = kCabecalhoTag + kTamanhoCabecalho;
  std::vector<std::uint8_t> b(kRaizTag + kTamanhoPagina, 0);
  // The directory's header: its keys are tag names kTamanhoNomeTag bytes wide, and it has no
  // expression or filter.
  MontaCabecalho(b.data(), kFolhaDiretorio, kTamanhoNomeTag,
                 kOpcaoCompacta | kOpcaoComposta | kOpcaoEstrutural, false, "", "");
  const FormatoChave formatoDiretorio{kTamanhoNomeTag, ' '};
  Pagina diretorio;
  diretorio.atributos = kAtributoRaiz | kAtributoFolha;
  std::string chaveNome = nome;
  chaveNome.resize(kTamanhoNomeTag, ' ');
  // The directory entry's record-number slot holds the offset of the tag's header.
  diretorio.entradas.push_back({chaveNome, kCabecalhoTag, 0});
  CodificaPagina(diretorio, formatoDiretorio, b.data() + kFolhaDiretorio);
  std::uint8_t opcoes = kOpcaoCompacta | kOpcaoComposta;
  if (unica) opcoes |= kOpcaoUnica;
  if (!filtro.empty()) opcoes |= kOpcaoFiltro;
  MontaCabecalho(b.data() + kCabecalhoTag, kRaizTag, chave.Tamanho(), opcoes, descendente,
                 expressao, filtro);
  Pagina raiz;
  raiz.atributos = kAtributoRaiz | kAtributoFolha;
  // Text keys are padded with blanks and numeric or date keys with zero bytes. The root starts as
  // an empty leaf.
  const FormatoChave formatoTag{chave.Tamanho(),
                                chave.TipoResultado() == ExpressaoChave::Tipo::Texto ? ' ' : '\0'};
  CodificaPagina(raiz, formatoTag, b.data() + kRaizTag);

  // The file is created only after every check above has passed, and it is written in one call
  // before the directory is read back.
  Arquivo arquivo = Arquivo::Cria(caminho, modo);
  arquivo.Escreve(0, b.data(), b.size());
  return std::make_unique<cdx::ArquivoCdxImpl>(std::move(arquivo), estrutura);
}

}  // namespace kv::xbase
