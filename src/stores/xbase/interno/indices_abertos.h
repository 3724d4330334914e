// The index files a table object opened, with their tags, and what the
// table asks of them as a set: a tag by name, which files a changed record
// touches, their names for the intent file (intencao.h).
//
// REQUIRES: one thread at a time.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "stores/xbase/cdx.h"

namespace kv::xbase {

// Names of files, tags and fields compare without regard to case.
bool MesmoNome(std::string_view a, std::string_view b);

struct IndicesAbertos {
  std::vector<std::unique_ptr<ArquivoCdx>> arquivos;
  std::vector<std::string> nomes;         // file names of `arquivos`
  std::vector<TagCdx*> tags;              // every tag of every file, file after file
  std::vector<std::size_t> arquivoDaTag;  // for each tag, its file in `arquivos`

  // `nome`: the file's name as the intent file records it.
  void Adiciona(std::unique_ptr<ArquivoCdx> arquivo, std::string nome);
  void Limpa();

  // The open tag named `tag`; null when there is none.
  TagCdx* Procura(std::string_view tag) const;
  // The open file named `nome`, as a position in `arquivos`; -1 when none.
  int ProcuraArquivo(std::string_view nome) const;
  // The names of the files marked in `quais` (one flag per file).
  std::vector<std::string> Nomes(const std::vector<bool>& quais) const;
  // One flag per file: whether some key of it differs between two versions
  // of a record.
  std::vector<bool> Afetados(const std::uint8_t* antes, const std::uint8_t* depois) const;
  // Flushes every file to disk.
  void Sincroniza();
};

}  // namespace kv::xbase
