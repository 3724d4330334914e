// kvdbf gera: the demo data generator from the command line.
//
//   kvdbf [--codepage 1252|850] gera DIR --tamanho small|large [--semente N]
//         [--vendedor N] [--banco-web NOME]
//   kvdbf [--codepage 1252|850] gera-davs DIR QUANTIDADE --vendedor N
//         [--tamanho small|large] [--semente N] [--rodada N]
//
// `gera` writes a head office's data directory, or with --vendedor the
// station of that sales rep; `gera-davs` adds pending DAVs to a sales-rep
// station, as its representative entering orders would.
#pragma once

#include <string>
#include <vector>

#include "core/codepage.h"

namespace kv::xbase {

// `args` starts with the command name. Exit status as kvdbf's: 0 done, 2 a
// wrong command line (the usage on stderr); errors throw.
int ExecutaGera(const std::vector<std::string>& args, CodePage cp);

}  // namespace kv::xbase
