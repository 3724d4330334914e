// The road of the fixture's pending orders for kill series: a sales-rep
// station and a head office (DAV mode, or a tyre company in collection
// mode with its shop-floor database), each a copy of the ERP fixtures, on a
// web database, driven through the real kvsinc; runs that can be killed at
// a random moment or at a random passage through the points where the
// stores part ways; and the checks that no order was lost or duplicated.
//
// Checks answer failure lines (empty: every invariant holds):
//   ConfereEstacao: each DAV pending at the start is either still pending
//     or on the web exactly once (a committed batch of the station, with all
//     its items); one marked "S" is on the web; with `depois` (after a run
//     that completed) every one with items is marked and on the web once.
//   ConfereEmpresa: every order on the web is a DAV of the head office once
//     (LOTE_WEB + REF_PVE) with the station's values and items, or, in
//     collection mode, one shop-floor entry with one tyre per item; no batch
//     that carries orders is left pending; no collection record left.
//
// REQUIRES: POSIX (the runs are killed with SIGKILL); a private MariaDB.
#pragma once

#include <chrono>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "apoio/bancos_teste.h"
#include "apoio/pasta_temporaria.h"

namespace kv::teste {

enum class RotinaEstrada { Exportacao, ImportacaoDAVs, ImportacaoColetas };

// How a run is killed: SIGKILL `apos` after it starts writing, or by the
// run itself at a named point (KV_MORRE_EM=ponto:N); neither: not killed.
struct MorteRotina {
  std::optional<std::chrono::milliseconds> apos;
  std::string ponto;
  std::string Texto() const;
};

// The longest writing window seen per run, over which kills at a random
// moment spread (kept across rounds).
using JanelasObservadas = std::map<RotinaEstrada, std::chrono::milliseconds>;

class EstradaPedidos {
 public:
  struct Programas {
    std::filesystem::path kvsinc, kvdbf;
  };
  // Prepares the two stations (fresh copies of the fixtures) on `web`,
  // whose batches it empties; `coletas`: the head office imports in
  // collection mode, into a fresh shop-floor database.
  EstradaPedidos(Programas programas, BancoWebTeste& web, bool coletas);
  ~EstradaPedidos();

  RotinaEstrada Importacao() const;
  const std::filesystem::path& Vendedor() const { return vendedor_.Caminho(); }
  const std::filesystem::path& Empresa() const { return empresa_.Caminho(); }

  // Half of the draws a random moment, half a random passage through a
  // named point (a passage beyond the last one lets the run finish).
  MorteRotina Sorteia(std::mt19937_64& rng, RotinaEstrada rotina,
                      const JanelasObservadas& janelas) const;
  // One run, killed as `morte` says; true when it died. `janelas` learns
  // from the runs that are not killed.
  bool Executa(RotinaEstrada rotina, const MorteRotina& morte, JanelasObservadas& janelas,
               std::string& saida);
  // The command line of one run (for a child that runs it itself).
  std::vector<std::string> Comando(RotinaEstrada rotina) const;
  // The export once more, then the import until no batch is pending.
  void Completa(JanelasObservadas& janelas, std::string& saida);

  std::vector<std::string> ConfereEstacao(bool depois) const;
  std::vector<std::string> ConfereEmpresa() const;
  // `kvdbf check` of a data folder.
  std::vector<std::string> Verifica(const std::filesystem::path& pasta) const;

 private:
  Programas programas_;
  BancoWebTeste& web_;
  PastaTemporaria vendedor_, empresa_, config_;
  std::unique_ptr<BancoChaoFabricaTeste> chao_;
  std::set<std::string> pendentes_;      // station DAVs not yet sent at the start
  std::set<std::string> davsDaEmpresa_;  // head office DAVs at the start
};

// The tables the program provisions on its first connection, and the
// representative of the fixture's station, on a new web database.
void PreparaWebEstrada(BancoWebTeste& web);

}  // namespace kv::teste
