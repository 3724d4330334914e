// The ERP's tables and the index files the ERP keeps for each (one tag per
// file, file = tag + ".CDX"): the one place that lists them. A table object
// opens these with its table unless it was given its own list.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace kv::xbase {

// Whether `tabela` (with or without ".dbf", any case) is one of the ERP's
// catalogued tables.
bool TabelaCatalogada(std::string_view tabela);

// The index files of `tabela` ("SICODPVE.CDX", ...), spelled as the ERP
// spells them; empty for tables without indexes and for unknown tables.
std::vector<std::string> IndicesCatalogados(std::string_view tabela);

}  // namespace kv::xbase
