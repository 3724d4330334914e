#include "stores/xbase/verificacao.h"

#include <algorithm>
#include <map>
#include <set>

#include "stores/xbase/cdx.h"
#include "stores/xbase/dbf.h"
#include "stores/xbase/interno/intencao.h"

namespace kv::xbase {
namespace {

bool Antes(const EntradaIndice& a, const EntradaIndice& b) {
  const int c = a.chave.compare(b.chave);
  return c != 0 ? c < 0 : a.recno < b.recno;
}

// The tag's entries against the records' keys.
std::string VerificaTag(TagCdx& tag, const std::vector<EntradaIndice>& esperadas,
                        std::uint32_t registros, std::size_t& chaves) {
  const auto entradas = tag.Entradas();
  chaves = entradas.size();
  for (std::size_t i = 0; i + 1 < entradas.size(); ++i) {
    const auto& a = tag.Descendente() ? entradas[i + 1] : entradas[i];
    const auto& b = tag.Descendente() ? entradas[i] : entradas[i + 1];
    if (!Antes(a, b) || (tag.Unica() && a.chave == b.chave)) {
      return "order broken at entry " + std::to_string(i + 2) + " (record " +
             std::to_string(entradas[i + 1].recno) + ")";
    }
  }
  for (const auto& e : entradas) {
    if (e.recno < 1 || e.recno > registros)
      return "entry for record " + std::to_string(e.recno) + " beyond the table";
    if (static_cast<int>(e.chave.size()) != tag.TamanhoChave())
      return "entry with a key of the wrong length";
  }
  auto previstas = esperadas;
  std::sort(previstas.begin(), previstas.end(), Antes);
  if (tag.Unica()) {
    // One entry per distinct key, held by one of the records with that key.
    std::map<std::string, std::vector<std::uint32_t>> porChave;
    for (const auto& e : esperadas) porChave[e.chave].push_back(e.recno);
    if (porChave.size() != entradas.size()) {
      return "keys=" + std::to_string(entradas.size()) + " but " + std::to_string(porChave.size()) +
             " distinct keys";
    }
    for (const auto& e : entradas) {
      auto it = porChave.find(e.chave);
      if (it == porChave.end() ||
          std::find(it->second.begin(), it->second.end(), e.recno) == it->second.end()) {
        return "entry for record " + std::to_string(e.recno) + " does not match its key";
      }
    }
  } else {
    auto ordenadas = entradas;
    std::sort(ordenadas.begin(), ordenadas.end(), Antes);
    if (ordenadas.size() != previstas.size()) {
      return "keys=" + std::to_string(ordenadas.size()) + " but " +
             std::to_string(previstas.size()) + " records belong";
    }
    for (std::size_t i = 0; i < ordenadas.size(); ++i) {
      if (ordenadas[i].chave != previstas[i].chave || ordenadas[i].recno != previstas[i].recno) {
        return "record " + std::to_string(previstas[i].recno) + " missing or under a wrong key";
      }
    }
  }
  // Every record through the tree, as a seek finds it. One seek per
  // distinct key, its run of entries read once: a seek per record would
  // walk a run of duplicates once for each record in it, which on a tag
  // with few distinct keys grows with the square of the table.
  std::vector<std::uint32_t> achados;
  for (std::size_t i = 0; i < previstas.size();) {
    const std::string& chave = previstas[i].chave;
    std::size_t fim = i;
    while (fim < previstas.size() && previstas[fim].chave == chave) ++fim;
    achados.clear();
    for (auto c = tag.Posiciona(chave); !c->Fim() && c->Atual().chave == chave; c->Proximo())
      achados.push_back(c->Atual().recno);
    std::sort(achados.begin(), achados.end());
    for (; i < fim; ++i) {
      const bool achou =
          tag.Unica() ? !achados.empty()
                      : std::binary_search(achados.begin(), achados.end(), previstas[i].recno);
      if (!achou) return "seek failed for record " + std::to_string(previstas[i].recno);
    }
  }
  return {};
}

// Record problems listed one by one per table; the rest are counted.
constexpr std::size_t kMaximoApontados = 20;

std::string Maiusculas(std::string s) {
  for (auto& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return s;
}

bool NomeXbase(const std::string& nome) {
  auto letra = [](char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_'; };
  if (nome.empty() || !letra(nome[0])) return false;
  return std::all_of(nome.begin(), nome.end(),
                     [&](char c) { return letra(c) || (c >= '0' && c <= '9'); });
}

std::string Visivel(const std::string& s) {
  std::string r;
  for (char c : s)
    r += (static_cast<unsigned char>(c) < ' ' || static_cast<unsigned char>(c) >= 0x7F) ? '?' : c;
  return r;
}

// The field names of the header: xBase names (a letter or '_', then
// letters, digits and '_'), each once; a second field of the same name is
// out of reach of every program that reads fields by name.
std::vector<std::string> ProblemasNomes(const Estrutura& e) {
  std::vector<std::string> r;
  std::set<std::string> vistos;
  for (std::size_t i = 0; i < e.campos.size(); ++i) {
    const std::string& nome = e.campos[i].nome;
    if (!NomeXbase(nome))
      r.push_back("field " + std::to_string(i + 1) + " has the invalid name '" + Visivel(nome) +
                  "'");
    if (!vistos.insert(Maiusculas(nome)).second)
      r.push_back("field name " + Visivel(nome) + " appears twice");
  }
  return r;
}

}  // namespace

ResultadoVerificacao VerificaTabela(Tabela& t) {
  ResultadoVerificacao r;
  const std::string nome = t.Nome();
  const auto info = t.Informacoes();
  const std::uint64_t corpo =
      info.tamanhoArquivo > info.tamanhoCabecalho ? info.tamanhoArquivo - info.tamanhoCabecalho : 0;
  const std::uint64_t registros = corpo / info.tamanhoRegistro;
  const std::uint64_t sobra = corpo % info.tamanhoRegistro;
  std::vector<std::string> problemas;
  if (registros != info.registrosCabecalho) {
    problemas.push_back("header says " + std::to_string(info.registrosCabecalho) +
                        " records, file holds " + std::to_string(registros));
  } else if (sobra > 1) {
    problemas.push_back("file ends in a partial record");
  }
  if (!info.problemaTamanhoCabecalho.empty()) problemas.push_back(info.problemaTamanhoCabecalho);
  for (auto& p : ProblemasNomes(t.Estrutura())) problemas.push_back(std::move(p));
  std::string problema;
  for (const auto& p : problemas) problema += (problema.empty() ? "" : "; ") + p;
  const std::string fatos = "records=" + std::to_string(info.registrosCabecalho) +
                            " fields=" + std::to_string(t.Estrutura().campos.size()) +
                            " reclen=" + std::to_string(info.tamanhoRegistro) +
                            " size=" + std::to_string(info.tamanhoArquivo);
  r.ok = problema.empty();
  r.linhas.push_back((r.ok ? "OK " : "FAIL ") + nome + " dbf " + fatos +
                     (r.ok ? "" : ": " + problema));
  for (const Intencao& i : IntencoesVistas(info.caminho)) {
    std::string indices;
    for (const auto& x : i.indices) indices += (indices.empty() ? "" : ",") + x;
    r.ok = false;
    r.linhas.push_back("FAIL " + nome + " intent left by " + i.processo + " (" + i.operacao +
                       " started " + i.inicio +
                       "): " + (indices.empty() ? "every index" : indices) + " to rebuild");
  }

  const auto tags = t.Tags();
  std::vector<std::vector<EntradaIndice>> esperadas(tags.size());
  std::size_t invalidos = 0;
  auto aponta = [&](std::uint32_t recno, const std::string& oque) {
    r.ok = false;
    if (++invalidos <= kMaximoApontados)
      r.linhas.push_back("FAIL " + nome + " record " + std::to_string(recno) + " " + oque);
  };
  const auto& campos = t.Estrutura().campos;
  t.DefineOrdem("");
  for (t.Primeiro(); !t.Fim(); t.Proximo()) {
    const std::uint8_t* reg = t.RegistroBruto().data();
    if (reg[0] != ' ' && reg[0] != '*')
      aponta(t.Recno(),
             "does not start with a delete flag: the records do not lie where the header says");
    for (std::size_t c = 0; c < campos.size(); ++c) {
      const std::string p = t.ProblemaConteudo(static_cast<int>(c));
      if (!p.empty()) aponta(t.Recno(), "field " + campos[c].nome + ": " + p);
    }
    for (std::size_t i = 0; i < tags.size(); ++i) {
      if (tags[i]->MotivoSomenteLeitura().empty() && tags[i]->Pertence(reg)) {
        esperadas[i].push_back({tags[i]->Chave().Avalia(reg), t.Recno()});
      }
    }
  }
  if (invalidos > kMaximoApontados) {
    r.linhas.push_back("FAIL " + nome + ": " + std::to_string(invalidos - kMaximoApontados) +
                       " more invalid records or values not listed");
  }
  const auto total = static_cast<std::uint32_t>(registros);
  for (std::size_t i = 0; i < tags.size(); ++i) {
    TagCdx& tag = *tags[i];
    std::string linha = nome + " " + tag.Nome() + " expr=" + tag.Expressao();
    std::size_t chaves = 0;
    std::string falha;
    try {
      const auto leitura = tag.MantemLeitura();
      falha = tag.ConfereIrmaos();
      if (falha.empty() && tag.MotivoSomenteLeitura().empty())
        falha = VerificaTag(tag, esperadas[i], total, chaves);
    } catch (const std::exception& e) {
      falha = e.what();
    }
    if (!tag.MotivoSomenteLeitura().empty()) {
      // What could not be checked is not vouched for.
      r.ok = false;
      r.linhas.push_back("FAIL " + linha + " not checked: " + tag.MotivoSomenteLeitura() +
                         (falha.empty() ? "" : "; " + falha));
      continue;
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
