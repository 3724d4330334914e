// Internal classes of the CDX engine, shared by its source files:
//   cdx_arquivo.cpp  the file: index lock, change counter, page allocation,
//                    tag directory, creating a file;
//   cdx_tag.cpp      a tag: header, key expression, page cache, ordered walks;
//   cdx_arvore.cpp   a tag's B-tree maintenance: insert, remove, rebuild.
// Page and header layouts are described in cdx_pagina.h.
//
// Order of entries: (key, record number) ascending, memcmp on the encoded
// keys; a descending tag holds the exact reverse of that order.
//
// REQUIRES: one thread at a time per file.
#pragma once

#include <algorithm>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "core/erro.h"
#include "stores/xbase/cdx.h"
#include "stores/xbase/interno/cdx_pagina.h"

namespace kv::xbase::cdx {

// One byte far beyond any real index size: FoxPro's index lock.
constexpr std::uint64_t kByteBloqueio = 0x7FFFFFFE;
// A B-tree of 512-byte pages holding at least two keys each needs far fewer
// levels than this for any file below 4 GiB; deeper means a page cycle.
constexpr std::size_t kProfundidadeMaxima = 32;
constexpr std::size_t kMaximoPaginasCache = 4096;
// Pages read in one call when a page is not cached (see TagImpl::Le).
constexpr std::size_t kPaginasAdiante = 32;
constexpr std::uint32_t kPosicaoDiretorio = 0;

class TagImpl;

class ArquivoCdxImpl final : public ArquivoCdx {
 public:
  ArquivoCdxImpl(Arquivo arquivo, const Estrutura& estrutura);

  const std::filesystem::path& Caminho() const override { return arquivo_.Caminho(); }
  std::vector<TagCdx*> Tags() override;
  TagCdx* Tag(std::string_view nome) override;
  void Sincroniza() override { arquivo_.Sincroniza(); }
  void DescartaListaLivre() override;

  std::string Nome() const { return arquivo_.Caminho().string(); }
  [[noreturn]] void Corrompido(const std::string& oque) const {
    throw Erro(TipoErro::Corrupcao, "Índice " + Nome() + " corrompido: " + oque);
  }
  void ValidaPagina(std::uint32_t pos, std::uint32_t tamanho = kTamanhoPagina) const {
    if (pos % kTamanhoPagina != 0 || pos + static_cast<std::uint64_t>(tamanho) > tamanhoArquivo_) {
      Corrompido("referência à posição " + std::to_string(pos) + " fora do arquivo");
    }
  }
  void Le(std::uint32_t pos, std::uint8_t* destino, std::size_t n) const {
    arquivo_.LeTudo(pos, destino, n);
  }
  // Reads up to n bytes; returns how many there were.
  std::size_t LeAte(std::uint32_t pos, std::uint8_t* destino, std::size_t n) const {
    return arquivo_.Le(pos, destino, n);
  }
  void Escreve(std::uint32_t pos, const std::uint8_t* origem, std::size_t n) {
    arquivo_.Escreve(pos, origem, n);
    ++versao_;
    tamanhoArquivo_ = std::max<std::uint64_t>(tamanhoArquivo_, pos + static_cast<std::uint64_t>(n));
    alterado_ = true;
  }
  std::uint32_t AlocaPagina();
  // `quantidade` pages, in ascending order: the free list's first, then new
  // ones at the end of the file (which follow each other).
  std::vector<std::uint32_t> AlocaPaginas(std::size_t quantidade);
  void LiberaPagina(std::uint32_t pos) { liberadas_.push_back(pos); }
  // Pages the file holds: no walk of a sound tree visits more leaves.
  std::uint64_t TotalPaginas() const { return tamanhoArquivo_ / kTamanhoPagina; }
  // Changes whenever pages cached before may be stale.
  std::uint64_t Geracao() const { return geracao_; }
  // Changes whenever the index changes, by us or by others (cursors keep
  // its address).
  const std::uint64_t& Versao() const { return versao_; }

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
    bool externa_ = false;
    bool concluida_ = false;
  };

 private:
  void VerificaCarimbo();
  void PublicaAlteracao();
  void NovaGeracao() {
    ++geracao_;
    ++versao_;
  }

  Arquivo arquivo_;
  std::vector<std::unique_ptr<TagImpl>> tags_;
  std::uint64_t tamanhoArquivo_ = 0;
  std::uint32_t livres_ = 0;
  std::uint32_t contador_ = 0;
  std::uint64_t geracao_ = 0;
  std::uint64_t versao_ = 0;
  int nivelTrava_ = 0;
  bool travaEscrita_ = false;
  bool alterado_ = false;
  std::vector<std::uint32_t> liberadas_;
};

struct Passo {
  std::uint32_t pagina = 0;
  std::size_t indice = 0;
};

class TagImpl final : public TagCdx {
 public:
  // `estrutura` null: the tag directory (keys are tag names).
  TagImpl(ArquivoCdxImpl& arquivo, std::string nome, std::uint32_t cabecalho,
          const Estrutura* estrutura);

