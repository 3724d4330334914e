// Demo data: a complete ERP data directory with made-up but plausible
// Brazilian data (accented names in the station's code page, codes in their
// fixed-width forms, some deleted records), reproducible from a seed: the
// same options give the same bytes.
//
// The reference data (clients, sales reps, products, prices, payment terms,
// catalogue tables) depends only on the seed and the size, so a head office
// and its sales-rep stations generated with one seed agree on every code.
// A sales-rep station (`vendedor` > 0) holds its own rep only, its clients,
// and pending DAVs with items; a head office holds every rep and client and
// DAVs it imported in earlier batches.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "core/codepage.h"

namespace kv::xbase {

enum class TamanhoDados { Pequeno, Grande };

// "small" / "large"; throws kv::Erro (Uso) for any other name.
TamanhoDados TamanhoDeNome(const std::string& nome);

struct OpcoesGerador {
  TamanhoDados tamanho = TamanhoDados::Pequeno;
  std::uint64_t semente = 1;
  int vendedor = 0;  // 0: head office; N: the station of sales rep N
  CodePage codePage = CodePage::Cp1252;
  std::string bancoWeb = "kvgest_web";  // DADOSSIS.BDWEB_PED
};

// Writes every table of the catalogue with its index files into `pasta`
// (created when missing; tables already there are replaced).
void GeraPastaErp(const std::filesystem::path& pasta, const OpcoesGerador& o);

// Appends `quantidade` pending DAVs with items to the sales-rep station in
// `pasta` (numbered after its highest DAV, for its rep's clients, with its
// live products), as a representative entering orders would; `rodada`
// varies the values between calls. Returns the new DAV numbers.
std::vector<std::string> AcrescentaDAVs(const std::filesystem::path& pasta, const OpcoesGerador& o,
                                        int quantidade, std::uint64_t rodada);

}  // namespace kv::xbase
