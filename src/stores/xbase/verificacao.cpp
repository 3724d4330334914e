#include "stores/xbase/verificacao.h"

#include <algorithm>
#include <set>

#include "stores/xbase/cdx.h"
#include "stores/xbase/dbf.h"
#include "stores/xbase/interno/cdx_pagina.h"
#include "stores/xbase/interno/intencao.h"

namespace kv::xbase {
namespace {

// The expected entries of one key, as they come in the tag's order, and
// the seek that must find each of them through the tree. One seek per
// distinct key, its run of entries read once: a seek per record would walk
// a run of duplicates once for each record in it, which on a tag with few
// distinct keys grows with the square of the table.
class BuscasPorChave {
 public:
  explicit BuscasPorChave(TagCdx& tag) : tag_(tag) {}

  void Adiciona(std::string_view chave, std::uint32_t recno) {
    if (!recnos_.empty() && chave != chave_) Busca();
    if (recnos_.empty()) chave_.assign(chave);
    recnos_.push_back(recno);
  }
  // The first record a seek did not find; empty when all were.
  const std::string& Termina() {
    if (!recnos_.empty()) Busca();
    return falha_;
  }

 private:
  void Busca() {
    if (falha_.empty()) {
      achados_.clear();
      for (auto c = tag_.Posiciona(chave_); !c->Fim() && c->Atual().chave == chave_; c->Proximo())
        achados_.push_back(c->Atual().recno);
      std::sort(achados_.begin(), achados_.end());
      for (const std::uint32_t r : recnos_) {
        const bool achou = tag_.Unica() ? !achados_.empty()
                                        : std::binary_search(achados_.begin(), achados_.end(), r);
        if (!achou) {
          falha_ = "seek failed for record " + std::to_string(r);
          break;
        }
      }
    }
    recnos_.clear();
  }

  TagCdx& tag_;
  std::string chave_;
  std::vector<std::uint32_t> recnos_, achados_;
  std::string falha_;
};

// The tag's entries, walked in its order, against the records' keys sorted
// the same way (`esperadas`, read once): one pass over each, whatever the
// table's size.
std::string VerificaTag(TagCdx& tag, ChavesReconstrucao& esperadas, std::uint32_t registros,
                        std::size_t& chaves) {
  const auto tamanho = static_cast<std::size_t>(tag.TamanhoChave());
  const bool unica = tag.Unica();
  // Compares two keys (and record numbers) in the tag's order.
  auto compara = [&](std::string_view ka, std::uint32_t ra, std::string_view kb, std::uint32_t rb) {
    int c = ka.compare(kb);
    if (c == 0) c = ra < rb ? -1 : ra > rb ? 1 : 0;
    return tag.Descendente() ? -c : c;
  };
  auto chaveDe = [&](const std::uint8_t* e) {
    return std::string_view(reinterpret_cast<const char*>(e), tamanho);
  };
  auto recnoDe = [&](const std::uint8_t* e) { return cdx::LeU32BE(e + tamanho); };

  esperadas.IniciaLeitura(false);
  BuscasPorChave buscas(tag);
  const std::uint8_t* e = esperadas.Proxima();
  std::size_t distintas = 0;  // a unique tag's: distinct keys among the records
  auto avanca = [&] {
    buscas.Adiciona(chaveDe(e), recnoDe(e));
    e = esperadas.Proxima();
  };
  // A unique tag holds one entry per distinct key, held by one of the
  // records with that key: the records' entries of that key are passed
  // over at once, and whether one is the tag's is returned.
  auto passaChave = [&](std::string_view chave, std::uint32_t recno) {
    ++distintas;
    bool achou = false;
    const std::string k(chave);
    while (e != nullptr && chaveDe(e) == k) {
      achou = achou || recnoDe(e) == recno;
      avanca();
    }
    return achou;
  };

  std::string ordem, fora, diferenca;
  std::size_t n = 0;
  std::string chaveAnterior;
  std::uint32_t recnoAnterior = 0;
  for (auto c = tag.Posiciona(); !c->Fim(); c->Proximo()) {
    const EntradaVista v = c->Atual();
    ++n;
    if (n > 1 && ordem.empty() &&
        (compara(chaveAnterior, recnoAnterior, v.chave, v.recno) >= 0 ||
         (unica && chaveAnterior == v.chave))) {
      ordem = "order broken at entry " + std::to_string(n) + " (record " + std::to_string(v.recno) +
              ")";
    }
    chaveAnterior.assign(v.chave);
    recnoAnterior = v.recno;
    if (fora.empty() && (v.recno < 1 || v.recno > registros))
      fora = "entry for record " + std::to_string(v.recno) + " beyond the table";
    if (fora.empty() && v.chave.size() != tamanho) fora = "entry with a key of the wrong length";
    if (unica) {
      // Keys of records the tag lacks come first; they count as distinct.
      while (e != nullptr && compara(chaveDe(e), 0, v.chave, 0) < 0 && chaveDe(e) != v.chave)
        passaChave(chaveDe(e), 0);
      const bool achou = e != nullptr && chaveDe(e) == v.chave && passaChave(v.chave, v.recno);
      if (!achou && diferenca.empty())
        diferenca = "entry for record " + std::to_string(v.recno) + " does not match its key";
    } else if (diferenca.empty()) {
      if (e == nullptr || chaveDe(e) != v.chave || recnoDe(e) != v.recno) {
        diferenca = "record " + std::to_string(e != nullptr ? recnoDe(e) : v.recno) +
                    " missing or under a wrong key";
      } else {
        avanca();
      }
    }
  }
  while (e != nullptr) {
    if (unica) {
      passaChave(chaveDe(e), 0);
    } else {
      avanca();
    }
  }
  chaves = n;
  if (!ordem.empty()) return ordem;
  if (!fora.empty()) return fora;
  if (unica && distintas != n) {
    return "keys=" + std::to_string(n) + " but " + std::to_string(distintas) + " distinct keys";
  }
  if (!unica && n != esperadas.Quantidade()) {
    return "keys=" + std::to_string(n) + " but " + std::to_string(esperadas.Quantidade()) +
           " records belong";
  }
  if (!diferenca.empty()) return diferenca;
  return buscas.Termina();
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
  // Each tag's expected entries, sorted as they come (runs past a few
  // megabytes wait on disk): a table of millions of records is checked in
  // the same memory as a small one.
  std::vector<ChavesReconstrucao> esperadas;
  for (TagCdx* tag : tags) esperadas.emplace_back(tag->TamanhoChave(), tag->Descendente());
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
        esperadas[i].Adiciona(tags[i]->Chave().Avalia(reg), t.Recno());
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
    linha +=
        " keys=" + std::to_string(chaves) + " records=" + std::to_string(esperadas[i].Quantidade());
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