  const std::string& Nome() const override { return nome_; }
  const std::string& Expressao() const override { return expressao_; }
  const std::string& Filtro() const override { return filtro_; }
  bool Unica() const override { return (opcoes_ & kOpcaoUnica) != 0; }
  bool Descendente() const override { return descendente_; }
  int TamanhoChave() const override { return formato_.tamanho; }
  const FormatoChave& Formato() const { return formato_; }
  std::string MotivoSomenteLeitura() const override { return motivo_; }
  const ExpressaoChave& Chave() const override;
  bool Pertence(const std::uint8_t* registro) const override;

  void Insere(std::string_view chave, std::uint32_t recno) override;
  bool Remove(std::string_view chave, std::uint32_t recno) override;
  std::optional<std::uint32_t> Busca(std::string_view chave) override;
  std::vector<EntradaIndice> Entradas() override;
  void Reconstroi(ChavesReconstrucao chaves) override;
  using TagCdx::Reconstroi;
  std::unique_ptr<Cursor> Posiciona(std::string_view chave) override;
  std::string ConfereIrmaos() override;
  std::unique_ptr<LeituraContinua> MantemLeitura() override;

  // Compares an entry with (chave, recno) in this tag's order.
  int Compara(const EntradaPagina& e, std::string_view chave, std::uint32_t recno) const;
  // Compares the first chave.size() bytes of an entry's key with chave, in
  // this tag's order.
  int ComparaPrefixo(const EntradaPagina& e, std::string_view chave) const;

  // Under a lock: drops cached pages and re-reads the header when the file
  // changed.
  void Atualiza();
  std::shared_ptr<const Pagina> Le(std::uint32_t pos);
  // Reads `quantidade` pages that follow each other from `pos`, as they are
  // on disk (not through the cache).
  void LePaginas(std::uint32_t pos, std::size_t quantidade, std::uint8_t* destino);
  // Descends to the leaf holding the first entry for which `antes` is false,
  // recording the interior steps.
  template <typename Antes>
  std::uint32_t Desce(std::vector<Passo>& caminho, const Antes& antes);
  // Moves the path to the next leaf, which lies `profundidade` interior
  // steps below the root (all leaves do), without reading the leaf; false
  // at the end of the tag.
  bool ProximaFolha(std::vector<Passo>& caminho, std::size_t profundidade, std::uint32_t& folha);
  ArquivoCdxImpl& Indice() { return arq_; }

 private:
  void LeCabecalho();
  // Decodes a page read from `pos` and keeps it in the cache.
  std::shared_ptr<const Pagina> Guarda(std::uint32_t pos, const std::uint8_t* bytes);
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
  // Writes the leaves of a rebuild from its sorted keys; returns each
  // leaf's last entry with the leaf as its child.
  std::vector<EntradaPagina> GravaFolhas(ChavesReconstrucao& chaves);
  // Writes one interior level over `filhos`; returns its pages' last entries.
  std::vector<EntradaPagina> GravaInteriores(const std::vector<EntradaPagina>& filhos);

  ArquivoCdxImpl& arq_;
  std::string nome_;
  std::uint32_t cabecalho_;
  bool diretorio_;
  std::uint32_t raiz_ = 0;
  std::uint8_t opcoes_ = 0;
  bool descendente_ = false;
  FormatoChave formato_;
  std::string expressao_, filtro_, ordenacao_;
  std::optional<ExpressaoChave> chave_, condicao_;
  std::string motivo_;
  std::unordered_map<std::uint32_t, std::shared_ptr<const Pagina>> cache_;
  std::uint64_t geracaoVista_ = 0;
  // The pages that followed the last page read from disk, as bytes, while
  // the index stays as it was then (versaoAdiante_).
  std::vector<std::uint8_t> adiante_;
  std::uint32_t inicioAdiante_ = 0;
  std::uint64_t versaoAdiante_ = 0;
};

template <typename Antes>
std::uint32_t TagImpl::Desce(std::vector<Passo>& caminho, const Antes& antes) {
  caminho.clear();
  std::uint32_t pos = raiz_;
  for (;;) {
    const auto p = Le(pos);
    if (p->Folha()) return pos;
    if (p->entradas.empty())
      arq_.Corrompido("página interior vazia na posição " + std::to_string(pos));
    if (caminho.size() >= kProfundidadeMaxima) arq_.Corrompido("páginas em ciclo na tag " + nome_);
    const auto& es = p->entradas;
    const auto it =
        std::find_if(es.begin(), es.end(), [&](const EntradaPagina& e) { return !antes(e); });
    const std::size_t i =
        it == es.end() ? es.size() - 1 : static_cast<std::size_t>(it - es.begin());
    caminho.push_back({pos, i});
    pos = es[i].filho;
  }
}

}  // namespace kv::xbase::cdx
