// A tag's sibling links checked against its tree (TagCdx::ConfereIrmaos).
#include <string>
#include <vector>

#include "stores/xbase/interno/cdx_interno.h"

namespace kv::xbase::cdx {
namespace {

std::string NomePagina(std::uint32_t pos) {
  return pos == kNenhuma ? "none" : "page " + std::to_string(pos);
}

}  // namespace

// Returns an empty string when every page's left and right links match the order its parents give,
// and otherwise a description of the first mismatch. It throws only when the pages form a cycle.
std::string TagImpl::ConfereIrmaos() {
  ArquivoCdxImpl::Trava trava(arq_, false);
  Atualiza();
  // One level at a time, from the root down: the tree's order of a level is
  // its pages as their parents list them, parent after parent.
  std::vector<std::uint32_t> nivel{raiz_};
  for (std::size_t profundidade = 0;; ++profundidade) {
    if (profundidade > kProfundidadeMaxima) arq_.Corrompido("páginas em ciclo na tag " + nome_);
    std::vector<std::uint32_t> abaixo;
    bool folhas = false;
    for (std::size_t i = 0; i < nivel.size(); ++i) {
      const auto p = Le(nivel[i]);
      // The first page sets whether this level is leaves; every other page on the level must agree
      // with it.
      if (i == 0) folhas = p->Folha();
      const char* oque = folhas ? "leaf" : "interior page";
      if (p->Folha() != folhas) {
        return std::string("leaves and interior pages on one level (") + NomePagina(nivel[i]) + ")";
      }
      // The first page must have no left sibling and the last no right sibling. For a level {A, B,
      // C}, B must link left to A and right to C.
      const std::uint32_t antes = i > 0 ? nivel[i - 1] : kNenhuma;
      const std::uint32_t depois = i + 1 < nivel.size() ? nivel[i + 1] : kNenhuma;
      if (p->direita != depois) {
        return std::string(oque) + " chain broken at " + NomePagina(nivel[i]) +
               ": right sibling is " + NomePagina(p->direita) + ", the tree has " +
               NomePagina(depois) + " next";
      }
      if (p->esquerda != antes) {
        return std::string(oque) + " chain broken at " + NomePagina(nivel[i]) +
               ": left sibling is " + NomePagina(p->esquerda) + ", the tree has " +
               NomePagina(antes) + " before";
      }
      if (folhas) continue;
      if (p->entradas.empty()) return "empty interior " + NomePagina(nivel[i]);
      for (const auto& e : p->entradas) abaixo.push_back(e.filho);
      // A sound level names no more children than the file has pages, so more means a cycle
      // repeats pages.
      if (abaixo.size() > arq_.TotalPaginas()) arq_.Corrompido("páginas em ciclo na tag " + nome_);
    }
    // Leaves are the bottom level, so reaching them without a mismatch ends the check.
    if (folhas) return {};
    nivel = std::move(abaixo);
  }
}

}  // namespace kv::xbase::cdx
