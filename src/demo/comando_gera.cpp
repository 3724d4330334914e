/*
 * Parses the gera and gera-davs command lines into generator options and runs the matching
 * generator. Any malformed line becomes the local UsoErradoGera exception. ExecutaGera alone turns
 * that into the usage text and exit status 2, while every other error propagates.
 */
#include "demo/comando_gera.h"

#include <iostream>
#include <optional>
#include <stdexcept>

#include "demo/gerador_erp.h"

namespace kv::xbase {
namespace {

constexpr const char* kUsoGera =
    "uso: kvdbf [--codepage 1252|850] gera PASTA --tamanho small|large [--semente N] [--vendedor "
    "N]\n"
    "                                   [--banco-web NOME]\n"
    "     kvdbf [--codepage 1252|850] gera-davs PASTA QUANTIDADE --vendedor N [--tamanho "
    "small|large]\n"
    "                                   [--semente N] [--rodada N]\n";

struct UsoErradoGera {};

// Accepts only an unsigned number that fills the text. stoull's invalid_argument and out_of_range
// both derive from logic_error and become a usage error, as does trailing text like "12x".
std::uint64_t Numero(const std::string& s) {
  try {
    std::size_t fim = 0;
    const unsigned long long v = std::stoull(s, &fim);
    if (fim != s.size()) throw UsoErradoGera{};
    return v;
  } catch (const std::logic_error&) {
    throw UsoErradoGera{};
  }
}

struct Linha {
  std::vector<std::string> posicionais;
  OpcoesGerador opcoes;
  bool temTamanho = false;
  std::uint64_t rodada = 0;
};

// args[0] is the command name and is skipped. Each "--" option takes the next argument as its
// value, so an option last on the line is a usage error. Everything else is positional.
Linha Le(const std::vector<std::string>& args, CodePage cp) {
  Linha l;
  l.opcoes.codePage = cp;
  for (std::size_t i = 1; i < args.size(); ++i) {
    const std::string& a = args[i];
    if (a.rfind("--", 0) != 0) {
      l.posicionais.push_back(a);
      continue;
    }
    if (i + 1 >= args.size()) throw UsoErradoGera{};
    const std::string& v = args[++i];
    if (a == "--tamanho") {
      l.opcoes.tamanho = TamanhoDeNome(v);
      l.temTamanho = true;
    } else if (a == "--semente") {
      l.opcoes.semente = Numero(v);
    } else if (a == "--vendedor") {
      l.opcoes.vendedor = static_cast<int>(Numero(v));
    } else if (a == "--banco-web") {
      l.opcoes.bancoWeb = v;
    } else if (a == "--rodada") {
      l.rodada = Numero(v);
    } else {
      throw UsoErradoGera{};
    }
  }
  return l;
}

int Gera(const std::vector<std::string>& args, CodePage cp) {
  const Linha l = Le(args, cp);
  if (args[0] == "gera") {
    // gera needs exactly the directory and an explicit --tamanho. Any other command is treated as
    // gera-davs, which takes the directory and the count.
    if (l.posicionais.size() != 1 || !l.temTamanho) throw UsoErradoGera{};
    GeraPastaErp(l.posicionais[0], l.opcoes);
    return 0;
  }
  if (l.posicionais.size() != 2) throw UsoErradoGera{};
  for (const auto& dav : AcrescentaDAVs(l.posicionais[0], l.opcoes,
                                        static_cast<int>(Numero(l.posicionais[1])), l.rodada)) {
    std::cout << dav << '\n';
  }
  return 0;
}

}  // namespace

int ExecutaGera(const std::vector<std::string>& args, CodePage cp) {
  try {
    return Gera(args, cp);
  } catch (const UsoErradoGera&) {
    std::cerr << kUsoGera;
    return 2;
  }
}

}  // namespace kv::xbase
