// The CDX file: index lock and change counter, page allocation and the free
// list, the tag directory, and creating a file in the ERP's layout.
#include <algorithm>
#include <array>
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

void ChavesReconstrucao::Adiciona(std::string_view chave, std::uint32_t recno) {
  if (chave.size() != tamanho_) {
    throw Erro(TipoErro::Uso, "Chave de " + std::to_string(chave.size()) +
                                  " bytes numa reconstrução de " + std::to_string(tamanho_));
  }
  const std::size_t fim = bytes_.size();
  bytes_.resize(fim + Passo());
  std::memcpy(bytes_.data() + fim, chave.data(), tamanho_);
  cdx::GravaU32BE(bytes_.data() + fim + tamanho_, recno);
  ordenadas_ = false;
}

namespace {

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

// Merges the sorted runs into `destino`, through a heap of the runs'
// first entries.
void IntercalaTrechos(const std::vector<std::vector<std::uint8_t>>& trechos, std::size_t passo,
                      std::uint8_t* destino) {
  struct Cabeca {
    Prefixo prefixo;
    const std::uint8_t* entrada;
    const std::uint8_t* fim;
  };
  std::vector<Cabeca> heap;
  for (const auto& t : trechos) {
    if (!t.empty()) heap.push_back({PrefixoDe(t.data(), passo), t.data(), t.data() + t.size()});
  }
  // heap[0] is the least; a parent comes before its children.
  const auto antes = [passo](const Cabeca& a, const Cabeca& b) {
    return Antes(a.prefixo, a.entrada, b.prefixo, b.entrada, passo);
  };
  const auto desce = [&](std::size_t i) {
    const std::size_t n = heap.size();
    for (;;) {
      std::size_t menor = i;
      const std::size_t e = 2 * i + 1, d = 2 * i + 2;
      if (e < n && antes(heap[e], heap[menor])) menor = e;
      if (d < n && antes(heap[d], heap[menor])) menor = d;
      if (menor == i) return;
      std::swap(heap[i], heap[menor]);
      i = menor;
    }
  };
  for (std::size_t i = heap.size() / 2; i-- > 0;) desce(i);
  while (!heap.empty()) {
    Cabeca& c = heap.front();
    std::memcpy(destino, c.entrada, passo);
    destino += passo;
    c.entrada += passo;
    if (c.entrada == c.fim) {
      c = heap.back();
      heap.pop_back();
    } else {
      c.prefixo = PrefixoDe(c.entrada, passo);
    }
    if (!heap.empty()) desce(0);
  }
}

}  // namespace

void ChavesReconstrucao::GuardaTrecho() {
  if (bytes_.empty()) return;
  OrdenaEntradas(bytes_.data(), bytes_.size() / Passo(), Passo());
  emTrechos_ += bytes_.size();
  trechos_.push_back(std::move(bytes_));
  bytes_ = {};
}

void ChavesReconstrucao::OrdenaTrecho() {
  const std::size_t tamanho = bytes_.size();
  GuardaTrecho();
  bytes_.reserve(tamanho);  // the next run is likely as long
}

void ChavesReconstrucao::DeixaPrimeiraDeCadaChave() {
  const std::size_t passo = Passo(), n = Quantidade();
  std::size_t mantidas = 0;
  for (std::size_t i = 0; i < n; ++i) {
    const std::uint8_t* e = bytes_.data() + i * passo;
    if (mantidas > 0 && std::memcmp(bytes_.data() + (mantidas - 1) * passo, e, tamanho_) == 0)
      continue;
    if (mantidas != i) std::memcpy(bytes_.data() + mantidas * passo, e, passo);
    ++mantidas;
  }
  bytes_.resize(mantidas * passo);
}

void ChavesReconstrucao::Ordena() {
  if (ordenadas_) return;
  const std::size_t passo = Passo();
  if (trechos_.empty()) {
    OrdenaEntradas(bytes_.data(), Quantidade(), passo);
  } else {
    GuardaTrecho();
    // Runs that already follow one another (keys that came in order) are
    // put end to end; others are merged.
    bool emOrdem = true;
    for (std::size_t k = 0; k + 1 < trechos_.size() && emOrdem; ++k) {
      const std::uint8_t* ultima = trechos_[k].data() + trechos_[k].size() - passo;
      emOrdem = std::memcmp(ultima, trechos_[k + 1].data(), passo) < 0;
    }
    bytes_.resize(emTrechos_);
    if (emOrdem) {
      std::size_t pos = 0;
      for (auto& t : trechos_) {
        std::memcpy(bytes_.data() + pos, t.data(), t.size());
        pos += t.size();
        t = {};
      }
    } else {
      IntercalaTrechos(trechos_, passo, bytes_.data());
    }
    trechos_.clear();
    emTrechos_ = 0;
  }
  ordenadas_ = true;
}

void TagCdx::Reconstroi(const std::vector<EntradaIndice>& entradas) {
  ChavesReconstrucao chaves(TamanhoChave());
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
