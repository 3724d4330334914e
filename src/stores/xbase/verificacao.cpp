#include "stores/xbase/verificacao.h"

#include <algorithm>
#include <map>

#include "stores/xbase/cdx.h"
#include "stores/xbase/dbf.h"
#include "stores/xbase/intencao.h"

namespace kv::xbase {
namespace {

bool Antes(const EntradaIndice& a, const EntradaIndice& b) {
  const int c = a.chave.compare(b.chave);
  return c != 0 ? c < 0 : a.recno < b.recno;
}

// The tag's entries against the records' keys.
std::string VerificaTag(TagCdx& tag, const std::vector<EntradaIndice>& esperadas, std::uint32_t registros,
                        std::size_t& chaves) {
  const auto entradas = tag.Entradas();
  chaves = entradas.size();
  for (std::size_t i = 0; i + 1 < entradas.size(); ++i) {
    const auto& a = tag.Descendente() ? entradas[i + 1] : entradas[i];
    const auto& b = tag.Descendente() ? entradas[i] : entradas[i + 1];
    if (!Antes(a, b) || (tag.Unica() && a.chave == b.chave)) {
      return "order broken at entry " + std::to_string(i + 2) + " (record " + std::to_string(entradas[i + 1].recno) + ")";
    }
  }
  for (const auto& e : entradas) {
    if (e.recno < 1 || e.recno > registros) return "entry for record " + std::to_string(e.recno) + " beyond the table";
    if (static_cast<int>(e.chave.size()) != tag.TamanhoChave()) return "entry with a key of the wrong length";
  }
  if (tag.Unica()) {
    // One entry per distinct key, held by one of the records with that key.
    std::map<std::string, std::vector<std::uint32_t>> porChave;
    for (const auto& e : esperadas) porChave[e.chave].push_back(e.recno);
    if (porChave.size() != entradas.size()) {
      return "keys=" + std::to_string(entradas.size()) + " but " + std::to_string(porChave.size()) + " distinct keys";
    }
    for (const auto& e : entradas) {
      auto it = porChave.find(e.chave);
      if (it == porChave.end() || std::find(it->second.begin(), it->second.end(), e.recno) == it->second.end()) {
        return "entry for record " + std::to_string(e.recno) + " does not match its key";
      }
    }
  } else {
    auto ordenadas = entradas;
    std::sort(ordenadas.begin(), ordenadas.end(), Antes);
    auto previstas = esperadas;
    std::sort(previstas.begin(), previstas.end(), Antes);
    if (ordenadas.size() != previstas.size()) {
      return "keys=" + std::to_string(ordenadas.size()) + " but " + std::to_string(previstas.size()) + " records belong";
    }
    for (std::size_t i = 0; i < ordenadas.size(); ++i) {
      if (ordenadas[i].chave != previstas[i].chave || ordenadas[i].recno != previstas[i].recno) {
        return "record " + std::to_string(previstas[i].recno) + " missing or under a wrong key";
      }
    }
  }
  // Every record through the tree, as a seek finds it.
  for (const auto& e : esperadas) {
    bool achou = false;
    for (auto c = tag.Posiciona(e.chave); !c->Fim() && c->Atual().chave == e.chave; c->Proximo()) {
      if (c->Atual().recno == e.recno || tag.Unica()) {
        achou = true;
        break;
      }
    }
    if (!achou) return "seek failed for record " + std::to_string(e.recno);
  }
  return {};
}

}  // namespace

ResultadoVerificacao VerificaTabela(Tabela& t) {
  ResultadoVerificacao r;
  const std::string nome = t.Nome();
  const auto info = t.Informacoes();
  const std::uint64_t corpo = info.tamanhoArquivo > info.tamanhoCabecalho ? info.tamanhoArquivo - info.tamanhoCabecalho : 0;
  const std::uint64_t registros = corpo / info.tamanhoRegistro;
  const std::uint64_t sobra = corpo % info.tamanhoRegistro;
  std::string problema;
  if (registros != info.registrosCabecalho) {
    problema = "header says " + std::to_string(info.registrosCabecalho) + " records, file holds " +
               std::to_string(registros);
  } else if (sobra > 1) {
    problema = "file ends in a partial record";
  }
  const std::string fatos = "records=" + std::to_string(info.registrosCabecalho) + " fields=" +
                            std::to_string(t.Estrutura().campos.size()) + " reclen=" +
                            std::to_string(info.tamanhoRegistro) + " size=" + std::to_string(info.tamanhoArquivo);
  r.ok = problema.empty();
  r.linhas.push_back((r.ok ? "OK " : "FAIL ") + nome + " dbf " + fatos + (r.ok ? "" : ": " + problema));
  for (const auto& p : IntencoesAbandonadas(info.caminho)) {
    const Intencao& i = p.Dados();
    std::string indices;
    for (const auto& x : i.indices) indices += (indices.empty() ? "" : ",") + x;
    r.ok = false;
    r.linhas.push_back("FAIL " + nome + " intent left by " + i.processo + " (" + i.operacao + " started " + i.inicio +
                       "): " + (indices.empty() ? "every index" : indices) + " to rebuild");
  }

  const auto tags = t.Tags();
  std::vector<std::vector<EntradaIndice>> esperadas(tags.size());
  t.DefineOrdem("");
  for (t.Primeiro(); !t.Fim(); t.Proximo()) {
    const std::uint8_t* reg = t.RegistroBruto().data();
    for (std::size_t i = 0; i < tags.size(); ++i) {
      if (tags[i]->MotivoSomenteLeitura().empty() && tags[i]->Pertence(reg)) {
        esperadas[i].push_back({tags[i]->Chave().Avalia(reg), t.Recno()});
      }
    }
  }
  const auto total = static_cast<std::uint32_t>(registros);
  for (std::size_t i = 0; i < tags.size(); ++i) {
    TagCdx& tag = *tags[i];
    std::string linha = nome + " " + tag.Nome() + " expr=" + tag.Expressao();
    if (!tag.MotivoSomenteLeitura().empty()) {
      r.linhas.push_back("OK " + linha + " not checked: " + tag.MotivoSomenteLeitura());
      continue;
    }
    std::size_t chaves = 0;
    std::string falha;
    try {
      falha = VerificaTag(tag, esperadas[i], total, chaves);
    } catch (const std::exception& e) {
      falha = e.what();
    }
    linha += " keys=" + std::to_string(chaves) + " records=" + std::to_string(esperadas[i].size());
    if (falha.empty()) {
      r.linhas.push_back("OK " + linha + " seek=ok");
    } else {
      r.ok = false;
      r.linhas.push_back("FAIL " + linha + ": " + falha);
    }
  }
  return r;
}

}  // namespace kv::xbase
