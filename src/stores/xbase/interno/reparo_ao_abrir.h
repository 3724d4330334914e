// What opening a table puts right after a killed writer (intencao.h): the
// bulk operation it was doing finished, the header count raised to the
// records it wrote, and the index files it may have left half-changed
// rebuilt in one sorted pass each, every repair told in a line of its own.
// A reader that may not write refuses such a table instead. The table-file
// steps are in reparo.h; this is the index half and the order of the whole.
//
// Locks, in a shared table: the header lock for the whole repair keeps
// appends out; the file lock keeps other stations from editing while index
// files are rebuilt. The file lock never waits, so it is tried for a few
// seconds before the repair gives up with kv::Erro (Bloqueio). A dead
// writer's intent slot stays locked by the repair until it is resolved.
//
// REQUIRES: one thread at a time; what Alvo names outlives the repair.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "stores/xbase/ambiente.h"
#include "stores/xbase/cdx.h"
#include "stores/xbase/dbf.h"
#include "stores/xbase/interno/bloqueio.h"
#include "stores/xbase/interno/cache_blocos.h"
#include "stores/xbase/interno/indices_abertos.h"
#include "stores/xbase/interno/intencao.h"

namespace kv::xbase {

class ReparoAoAbrir {
 public:
  // The open table, as its object holds it.
  struct Alvo {
    const Ambiente& amb;
    const std::string& nome;
    const std::string& caminho;
    ArquivoTabela& arquivo;
    const PosicoesBloqueio& posicoes;
    const void* dono;     // the table object: the locks are its own
    dbf::Cabecalho& cab;  // its record count follows the repair
    IndicesAbertos& indices;
    CacheBlocos& blocos;
  };
  explicit ReparoAoAbrir(const Alvo& alvo);

  // Repairs what needs it (nothing, mostly). Whether the table file was
  // written: its last-update date then was too.
  bool Repara();
  // For readers: kv::Erro (Corrupcao), naming the fault, when the table is
  // one a repair would change (its records may be misaligned, or its
  // indexes miss keys). An append under way at another station is waited
  // for before the header is believed.
  void RecusaSePrecisaReparo();

 private:
  void ConcluiPendencias();
  void MarcaChavesAusentes(std::uint32_t n);
  void AcertaContagem();
  void ReconstroiIndices();
  void Resolve();
  void EsperaTravaArquivo();
  void ArquivoMudou();
  std::uint32_t RegistrosInteiros() const;
  void Registra(const std::string& linha) const;

  Alvo t_;
  // Declared in the order of their taking: they are let go of the other
  // way round.
  std::vector<Pendencia> pendencias_;
  std::optional<TravaCabecalho> travaCabecalho_;
  TravaArquivo travaArquivo_;
  std::vector<std::string> linhas_;
  std::vector<bool> refazer_;  // for each index file the table opened
  // Index files a dead writer named that the table did not open.
  std::vector<std::unique_ptr<ArquivoCdx>> outros_;
  bool mudou_ = false;
};

}  // namespace kv::xbase
