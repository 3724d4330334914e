/*
 * Rebuilds tags from gathered keys, grouped by index file so that each file's tags are done in
 * turn on one thread. ReconstroiDoArquivo fills every tag's keys in a single pass over the records
 * and then hands them to ReconstroiPorArquivo, which runs the first file's group on the calling
 * thread and the other groups with std::async.
 */
#include "stores/xbase/interno/reconstroi_por_arquivo.h"

#include <future>
#include <map>
#include <utility>

namespace kv::xbase {

void ReconstroiPorArquivo(const std::vector<TagCdx*>& tags, std::vector<ChavesReconstrucao> chaves,
                          const std::vector<std::size_t>& arquivoDaTag) {
  std::map<std::size_t, std::vector<std::size_t>> porArquivo;
  for (std::size_t i = 0; i < tags.size(); ++i) porArquivo[arquivoDaTag[i]].push_back(i);
  auto reconstroi = [&](const std::vector<std::size_t>& quais) {
    for (const std::size_t i : quais) tags[i]->Reconstroi(std::move(chaves[i]));
  };
  std::vector<std::future<void>> outros;
  // Starts at the second group, or at end() when the map is empty; the first group is left for
  // this thread.
  for (auto it = std::next(porArquivo.begin(), porArquivo.empty() ? 0 : 1); it != porArquivo.end();
       ++it) {
    outros.push_back(std::async(std::launch::async, reconstroi, std::cref(it->second)));
  }
  std::exception_ptr erro;
  try {
    if (!porArquivo.empty()) reconstroi(porArquivo.begin()->second);
  } catch (...) {
    erro = std::current_exception();
  }
  // Every future is waited on before anything is thrown, since the tasks reach `tags`, `chaves`
  // and `porArquivo` by reference; the calling thread's error wins, then the others in file order.
  for (auto& o : outros) {
    try {
      o.get();
    } catch (...) {
      if (!erro) erro = std::current_exception();
    }
  }
  if (erro) std::rethrow_exception(erro);
}

void ReconstroiDoArquivo(const CacheBlocos& blocos, std::uint32_t registros,
                         const std::vector<TagCdx*>& tags,
                         const std::vector<std::size_t>& arquivoDaTag) {
  std::vector<ChavesReconstrucao> chaves;
  std::vector<const ExpressaoChave*> expressoes;
  for (TagCdx* tag : tags) {
    chaves.emplace_back(tag->TamanhoChave(), tag->Descendente());
    chaves.back().Reserva(registros);
    expressoes.push_back(&tag->Chave());
  }
  blocos.Percorre(registros, [&](std::uint32_t n, const std::uint8_t* r) {
    for (std::size_t i = 0; i < tags.size(); ++i) {
      if (tags[i]->Pertence(r)) chaves[i].Adiciona(expressoes[i]->Avalia(r), n);
    }
  });
  ReconstroiPorArquivo(tags, std::move(chaves), arquivoDaTag);
}

}  // namespace kv::xbase
