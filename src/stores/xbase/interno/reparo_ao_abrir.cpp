/*
 * Runs the open-time repair in a fixed order. ConcluiPendencias redoes the zaps and packs of
 * abandoned intents and marks their index files; MarcaChavesAusentes marks opened files missing
 * keys of records past the header count. AcertaContagem fixes the count, ReconstroiIndices
 * rebuilds every tag of the marked files, and Resolve clears the intents and logs the lines
 * gathered on the way. Repara holds the header lock throughout and waits for the file lock only
 * when intents or marked files call for it. RecusaSePrecisaReparo checks header, count and intents
 * for readers and throws instead.
 */
#include "stores/xbase/interno/reparo_ao_abrir.h"

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <thread>

#include "core/erro.h"
#include "stores/xbase/interno/reconstroi_por_arquivo.h"
#include "stores/xbase/interno/reparo.h"

namespace kv::xbase {
namespace {

// A repair in a shared table waits this long for other stations to post
// their edits (its file lock) before it gives up.
constexpr auto kEsperaReparo = std::chrono::seconds(10);

}  // namespace

ReparoAoAbrir::ReparoAoAbrir(const Alvo& alvo)
    : t_(alvo),
      travaArquivo_(alvo.arquivo, alvo.posicoes.inicioArquivo, alvo.posicoes.tamanhoArquivo) {}

bool ReparoAoAbrir::Repara() {
  pendencias_ = IntencoesAbandonadas(t_.caminho);
  Arquivo& dados = t_.arquivo.Dados();
  // With nothing to redo and a count that agrees with the file, a scoped header lock covers just
  // the removal of empty intent slots.
  if (pendencias_.empty() && !reparo::ContagemDivergente(dados, t_.cab)) {
    if (std::filesystem::exists(CaminhoIntencoes(t_.caminho))) {
      TravaCabecalho cabecalho(t_.arquivo, t_.posicoes.cabecalho, t_.dono);
      RemoveIntencoesVazias(t_.caminho);
    }
    return false;
  }
  // Held until this object is destroyed, so appends stay out for the rest of the repair.
  travaCabecalho_.emplace(t_.arquivo, t_.posicoes.cabecalho, t_.dono);
  if (!pendencias_.empty()) EsperaTravaArquivo();
  refazer_.assign(t_.indices.arquivos.size(), false);
  ConcluiPendencias();
  // Whole records after the header count: the indexes must hold them too.
  // Looked at before the count changes, so that a repair that cannot get
  // its locks leaves the next open the same clue.
  for (std::uint32_t n = reparo::ContagemNoCabecalho(dados) + 1, inteiros = RegistrosInteiros();
       n <= inteiros; ++n) {
    MarcaChavesAusentes(n);
  }
  if (std::find(refazer_.begin(), refazer_.end(), true) != refazer_.end()) EsperaTravaArquivo();
  AcertaContagem();
  // Re-read from disk, since the steps above may have rewritten the count; ReconstroiIndices reads
  // up to it.
  t_.cab.registros = reparo::ContagemNoCabecalho(dados);
  ReconstroiIndices();
  dados.Sincroniza();
  Resolve();
  return mudou_;
}

// Finishes the dead writers' zaps and packs, and marks the index files
// their intents name.
void ReparoAoAbrir::ConcluiPendencias() {
  const auto pasta = std::filesystem::path(t_.caminho).parent_path();
  for (const auto& p : pendencias_) {
    const Intencao& i = p.Dados();
    const std::string quem =
        " (processo " + i.processo + ", " + i.operacao + " iniciada em " + i.inicio + ")";
    if (i.operacao == "zap") {
      reparo::EsvaziaTabela(t_.arquivo.Dados(), t_.cab, t_.amb.Hoje());
      linhas_.push_back("Tabela " + t_.nome + ": zap interrompido concluído" + quem);
    }
    // A pack is redone only from a copy still on disk; Resolve removes the copy before it clears
    // the intent, so a later repair of the same intent skips this step.
    if (i.operacao == "pack" && !i.copia.empty() && std::filesystem::exists(pasta / i.copia)) {
      reparo::AplicaCopiaPack(t_.arquivo.Dados(), t_.cab, pasta / i.copia, t_.amb.Hoje());
      linhas_.push_back("Tabela " + t_.nome + ": pack interrompido concluído" + quem);
    }
    // An intent that names no index file marks every opened one.
    if (i.indices.empty()) std::fill(refazer_.begin(), refazer_.end(), true);
    for (const auto& arquivo : i.indices) {
      if (const int aberto = t_.indices.ProcuraArquivo(arquivo); aberto >= 0) {
        refazer_[static_cast<std::size_t>(aberto)] = true;
        continue;
      }
      const auto c = LocalizaArquivo(pasta, arquivo, ".cdx");
      // Files the table did not open are opened here so that their tags are rebuilt too; a name
      // LocalizaArquivo does not find is skipped.
      if (!c.empty()) outros_.push_back(ArquivoCdx::Abre(c, t_.cab.estrutura, t_.arquivo.Modo()));
    }
    linhas_.push_back("Tabela " + t_.nome + ": gravação interrompida encontrada" + quem);
  }
  // The table file may have been rewritten, so the block cache is told before records are read
  // through it.
  if (!pendencias_.empty()) ArquivoMudou();
}

// Marks every open index file on which record `n` is missing.
void ReparoAoAbrir::MarcaChavesAusentes(std::uint32_t n) {
  const IndicesAbertos& ind = t_.indices;
  std::vector<std::uint8_t> r(t_.cab.tamanhoRegistro);
  t_.blocos.LeRegistro(n, r.data());
  for (std::size_t i = 0; i < ind.tags.size(); ++i) {
    TagCdx* tag = ind.tags[i];
    // Files already marked need no lookup, and read-only tags are not checked here.
    if (refazer_[ind.arquivoDaTag[i]] || !tag->MotivoSomenteLeitura().empty() ||
        !tag->Pertence(r.data()))
      continue;
    const std::string chave = tag->Chave().Avalia(r.data());
    bool achou = false;
    for (auto c = tag->Posiciona(chave); !achou && !c->Fim() && c->Atual().chave == chave;
         c->Proximo()) {
      // Walks the entries equal to the key; on a unique tag any such entry counts, otherwise one
      // must point at record n.
      achou = tag->Unica() || c->Atual().recno == n;
    }
    if (!achou) refazer_[ind.arquivoDaTag[i]] = true;
  }
}

void ReparoAoAbrir::AcertaContagem() {
  const auto ajuste = reparo::AcertaContagem(t_.arquivo.Dados(), t_.cab, t_.amb.Hoje());
  if (!ajuste) return;
  ArquivoMudou();
  if (ajuste->bytesCortados > 0) {
    linhas_.push_back("Tabela " + t_.nome + ": registro incompleto no fim do arquivo removido (" +
                      std::to_string(ajuste->bytesCortados) + " bytes)");
  }
  if (ajuste->depois != ajuste->antes) {
    linhas_.push_back("Tabela " + t_.nome + ": contagem do cabeçalho corrigida de " +
                      std::to_string(ajuste->antes) + " para " + std::to_string(ajuste->depois) +
                      " registros");
  }
}

// Every tag of the marked files, and of the files the table did not open,
// written again from the records.
void ReparoAoAbrir::ReconstroiIndices() {
  std::vector<ArquivoCdx*> arquivos;
  for (std::size_t i = 0; i < t_.indices.arquivos.size(); ++i) {
    if (refazer_[i]) arquivos.push_back(t_.indices.arquivos[i].get());
  }
  for (auto& o : outros_) arquivos.push_back(o.get());
  std::vector<TagCdx*> alvos;
  std::vector<std::size_t> arquivoDoAlvo;
  for (std::size_t k = 0; k < arquivos.size(); ++k) {
    ArquivoCdx* a = arquivos[k];
    for (TagCdx* t : a->Tags()) {
      // A read-only tag stops the repair before any index is rewritten.
      if (!t->MotivoSomenteLeitura().empty()) {
        throw Erro(TipoErro::Recusa, "A tabela " + t_.nome + " precisa de reparo e o índice " +
                                         a->Caminho().filename().string() +
                                         " não pode ser refeito: " + t->MotivoSomenteLeitura());
      }
      alvos.push_back(t);
      arquivoDoAlvo.push_back(k);
    }
  }
  if (alvos.empty()) return;
  for (ArquivoCdx* a : arquivos) a->DescartaListaLivre();
  // Capped at the whole records, since a count left above them (records missing) would read past
  // the file's end.
  ReconstroiDoArquivo(t_.blocos, std::min(t_.cab.registros, RegistrosInteiros()), alvos,
                      arquivoDoAlvo);
  t_.indices.Sincroniza();
  for (ArquivoCdx* a : arquivos) {
    a->Sincroniza();
    linhas_.push_back("Tabela " + t_.nome + ": índice " + a->Caminho().filename().string() +
                      " reconstruído");
  }
}

// The dead writers' slots emptied, their pack copies removed, and the
// repairs told.
void ReparoAoAbrir::Resolve() {
  const auto pasta = std::filesystem::path(t_.caminho).parent_path();
  for (auto& p : pendencias_) {
    if (!p.Dados().copia.empty()) {
      std::error_code ec;
      // Removal errors are ignored; the copy goes before the slot is resolved, so a crash in
      // between leaves an intent whose pack is not applied again.
      std::filesystem::remove(pasta / p.Dados().copia, ec);
    }
    p.Resolve();
  }
  pendencias_.clear();
  RemoveIntencoesVazias(t_.caminho);
  // Lines are logged only here, after every step succeeded; a repair that throws logs none.
  for (const auto& l : linhas_) Registra(l);
}

void ReparoAoAbrir::EsperaTravaArquivo() {
  const auto limite = std::chrono::steady_clock::now() + kEsperaReparo;
  // Tried every 50 ms for up to 10 seconds, as the lock never waits by itself.
  while (!travaArquivo_.Tenta()) {
    if (std::chrono::steady_clock::now() > limite) {
      throw Erro(TipoErro::Bloqueio,
                 "A tabela " + t_.nome +
                     " precisa de reparo após uma gravação interrompida e outro usuário "
                     "está com registros bloqueados; tente novamente");
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
}

void ReparoAoAbrir::ArquivoMudou() {
  t_.blocos.ArquivoMudou();
  mudou_ = true;
}

std::uint32_t ReparoAoAbrir::RegistrosInteiros() const {
  return t_.cab.RegistrosInteiros(t_.arquivo.Dados().Tamanho());
}

void ReparoAoAbrir::Registra(const std::string& linha) const {
  if (t_.amb.registraReparo) {
    t_.amb.registraReparo(linha);
  } else {
    RegistroExcecoes::Escreve("Reparo", "Tabela::Abre " + t_.nome, linha, "");
  }
}

void ReparoAoAbrir::RecusaSePrecisaReparo() {
  Arquivo& dados = t_.arquivo.Dados();
  std::string falta = t_.cab.ProblemaTamanhoCabecalho();
  if (falta.empty()) {
    falta = reparo::DivergenciaContagem(dados, t_.cab);
    // In a shared table another station may be midway through an append, so the check is made
    // again once the header lock is free.
    if (!falta.empty() && t_.arquivo.Modo() != Compartilhamento::Exclusivo) {
      t_.arquivo.EsperaCabecalhoLivre(t_.posicoes.cabecalho);
      falta = reparo::DivergenciaContagem(dados, t_.cab);
    }
  }
  if (falta.empty()) {
    // Intents are looked at only when header and count agree, so a header or count fault is the
    // one named when both apply.
    const auto mortas = IntencoesVistas(t_.caminho);
    if (!mortas.empty()) {
      falta = "gravação interrompida do processo " + mortas.front().processo + " (" +
              mortas.front().operacao + " iniciada em " + mortas.front().inicio + ")";
    }
  }
  if (!falta.empty()) {
    throw Erro(TipoErro::Corrupcao,
               "A tabela " + t_.caminho + " precisa de reparo antes de ser lida: " + falta);
  }
}

}  // namespace kv::xbase
