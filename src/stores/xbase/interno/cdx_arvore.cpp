// A CDX tag's B-tree maintenance.
//
// Writes go bottom-up: a page that another page will point to is written
// before the page that points to it, the tag header (root) after the pages,
// freed pages are recycled only after nothing points to them (at the end of
// the change), and the file's change counter is bumped last.
#include <algorithm>
#include <cstring>
#include <unordered_set>
#include <utility>

#include "stores/xbase/interno/cdx_interno.h"

namespace kv::xbase::cdx {

void TagImpl::ExigeGravavel(std::string_view chave) const {
  if (!motivo_.empty()) throw Erro(TipoErro::Recusa, "Índice somente para leitura: " + motivo_);
  if (chave.size() != static_cast<std::size_t>(formato_.tamanho)) {
    throw Erro(TipoErro::Uso, "Chave de " + std::to_string(chave.size()) + " bytes para a tag " +
                                  nome_ + " de " + arq_.Nome() + ", que guarda " +
                                  std::to_string(formato_.tamanho));
  }
}

void TagImpl::Insere(std::string_view chave, std::uint32_t recno) {
  ExigeGravavel(chave);
  ArquivoCdxImpl::Trava trava(arq_, true);
  Atualiza();
  if (Unica() && Busca(chave)) return;  // a unique tag keeps the first record of each key
  std::vector<Passo> caminho;
  Pagina folha =
      *Le(Desce(caminho, [&](const EntradaPagina& e) { return Compara(e, chave, recno) < 0; }));
  const auto it =
      std::find_if(folha.entradas.begin(), folha.entradas.end(),
                   [&](const EntradaPagina& e) { return Compara(e, chave, recno) >= 0; });
  const auto inserida = static_cast<std::size_t>(it - folha.entradas.begin());
  folha.entradas.insert(it, EntradaPagina{std::string(chave), recno, 0});
  GravaNivel(caminho, std::move(folha), inserida);
  trava.Conclui();
}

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

namespace {

// Where an overfull page splits in two that fit: as evenly as the keys
// allow, except when the new entry went to the end of the last page of its
// level. Then the old entries stay together and the new page starts with the
// new one, so that keys appended in order (new orders, new codes) leave full
// pages behind instead of half-empty ones.
std::size_t PontoDivisao(const Pagina& p, std::size_t inserida, const FormatoChave& f) {
  const std::size_t n = p.entradas.size();
  auto cabem = [&](std::size_t k) {
    if (!p.Folha()) return k <= CapacidadeInterior(f) && n - k <= CapacidadeInterior(f);
    return BytesFolha(p.entradas, 0, k, f) <= kTamanhoPagina &&
           BytesFolha(p.entradas, k, n, f) <= kTamanhoPagina;
  };
  if (p.direita == kNenhuma && inserida == n - 1 && cabem(n - 1)) return n - 1;
  if (!p.Folha()) return n / 2;
  for (std::size_t d = 0; d < n; ++d) {
    for (const std::size_t k : {n / 2 - std::min(d, n / 2), n / 2 + d}) {
      if (k != 0 && k < n && cabem(k)) return k;
    }
  }
  throw Erro(TipoErro::Uso, "Chaves grandes demais para dividir uma página de índice");
}

}  // namespace

void TagImpl::GravaNivel(std::vector<Passo>& caminho, Pagina p, std::size_t inserida) {
  if (Cabe(p, formato_)) {
    Grava(p);
    if (!p.entradas.empty()) AtualizaChavePai(caminho, p.entradas.back());
    return;
  }
  const bool eraRaiz = p.Raiz();
  const std::size_t k = PontoDivisao(p, inserida, formato_);
  Pagina esquerda = p, direita = p;
  esquerda.atributos = direita.atributos = static_cast<std::uint16_t>(p.atributos & ~kAtributoRaiz);
  esquerda.entradas.assign(p.entradas.begin(), p.entradas.begin() + static_cast<std::ptrdiff_t>(k));
  direita.entradas.assign(p.entradas.begin() + static_cast<std::ptrdiff_t>(k), p.entradas.end());
  direita.posicao = arq_.AlocaPagina();
  direita.esquerda = esquerda.posicao;
  esquerda.direita = direita.posicao;
  Grava(direita);
  Grava(esquerda);
  if (direita.direita != kNenhuma) {
    Pagina vizinha = *Le(direita.direita);
    vizinha.esquerda = direita.posicao;
    Grava(vizinha);
  }
  const EntradaPagina ultimaEsq{esquerda.entradas.back().chave, esquerda.entradas.back().recno,
                                esquerda.posicao};
  const EntradaPagina ultimaDir{direita.entradas.back().chave, direita.entradas.back().recno,
                                direita.posicao};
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
  pai.entradas[passo.indice] = ultimaEsq;
  pai.entradas.insert(pai.entradas.begin() + static_cast<std::ptrdiff_t>(passo.indice) + 1,
                      ultimaDir);
  GravaNivel(caminho, std::move(pai), passo.indice + 1);
}

bool TagImpl::Remove(std::string_view chave, std::uint32_t recno) {
  ExigeGravavel(chave);
  ArquivoCdxImpl::Trava trava(arq_, true);
  Atualiza();
  std::vector<Passo> caminho;
  Pagina folha =
      *Le(Desce(caminho, [&](const EntradaPagina& e) { return Compara(e, chave, recno) < 0; }));
  const auto it =
      std::find_if(folha.entradas.begin(), folha.entradas.end(),
                   [&](const EntradaPagina& e) { return Compara(e, chave, recno) >= 0; });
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
  if (a.Folha() != b.Folha() || a.direita != b.posicao || b.esquerda != a.posicao) return false;
  Pagina junta = a;
  junta.entradas.insert(junta.entradas.end(), b.entradas.begin(), b.entradas.end());
  const std::size_t ocupado = p.Folha()
                                  ? BytesFolha(junta.entradas, 0, junta.entradas.size(), formato_)
                                  : junta.entradas.size();
  const std::size_t capacidade = p.Folha() ? kTamanhoPagina : CapacidadeInterior(formato_);
  const bool esparsa =
      ocupado <= capacidade * 3 / 4 || a.entradas.size() == 1 || b.entradas.size() == 1;
  if (ocupado > capacidade || !esparsa) return false;
  junta.direita = b.direita;
  Grava(junta);
  if (b.direita != kNenhuma) {
    Pagina v = *Le(b.direita);
    v.esquerda = junta.posicao;
    Grava(v);
  }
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
    if (p.entradas.empty()) p.atributos = kAtributoRaiz | kAtributoFolha;
    GravaNivel(caminho, std::move(p), 0);
    return;
  }
  // Every page but the root has its parent on the path: a tag whose root
  // page lacks the root's mark, or a parent that no longer holds the entry
  // the walk came through, is a damaged file, not a tree to change.
  if (caminho.empty()) {
    arq_.Corrompido("página " + std::to_string(p.posicao) + " sem a marca de raiz na tag " + nome_);
  }
  const Passo passo = caminho.back();
  Pagina pai = *Le(passo.pagina);
  if (passo.indice >= pai.entradas.size()) {
    arq_.Corrompido("página " + std::to_string(pai.posicao) + " sem a entrada " +
                    std::to_string(passo.indice) + " na tag " + nome_);
  }
  if (!p.entradas.empty()) {
    if (Junta(caminho, p, pai, passo.indice)) return;
    // A leaf can grow when it loses a key: the key after it may share less
    // with its new neighbour (padding of a short key counts as shared), so
    // it may have to split like a leaf that gained one.
    GravaNivel(caminho, std::move(p), 0);
    return;
  }
  Desliga(p);
  caminho.pop_back();
  pai.entradas.erase(pai.entradas.begin() + static_cast<std::ptrdiff_t>(passo.indice));
  cache_.erase(p.posicao);
  arq_.LiberaPagina(p.posicao);
  RemoveNivel(caminho, std::move(pai));
}

