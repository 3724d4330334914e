// A rebuild's entries, sorted a run at a time, some runs kept in memory and
// some written to a temporary file, come back in the order one sort of
// them all gives: ascending or descending, every entry or the first of
// each key.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

#include "core/erro.h"
#include "core/texto.h"
#include "stores/xbase/cdx.h"
#include "stores/xbase/interno/cdx_pagina.h"

namespace kv::xbase {
namespace {

enum class Chaves { Embaralhadas, PoucasDistintas, Crescentes };

struct Caso {
  const char* nome;
  int tamanho;
  std::uint32_t entradas;
  ChavesReconstrucao::Limites limites;
  bool descendente;
  bool unica;
  Chaves chaves;
};

std::string Chave(const Caso& caso, std::mt19937& rng, std::uint32_t recno) {
  const auto tamanho = static_cast<std::size_t>(caso.tamanho);
  switch (caso.chaves) {
    case Chaves::Crescentes: {
      const std::string s = StrZero(recno, caso.tamanho + 10, 0);
      return s.substr(s.size() - tamanho);
    }
    case Chaves::PoucasDistintas: {
      // Equal keys decided by the record number; long keys differ only
      // past their sixteenth byte.
      std::string c(tamanho, ' ');
      c.back() = static_cast<char>('A' + rng() % 5);
      c.front() = static_cast<char>('a' + rng() % 3);
      return c;
    }
    case Chaves::Embaralhadas:
      break;
  }
  std::string c(tamanho, '\0');
  for (auto& b : c) b = static_cast<char>(rng() % 4 == 0 ? 0xFF : rng() % 3);
  return c;
}

// What a tag of that kind holds, in its order, from one sort of them all.
std::vector<std::string> Esperado(std::vector<std::string> entradas, const Caso& caso) {
  std::sort(entradas.begin(), entradas.end());
  if (caso.unica) {
    const auto tamanho = static_cast<std::size_t>(caso.tamanho);
    std::vector<std::string> primeiras;
    for (const auto& e : entradas) {
      if (primeiras.empty() || primeiras.back().compare(0, tamanho, e, 0, tamanho) != 0)
        primeiras.push_back(e);
    }
    entradas = std::move(primeiras);
  }
  if (caso.descendente) std::reverse(entradas.begin(), entradas.end());
  return entradas;
}

TEST(ChavesReconstrucao, DevolveAOrdemDeUmaSoOrdenacao) {
  using L = ChavesReconstrucao::Limites;
  const L emMemoria{};                     // one run: the common rebuild
  const L trechosEmMemoria{700, 1 << 30};  // merged runs, all in memory
  const L emDisco{700, 5000};              // most runs go to the temporary file
  const L tudoEmDisco{1, 0};               // every entry a run of its own on disk
  const Caso casos[] = {
      {"curtas", 6, 5000, emMemoria, false, false, Chaves::Embaralhadas},
      {"de um byte", 1, 3000, emDisco, false, false, Chaves::Embaralhadas},
      {"doze bytes", 12, 5000, trechosEmMemoria, false, false, Chaves::Embaralhadas},
      {"longas", 40, 5000, emDisco, false, false, Chaves::Embaralhadas},
      {"em sequência", 8, 5000, emDisco, false, false, Chaves::Crescentes},
      {"descendente", 13, 5000, emDisco, true, false, Chaves::PoucasDistintas},
      {"descendente em memória", 5, 4000, emMemoria, true, false, Chaves::Embaralhadas},
      {"única", 16, 5000, emDisco, false, true, Chaves::PoucasDistintas},
      {"única descendente", 16, 5000, emDisco, true, true, Chaves::PoucasDistintas},
      {"única descendente em memória", 6, 3000, emMemoria, true, true, Chaves::PoucasDistintas},
      {"cada uma no disco", 20, 300, tudoEmDisco, true, true, Chaves::PoucasDistintas},
      {"nenhuma", 5, 0, emDisco, false, true, Chaves::Embaralhadas},
  };
  for (const auto& caso : casos) {
    SCOPED_TRACE(caso.nome);
    std::mt19937 rng(static_cast<unsigned>(caso.tamanho));
    ChavesReconstrucao chaves(caso.tamanho, caso.descendente, caso.limites);
    std::vector<std::string> entradas;
    for (std::uint32_t recno = 1; recno <= caso.entradas; ++recno) {
      const std::string chave = Chave(caso, rng, recno);
      chaves.Adiciona(chave, recno);
      std::uint8_t numero[4];
      cdx::GravaU32BE(numero, recno);
      entradas.push_back(chave + std::string(reinterpret_cast<const char*>(numero), 4));
    }
    ASSERT_EQ(chaves.Quantidade(), caso.entradas);
    const auto esperado = Esperado(std::move(entradas), caso);
    chaves.IniciaLeitura(caso.unica);
    std::size_t i = 0;
    while (const std::uint8_t* e = chaves.Proxima()) {
      ASSERT_LT(i, esperado.size());
      ASSERT_EQ(std::string(reinterpret_cast<const char*>(e), chaves.Passo()), esperado[i])
          << "posição " << i;
      ++i;
    }
    EXPECT_EQ(i, esperado.size());
    EXPECT_EQ(chaves.Proxima(), nullptr);
  }
}

TEST(ChavesReconstrucao, NaoAceitaChavesDepoisDeComecarALeitura) {
  ChavesReconstrucao chaves(3, false, {2, 0});
  for (std::uint32_t r = 1; r <= 5; ++r) chaves.Adiciona("abc", r);
  chaves.IniciaLeitura(false);
  try {
    chaves.Adiciona("abd", 6);
    FAIL() << "aceitou uma chave durante a leitura";
  } catch (const Erro& e) {
    EXPECT_EQ(e.Tipo(), TipoErro::Uso);
  }
  EXPECT_THROW(chaves.Adiciona("ab", 7), Erro);  // nor one of the wrong length
}

}  // namespace
}  // namespace kv::xbase
