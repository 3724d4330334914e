// Checks a CDX tag's tree straight from the file's bytes, as another engine
// would walk it: every interior entry is the last (key, record) of its child,
// each level's sibling chain is complete and in order, all leaves sit at one
// depth, only the root carries the root attribute, and the keys are in the
// tag's order. Returns the entries in order.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <vector>

#include "stores/xbase/cdx.h"
#include "stores/xbase/interno/cdx_pagina.h"

namespace kv::xbase::teste {

struct ArvoreCdx {
  std::vector<EntradaIndice> entradas;
  int niveis = 0;
  std::size_t paginas = 0;
};

inline ArvoreCdx ValidaArvore(const std::filesystem::path& caminho, std::uint32_t cabecalho,
                              char enchimento, bool descendente = false) {
  using namespace cdx;
  std::ifstream f(caminho, std::ios::binary);
  const std::vector<std::uint8_t> b{std::istreambuf_iterator<char>(f),
                                    std::istreambuf_iterator<char>()};
  const FormatoChave formato{LeU16(&b.at(cabecalho + kCabTamanhoChave)), enchimento};
  auto le = [&](std::uint32_t pos) {
    EXPECT_EQ(pos % kTamanhoPagina, 0u);
    EXPECT_LE(pos + kTamanhoPagina, b.size());
    return DecodificaPagina(&b.at(pos), pos, formato, caminho.string());
  };
  ArvoreCdx r;
  std::vector<std::uint32_t> nivel{LeU32(&b.at(cabecalho + kCabRaiz))};
  // Expected (key, record) of each page's last entry, from its parent.
  std::map<std::uint32_t, EntradaPagina> ultimaEsperada;
  for (bool raiz = true;; raiz = false) {
    ++r.niveis;
    std::vector<std::uint32_t> abaixo;
    bool folhas = false;
    for (std::size_t i = 0; i < nivel.size(); ++i) {
      const Pagina p = le(nivel[i]);
      ++r.paginas;
      EXPECT_EQ(p.Raiz(), raiz) << "página " << p.posicao;
      if (i == 0) folhas = p.Folha();
      EXPECT_EQ(p.Folha(), folhas) << "folhas em profundidades diferentes, página " << p.posicao;
      EXPECT_EQ(p.esquerda, i == 0 ? kNenhuma : nivel[i - 1]) << "página " << p.posicao;
      EXPECT_EQ(p.direita, i + 1 == nivel.size() ? kNenhuma : nivel[i + 1])
          << "página " << p.posicao;
      if (!raiz) {
        EXPECT_FALSE(p.entradas.empty()) << "página vazia " << p.posicao;
      }
      if (auto u = ultimaEsperada.find(p.posicao);
          u != ultimaEsperada.end() && !p.entradas.empty()) {
        EXPECT_EQ(p.entradas.back().chave, u->second.chave) << "chave do pai, página " << p.posicao;
        EXPECT_EQ(p.entradas.back().recno, u->second.recno)
            << "registro do pai, página " << p.posicao;
      }
      for (const auto& e : p.entradas) {
        if (p.Folha()) {
          r.entradas.push_back({e.chave, e.recno});
        } else {
          abaixo.push_back(e.filho);
          ultimaEsperada[e.filho] = e;
        }
      }
    }
    if (folhas) break;
    nivel = std::move(abaixo);
    if (r.niveis > 32) {
      ADD_FAILURE() << "árvore profunda demais";
      break;
    }
  }
  for (std::size_t i = 1; i < r.entradas.size(); ++i) {
    const auto& a = r.entradas[i - 1];
    const auto& c = r.entradas[i];
    int cmp = std::memcmp(a.chave.data(), c.chave.data(), a.chave.size());
    if (cmp == 0) cmp = a.recno < c.recno ? -1 : (a.recno > c.recno ? 1 : 0);
    if (descendente) cmp = -cmp;
    EXPECT_LT(cmp, 0) << "fora de ordem na posição " << i;
  }
  return r;
}

}  // namespace kv::xbase::teste