std::vector<std::uint32_t> TagImpl::PaginasDaArvore() {
  std::vector<std::uint32_t> r;
  std::unordered_set<std::uint32_t> vistas;
  std::vector<std::uint32_t> pendentes{raiz_};
  auto visita = [&](std::uint32_t pos) {
    arq_.ValidaPagina(pos);
    if (pos < kTamanhoCabecalho)
      arq_.Corrompido("página na posição " + std::to_string(pos) + " sobre o diretório");
    if (!vistas.insert(pos).second) arq_.Corrompido("página com dois pais na tag " + nome_);
    r.push_back(pos);
  };
  while (!pendentes.empty()) {
    const std::uint32_t pos = pendentes.back();
    pendentes.pop_back();
    visita(pos);
    const auto p = Le(pos);
    if (p->Folha() || p->entradas.empty()) continue;
    // All leaves sit at one depth: when the first child is a leaf, so are
    // its siblings, and they need not be read. Were one not, its subtree
    // would only be left unused, never recycled wrongly.
    if (Le(p->entradas[0].filho)->Folha()) {
      for (const auto& e : p->entradas) visita(e.filho);
    } else {
      for (const auto& e : p->entradas) pendentes.push_back(e.filho);
    }
  }
  return r;
}

namespace {

// Pages written in ascending places: neighbours go out in one write.
class GravacaoEmSequencia {
 public:
  explicit GravacaoEmSequencia(ArquivoCdxImpl& arquivo) : arq_(arquivo) {}
  // Room for the page at `pos`, to be filled before the next call.
  std::uint8_t* Pagina(std::uint32_t pos) {
    if (!bytes_.empty() && (pos != inicio_ + bytes_.size() || bytes_.size() >= kMaximo))
      Descarrega();
    if (bytes_.empty()) inicio_ = pos;
    bytes_.resize(bytes_.size() + kTamanhoPagina);
    return bytes_.data() + bytes_.size() - kTamanhoPagina;
  }
  void Descarrega() {
    if (bytes_.empty()) return;
    arq_.Escreve(inicio_, bytes_.data(), bytes_.size());
    bytes_.clear();
  }

