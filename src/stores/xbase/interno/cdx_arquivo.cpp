// The CDX file: index lock and change counter, page allocation and the free
// list, the tag directory, and creating a file in the ERP's layout.
#include <algorithm>
#include <cctype>
#include <cstring>
#include <utility>

#include "stores/xbase/interno/cdx_interno.h"

namespace kv::xbase {
namespace cdx {
namespace {

std::string Maiusculas(std::string_view s) {
  std::string r(s);
  for (auto& c : r) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return r;
}

std::string SemFinais(std::string s) {
  while (!s.empty() && (s.back() == ' ' || s.back() == '\0')) s.pop_back();
  return s;
}

}  // namespace

// ------------------------------------------------------------ ArquivoCdxImpl

ArquivoCdxImpl::Trava::Trava(ArquivoCdxImpl& a, bool escrita) : a_(a) {
  if (a_.nivelTrava_ > 0) {
    if (escrita && !a_.travaEscrita_)
      throw Erro(TipoErro::Uso, "Gravação no índice " + a_.Nome() + " durante uma leitura");
    ++a_.nivelTrava_;
    return;
  }
  if (a_.arquivo_.Modo() == Compartilhamento::Compartilhado)
    a_.arquivo_.Bloqueia(kByteBloqueio, 1, escrita, true);
  a_.nivelTrava_ = 1;
  a_.travaEscrita_ = escrita;
  externa_ = true;
  try {
    a_.VerificaCarimbo();
  } catch (...) {
    a_.nivelTrava_ = 0;
    if (a_.arquivo_.Modo() == Compartilhamento::Compartilhado)
      a_.arquivo_.Desbloqueia(kByteBloqueio, 1);
    throw;
  }
}

void ArquivoCdxImpl::Trava::Conclui() {
  if (externa_ && a_.travaEscrita_) a_.PublicaAlteracao();
  concluida_ = true;
}

ArquivoCdxImpl::Trava::~Trava() {
  if (--a_.nivelTrava_ > 0 || !externa_) return;
  if (a_.travaEscrita_ && !concluida_) {
    // A write failed half-way (its error is on its way up). Pages on disk
    // may differ from what we hold: forget them, and still tell the other
    // programs that the index changed. Pages freed by the failed change are
    // left unused rather than recycled.
    a_.liberadas_.clear();
    a_.NovaGeracao();
    if (a_.alterado_) {
      try {
        a_.PublicaAlteracao();
      } catch (const Erro&) {
        // The original error is the one to report; this one is logged by Erro.
      }
    }
  }
  a_.travaEscrita_ = false;
  if (a_.arquivo_.Modo() == Compartilhamento::Compartilhado)
    a_.arquivo_.Desbloqueia(kByteBloqueio, 1);
}

// Writers bump the counter (or change the free list) before they release
// their lock, so while neither moved the file kept the size we knew. New
// pages at the end are placed after asking the system again (AlocaPaginas).
void ArquivoCdxImpl::VerificaCarimbo() {
  std::uint8_t b[12];
  const bool conhecido = tamanhoArquivo_ != 0;
  // Nobody else writes a file we hold exclusively.
  if (conhecido && arquivo_.Modo() == Compartilhamento::Exclusivo) return;
  if (!conhecido) tamanhoArquivo_ = arquivo_.Tamanho();
  Le(0, b, sizeof b);
  const std::uint32_t livres = LeU32(b + kCabLivres);
  const std::uint32_t contador = LeU32BE(b + kCabContador);
  if (livres != livres_ || contador != contador_) {
    livres_ = livres;
    contador_ = contador;
    NovaGeracao();
    if (conhecido) tamanhoArquivo_ = arquivo_.Tamanho();
  }
}

void ArquivoCdxImpl::PublicaAlteracao() {
  if (!liberadas_.empty()) {
    // Freed pages join the list in ascending order, each pointing to the
    // next, so that neighbours are written (and later taken) together.
    std::sort(liberadas_.begin(), liberadas_.end());
    std::vector<std::uint8_t> trecho;
    std::uint32_t inicio = 0;
    auto descarrega = [&] {
      if (!trecho.empty()) arquivo_.Escreve(inicio, trecho.data(), trecho.size());
      trecho.clear();
    };
    for (std::size_t i = 0; i < liberadas_.size(); ++i) {
      const std::uint32_t pos = liberadas_[i];
      if (!trecho.empty() && (pos != inicio + trecho.size() || trecho.size() >= (1u << 20)))
        descarrega();
      if (trecho.empty()) inicio = pos;
      trecho.resize(trecho.size() + kTamanhoPagina, 0);
      GravaU32(trecho.data() + trecho.size() - kTamanhoPagina,
               i + 1 < liberadas_.size() ? liberadas_[i + 1] : livres_);
    }
    descarrega();
    livres_ = liberadas_.front();
    liberadas_.clear();
    NovaGeracao();  // a freed page may sit in a tag's cache
  }
  if (!alterado_) return;
  std::uint8_t b[8];
  GravaU32(b, livres_);
  GravaU32BE(b + 4, ++contador_);
  arquivo_.Escreve(kCabLivres, b, sizeof b);
  alterado_ = false;
}

void ArquivoCdxImpl::DescartaListaLivre() {
  Trava trava(*this, true);
  liberadas_.clear();
  livres_ = kNenhuma;
  alterado_ = true;
  trava.Conclui();
}

std::uint32_t ArquivoCdxImpl::AlocaPagina() { return AlocaPaginas(1)[0]; }

std::vector<std::uint32_t> ArquivoCdxImpl::AlocaPaginas(std::size_t quantidade) {
  std::vector<std::uint32_t> r;
  r.reserve(quantidade);
  // The free list is read a stretch at a time: freed pages are linked in
  // ascending order, so the next one is usually in the stretch just read.
  std::vector<std::uint8_t> trecho;
  std::uint64_t inicioTrecho = 0;
  while (r.size() < quantidade && livres_ != 0 && livres_ != kNenhuma) {
    alterado_ = true;
    ValidaPagina(livres_);
    const std::uint32_t pos = livres_;
    if (pos < inicioTrecho || pos + 4 > inicioTrecho + trecho.size()) {
      const std::uint64_t paginas = std::min<std::size_t>(quantidade - r.size(), 64);
      trecho.resize(static_cast<std::size_t>(
          std::min<std::uint64_t>(paginas * kTamanhoPagina, tamanhoArquivo_ - pos)));
      Le(pos, trecho.data(), trecho.size());
      inicioTrecho = pos;
    }
    const std::uint32_t proxima = LeU32(trecho.data() + (pos - inicioTrecho));
    if (proxima != 0 && proxima != kNenhuma) ValidaPagina(proxima);
    if (proxima == pos) Corrompido("lista de páginas livres em ciclo");
    livres_ = proxima;
    r.push_back(pos);
  }
  if (!r.empty()) {
    // The pages leave the list on disk before they are used: a writer killed
    // before the end of its change must not leave the list pointing at a
    // page of its tree, where the next writer would take it again.
    std::uint8_t b[4];
    GravaU32(b, livres_);
    arquivo_.Escreve(kCabLivres, b, sizeof b);
  }
  if (r.size() < quantidade) {
    alterado_ = true;
    if (arquivo_.Modo() == Compartilhamento::Compartilhado) {
      tamanhoArquivo_ = std::max(tamanhoArquivo_, arquivo_.Tamanho());
    }
    const std::uint64_t inicio =
        (tamanhoArquivo_ + kTamanhoPagina - 1) / kTamanhoPagina * kTamanhoPagina;
    const std::uint64_t fim =
        inicio + (quantidade - r.size()) * static_cast<std::uint64_t>(kTamanhoPagina);
    if (fim > kByteBloqueio)
      throw Erro(TipoErro::Io, "Índice " + Nome() + " atingiu o tamanho máximo");
    for (std::uint64_t pos = inicio; pos < fim; pos += kTamanhoPagina)
      r.push_back(static_cast<std::uint32_t>(pos));
    tamanhoArquivo_ = fim;
  }
  std::sort(r.begin(), r.end());
  // A list that loops would hand out one page twice.
  if (std::adjacent_find(r.begin(), r.end()) != r.end())
    Corrompido("lista de páginas livres em ciclo");
  return r;
}

ArquivoCdxImpl::ArquivoCdxImpl(Arquivo arquivo, const Estrutura& estrutura)
    : arquivo_(std::move(arquivo)) {
  Trava trava(*this, false);
  ValidaPagina(kPosicaoDiretorio, kTamanhoCabecalho);
  TagImpl diretorio(*this, "", kPosicaoDiretorio, nullptr);
  for (const auto& e : diretorio.Entradas()) {
    std::string nome = Maiusculas(SemFinais(e.chave));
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
  const std::string procurado = Maiusculas(nome);
  for (auto& t : tags_) {
    if (t->Nome() == procurado) return t.get();
  }
  return nullptr;
}

namespace {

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

void TagCdx::Reconstroi(const std::vector<EntradaIndice>& entradas) {
  ChavesReconstrucao chaves(TamanhoChave(), Descendente());
  chaves.Reserva(entradas.size());
  for (const auto& e : entradas) chaves.Adiciona(e.chave, e.recno);
  Reconstroi(std::move(chaves));
}

std::unique_ptr<ArquivoCdx> ArquivoCdx::Abre(const std::filesystem::path& caminho,
                                             const Estrutura& estrutura, Compartilhamento modo,
                                             bool somenteLeitura) {
  return std::make_unique<cdx::ArquivoCdxImpl>(Arquivo::Abre(caminho, modo, somenteLeitura),
                                               estrutura);
}

std::unique_ptr<ArquivoCdx> ArquivoCdx::Cria(const std::filesystem::path& caminho,
                                             const std::string& nomeTag,
                                             const std::string& expressao,
                                             const std::string& filtro, bool unica,
                                             bool descendente, const Estrutura& estrutura,
                                             Compartilhamento modo) {
  using namespace cdx;
  const std::string nome = Maiusculas(nomeTag);
  if (nome.empty() || nome.size() > static_cast<std::size_t>(kTamanhoNomeTag)) {
    throw Erro(TipoErro::Uso, "Nome de tag inválido: \"" + nomeTag + "\"");
  }
  const ExpressaoChave chave = ExpressaoChave::Compila(expressao, estrutura);
  if (chave.Tamanho() < 1 || chave.Tamanho() > kMaxTamanhoChave) {
    throw Erro(TipoErro::Sintaxe,
               "Chave " + expressao + " com " + std::to_string(chave.Tamanho()) + " bytes");
  }
  if (!filtro.empty() &&
      ExpressaoChave::Compila(filtro, estrutura).TipoResultado() != ExpressaoChave::Tipo::Logico) {
    throw Erro(TipoErro::Sintaxe, "Condição FOR " + filtro + " não é lógica");
  }
  // The ERP's one-tag layout: directory header, directory leaf, tag header,
  // tag root leaf.
  constexpr std::uint32_t kFolhaDiretorio = kTamanhoCabecalho;
  constexpr std::uint32_t kCabecalhoTag = kFolhaDiretorio + kTamanhoPagina;
  constexpr std::uint32_t kRaizTag = kCabecalhoTag + kTamanhoCabecalho;
  std::vector<std::uint8_t> b(kRaizTag + kTamanhoPagina, 0);
  MontaCabecalho(b.data(), kFolhaDiretorio, kTamanhoNomeTag,
                 kOpcaoCompacta | kOpcaoComposta | kOpcaoEstrutural, false, "", "");
  const FormatoChave formatoDiretorio{kTamanhoNomeTag, ' '};
  Pagina diretorio;
  diretorio.atributos = kAtributoRaiz | kAtributoFolha;
  std::string chaveNome = nome;
  chaveNome.resize(kTamanhoNomeTag, ' ');
  diretorio.entradas.push_back({chaveNome, kCabecalhoTag, 0});
  CodificaPagina(diretorio, formatoDiretorio, b.data() + kFolhaDiretorio);
  std::uint8_t opcoes = kOpcaoCompacta | kOpcaoComposta;
  if (unica) opcoes |= kOpcaoUnica;
  if (!filtro.empty()) opcoes |= kOpcaoFiltro;
  MontaCabecalho(b.data() + kCabecalhoTag, kRaizTag, chave.Tamanho(), opcoes, descendente,
                 expressao, filtro);
  Pagina raiz;
  raiz.atributos = kAtributoRaiz | kAtributoFolha;
  const FormatoChave formatoTag{chave.Tamanho(),
                                chave.TipoResultado() == ExpressaoChave::Tipo::Texto ? ' ' : '\0'};
  CodificaPagina(raiz, formatoTag, b.data() + kRaizTag);

  Arquivo arquivo = Arquivo::Cria(caminho, modo);
  arquivo.Escreve(0, b.data(), b.size());
  return std::make_unique<cdx::ArquivoCdxImpl>(std::move(arquivo), estrutura);
}

}  // namespace kv::xbase
