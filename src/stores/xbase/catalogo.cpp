/*
 * Looks up a table name in a fixed list of the ERP's tables and their index files. Procura
 * normalizes the name (upper case, with a trailing ".DBF" removed) and compares it exactly with
 * each entry. Both public queries go through Procura, so an unknown name is simply not catalogued
 * and has no indexes.
 */
#include "stores/xbase/catalogo.h"

#include <array>
#include <cctype>
#include <initializer_list>

namespace kv::xbase {
namespace {

struct Entrada {
  std::string_view tabela;
  std::initializer_list<std::string_view> indices;
};

// Orders and their items, clients, sales reps, prices, documents, key
// counters, settings, the staging tables, maps, then the catalogue tables.
const std::array<Entrada, 22> kCatalogo = {{
    {"SIPVENDA", {"SICODPVE.CDX", "SIDATPVE.CDX", "SIMAPVE.CDX"}},
    {"SIITPVEN", {"SICDIPVE.CDX", "SIC2IPVE.CDX"}},
    {"CLIENTES", {"INDCODCL.CDX", "INDNOMCL.CDX", "INDCGCCL.CDX", "INDFATCL.CDX", "INDCPFCL.CDX"}},
    {"VENDEDOR", {"SICODVEN.CDX", "SINOMVEN.CDX"}},
    {"SICADTP", {"SICDCTP.CDX"}},
    {"SIESTTP", {"SICONTP.CDX", "SICODTP.CDX", "SIITMTP.CDX"}},
    {"SIRBDOC", {"SIRBDOC.CDX", "SINOMDOC.CDX"}},
    {"SICHAVES", {}},
    {"DADOSSIS", {}},
    {"SIPEDW", {}},
    {"SIIPEDW", {}},
    {"SIMAPA", {"SICODMAP.CDX"}},
    {"SIESTEST", {"SICODEST.CDX", "SIUFEST.CDX"}},
    {"SIESTUNI", {"SICODUNI.CDX"}},
    {"SIGRUPO", {"SICODGRU.CDX", "SIDESGRU.CDX"}},
    {"ITEM", {"CODITEM.CDX", "SIDESCIT.CDX", "SIORIGIT.CDX"}},
    {"SIGRUEMP", {"SICDGEmp.CDX"}},
    {"SIESTCPG", {"SICODCPG.CDX", "SIDESCPG.CDX"}},
    {"SIFICMOD", {"SICDFMOD.CDX"}},
    {"SIFICDES", {"SICDFDES.CDX"}},
    {"SIFICMED", {"SICDFMED.CDX"}},
    {"SIFICPRO", {"SICFCPRO.CDX"}},
}};

const Entrada* Procura(std::string_view tabela) {
  std::string nome;
  // Uppercased byte by byte through unsigned char, since toupper on a negative char is undefined.
  for (char c : tabela) nome += static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  // Strips ".DBF" only when something precedes it: "sipvenda.dbf" becomes "SIPVENDA", while ".dbf"
  // alone stays and finds nothing.
  if (nome.size() > 4 && nome.compare(nome.size() - 4, 4, ".DBF") == 0)
    nome.resize(nome.size() - 4);
  for (const auto& e : kCatalogo) {
    if (e.tabela == nome) return &e;
  }
  return nullptr;
}

}  // namespace

bool TabelaCatalogada(std::string_view tabela) { return Procura(tabela) != nullptr; }

std::vector<std::string> IndicesCatalogados(std::string_view tabela) {
  std::vector<std::string> r;
  if (const Entrada* e = Procura(tabela)) {
    // Names are copied as listed, mixed case included ("SICDGEmp.CDX").
    for (auto i : e->indices) r.emplace_back(i);
  }
  return r;
}

}  // namespace kv::xbase
