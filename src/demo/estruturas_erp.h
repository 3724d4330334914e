// The layouts of the ERP tables this program uses: fields as the ERP
// defines them and the one-tag index files it keeps for each table, so that
// a data directory can be created from nothing (the demo data generator).
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "core/codepage.h"
#include "core/valor.h"
#include "stores/xbase/estrutura.h"

namespace kv::xbase {

struct IndiceErp {
  std::string arquivo;    // "SICODPVE.CDX"; the tag is the name without ".CDX"
  std::string expressao;  // "DTOS(DATA_PVE)+CODIGO_PVE"
};

struct TabelaErp {
  std::string nome;  // "SIPVENDA"; the file is nome + ".dbf"
  std::vector<Campo> campos;
  std::vector<IndiceErp> indices;
  bool cdxEstrutural = false;  // the table's header marks a structural index
};

// Every table of the catalogue, in the catalogue's order.
const std::vector<TabelaErp>& TabelasErp();
const TabelaErp& TabelaErpDeNome(const std::string& nome);

// Creates the empty table (header dated `hoje`) and its empty index files in
// `pasta`, replacing any that exist.
void CriaTabelaErp(const std::filesystem::path& pasta, const TabelaErp& t, CodePage cp,
                   const Data& hoje);

}  // namespace kv::xbase
