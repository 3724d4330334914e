/*
 * Holds the index files a table opened in parallel vectors: a file and its name share one
 * position, and every tag sits in one flat list beside the position of its file. Lookups by name
 * ignore case and return the first match. Afetados sets one flag per file, and Nomes turns those
 * flags into names.
 */
#include "stores/xbase/interno/indices_abertos.h"

#include <algorithm>
#include <cctype>
#include <utility>

namespace kv::xbase {

bool MesmoNome(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::toupper(static_cast<unsigned char>(x)) ==
                  std::toupper(static_cast<unsigned char>(y));
         });
}

void IndicesAbertos::Adiciona(std::unique_ptr<ArquivoCdx> arquivo, std::string nome) {
  arquivos.push_back(std::move(arquivo));
  nomes.push_back(std::move(nome));
  // The file is pushed first, so size minus one is its position: a second file with three tags
  // adds three entries of 1.
  for (TagCdx* t : arquivos.back()->Tags()) {
    tags.push_back(t);
    arquivoDaTag.push_back(arquivos.size() - 1);
  }
}

void IndicesAbertos::Limpa() {
  // The tag pointers are cleared before the files that own them are destroyed.
  tags.clear();
  arquivoDaTag.clear();
  nomes.clear();
  arquivos.clear();
}

TagCdx* IndicesAbertos::Procura(std::string_view tag) const {
  for (TagCdx* t : tags) {
    if (MesmoNome(t->Nome(), tag)) return t;
  }
  return nullptr;
}

int IndicesAbertos::ProcuraArquivo(std::string_view nome) const {
  const auto i = std::find_if(nomes.begin(), nomes.end(),
                              [&](const std::string& n) { return MesmoNome(n, nome); });
  return i == nomes.end() ? -1 : static_cast<int>(i - nomes.begin());
}

std::vector<std::string> IndicesAbertos::Nomes(const std::vector<bool>& quais) const {
  std::vector<std::string> r;
  for (std::size_t i = 0; i < arquivos.size(); ++i) {
    if (quais[i]) r.push_back(nomes[i]);
  }
  return r;
}

std::vector<bool> IndicesAbertos::Afetados(const std::uint8_t* antes,
                                           const std::uint8_t* depois) const {
  std::vector<bool> r(arquivos.size(), false);
  for (std::size_t i = 0; i < tags.size(); ++i) {
    const TagCdx* tag = tags[i];
    const bool estava = tag->Pertence(antes), esta = tag->Pertence(depois);
    // A record entering or leaving a tag's filter marks the file, one staying in marks it only
    // when its key changes, and one staying out never marks it.
    if (estava != esta || (esta && tag->Chave().Avalia(antes) != tag->Chave().Avalia(depois))) {
      r[arquivoDaTag[i]] = true;
    }
  }
  return r;
}

void IndicesAbertos::Sincroniza() {
  for (auto& a : arquivos) a->Sincroniza();
}

}  // namespace kv::xbase