 private:
  static constexpr std::size_t kMaximo = 1 << 20;
  ArquivoCdxImpl& arq_;
  std::uint32_t inicio_ = 0;
  std::vector<std::uint8_t> bytes_;
};

}  // namespace

std::vector<EntradaPagina> TagImpl::GravaFolhas(ChavesReconstrucao& chaves) {
  const std::size_t tamanho = static_cast<std::size_t>(formato_.tamanho);
  GravacaoEmSequencia gravacao(arq_);
  std::vector<EntradaPagina> ultimas;
  // The leaf being filled, in one pass over the entries in tag order: each
  // entry is compressed against the one before it on its leaf, and a leaf
  // is written once the next entry does not fit, when the page that
  // follows it is known. Its keys are copied out, since the reading reuses
  // its buffers; a leaf holds fewer entries than it has bytes.
  std::vector<char> chavesFolha(kTamanhoPagina * tamanho);
  std::vector<EntradaBruta> folha;
  std::size_t bytesChaves = 0;
  std::uint32_t maior = 0;
  LarguraFolha largura = CalculaLargura(formato_.tamanho, 0);
  std::uint32_t posicao = arq_.AlocaPagina(), esquerda = kNenhuma;
  auto escreve = [&](std::uint32_t direita) {
    const bool unica = esquerda == kNenhuma && direita == kNenhuma;
    CodificaFolha(unica ? kAtributoFolha | kAtributoRaiz : kAtributoFolha, esquerda, direita,
                  folha.data(), folha.size(), formato_, gravacao.Pagina(posicao));
    if (!folha.empty()) {
      ultimas.push_back({std::string(folha.back().chave, tamanho), folha.back().recno, posicao});
    } else {
      ultimas.push_back({std::string(), 0, posicao});  // the empty tree's root
    }
  };
  while (const std::uint8_t* e = chaves.Proxima()) {
    const char* chave = reinterpret_cast<const char*>(e);
    const std::uint32_t recno = LeU32BE(e + tamanho);
    for (;;) {
      const Compressao c = Comprime(chave, folha.empty() ? nullptr : folha.back().chave, formato_);
      const std::size_t guardados =
          static_cast<std::size_t>(formato_.tamanho - c.duplicados - c.finais);
      const std::uint32_t m = std::max(maior, recno);
      const LarguraFolha wm = m == maior ? largura : CalculaLargura(formato_.tamanho, m);
      const bool cabe = kCabecalhoFolha +
                            (folha.size() + 1) * static_cast<std::size_t>(wm.bytesEntrada) +
                            bytesChaves + guardados <=
                        kTamanhoPagina;
      if (cabe || folha.empty()) {
        char* copia = chavesFolha.data() + folha.size() * tamanho;
        std::memcpy(copia, chave, tamanho);
        folha.push_back({copia, recno, c});
        bytesChaves += guardados;
        maior = m;
        largura = wm;
        break;
      }
      const std::uint32_t seguinte = arq_.AlocaPagina();
      escreve(seguinte);
      esquerda = std::exchange(posicao, seguinte);
      folha.clear();
      bytesChaves = 0;
      maior = 0;
      largura = CalculaLargura(formato_.tamanho, 0);
    }
  }
  escreve(kNenhuma);
  gravacao.Descarrega();
  return ultimas;
}

std::vector<EntradaPagina> TagImpl::GravaInteriores(const std::vector<EntradaPagina>& filhos) {
  const std::size_t capacidade = CapacidadeInterior(formato_);
  const std::size_t paginas = (filhos.size() + capacidade - 1) / capacidade;
  std::vector<Pagina> nivel(paginas);
  for (std::size_t i = 0; i < filhos.size(); ++i) {
    // Spread the children evenly over the pages.
    nivel[i * paginas / filhos.size()].entradas.push_back(filhos[i]);
  }
  const auto posicoes = arq_.AlocaPaginas(paginas);
  GravacaoEmSequencia gravacao(arq_);
  std::vector<EntradaPagina> ultimas;
  for (std::size_t i = 0; i < paginas; ++i) {
    Pagina& p = nivel[i];
    p.posicao = posicoes[i];
    p.atributos = paginas == 1 ? kAtributoRaiz : 0;
    p.esquerda = i > 0 ? posicoes[i - 1] : kNenhuma;
    p.direita = i + 1 < paginas ? posicoes[i + 1] : kNenhuma;
    CodificaPagina(p, formato_, gravacao.Pagina(p.posicao));
    ultimas.push_back({p.entradas.back().chave, p.entradas.back().recno, p.posicao});
  }
  gravacao.Descarrega();
  return ultimas;
}

void TagImpl::Reconstroi(ChavesReconstrucao chaves) {
  if (!motivo_.empty()) throw Erro(TipoErro::Recusa, "Índice somente para leitura: " + motivo_);
  if (chaves.TamanhoChave() != formato_.tamanho) {
    throw Erro(TipoErro::Uso, "Chaves de " + std::to_string(chaves.TamanhoChave()) +
                                  " bytes para a tag " + nome_ + " de " + arq_.Nome() +
                                  ", que guarda " + std::to_string(formato_.tamanho));
  }
  if (chaves.Descendente() != descendente_) {
    throw Erro(TipoErro::Uso, "Chaves em ordem " +
                                  std::string(chaves.Descendente() ? "descendente" : "ascendente") +
                                  " para a tag " + nome_ + " de " + arq_.Nome());
  }
  chaves.IniciaLeitura(Unica());

  ArquivoCdxImpl::Trava trava(arq_, true);
  Atualiza();
  std::vector<std::uint32_t> antigas;
  try {
    antigas = PaginasDaArvore();
  } catch (const Erro& e) {
    if (e.Tipo() != TipoErro::Corrupcao) throw;
    // Rebuilding is how a damaged tag is repaired: its old pages are left
    // unused rather than recycled on a guess.
  }
  // Bottom-up: every page is on disk before the page that points to it.
  std::vector<EntradaPagina> nivel = GravaFolhas(chaves);
  while (nivel.size() > 1) nivel = GravaInteriores(nivel);
  GravaRaiz(nivel[0].filho);
  cache_.clear();
  for (const std::uint32_t pos : antigas) arq_.LiberaPagina(pos);
  trava.Conclui();
}

}  // namespace kv::xbase::cdx
