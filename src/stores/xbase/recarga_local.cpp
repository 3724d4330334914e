#include "stores/xbase/recarga_local.h"

#include <algorithm>
#include <system_error>

#include "core/erro.h"
#include "core/ponto_de_interrupcao.h"
#include "stores/xbase/catalogo.h"
#include "stores/xbase/interno/arquivo.h"
#include "stores/xbase/interno/copia_vazia.h"
#include "stores/xbase/interno/intencao.h"

namespace kv::salesrep {
namespace {

namespace fs = std::filesystem;

fs::path Localiza(const fs::path& pasta, const std::string& nome, const std::string& extensao) {
  fs::path p = xbase::LocalizaArquivo(pasta, nome, extensao);
  if (p.empty()) {
    throw Erro(TipoErro::NaoEncontrado,
               "O arquivo " + nome + " não foi encontrado em " + pasta.string());
  }
  return p;
}

}  // namespace

RecargaLocal::RecargaLocal(xbase::Tabela& original, const xbase::Ambiente& ambiente)
    : original_(original), ambienteCopia_(ambiente) {
  const std::string nome = original_.Nome();
  const fs::path pasta = ambiente.diretorio;
  if (original_.Aberta() && !original_.Exclusiva()) {
    throw Erro(TipoErro::Uso,
               "A tabela " + nome + " precisa estar aberta com exclusividade para ser recarregada");
  }
#ifdef _WIN32
  // Windows lets no other handle read a file held exclusively, this
  // process's own included: the copies below are taken with the table
  // released for that moment. Nothing has changed yet, so a program that
  // takes the table meanwhile only makes the reopening fail, cleanly.
  original_.Fecha();
#else
  if (!original_.Aberta()) original_.AbreExclusivo();
#endif

  // The index files the table object opens: the catalogue's, and the CDX of
  // the table's own name when the DBF has one.
  std::vector<std::string> indices = xbase::IndicesCatalogados(nome);
  for (const auto& indice : indices) arquivos_.push_back(Localiza(pasta, indice, ".cdx"));
  const fs::path estrutural = xbase::LocalizaArquivo(pasta, nome, ".cdx");
  if (!estrutural.empty() &&
      std::find(arquivos_.begin(), arquivos_.end(), estrutural) == arquivos_.end()) {
    arquivos_.push_back(estrutural);
  }
  arquivos_.push_back(Localiza(pasta, nome, ".dbf"));  // last: it carries the swap

  pasta_ = pasta / ("~recarga_" + nome);
  try {
    std::error_code ec;
    fs::remove_all(pasta_, ec);  // left over by an interrupted refill
    fs::create_directory(pasta_);
    // The records are not copied: every one is rewritten. The index files
    // are, so that the copy keeps their tags exactly; the zap below empties
    // them.
    for (const auto& a : arquivos_) {
      copias_.push_back(pasta_ / a.filename());
      if (&a == &arquivos_.back()) {
        xbase::CopiaDbfSemRegistros(a, copias_.back());
      } else {
        fs::copy_file(a, copias_.back(), fs::copy_options::overwrite_existing);
      }
    }
#ifdef _WIN32
    original_.AbreExclusivo();
#endif
    ambienteCopia_.diretorio = pasta_;
    nova_ = std::make_unique<xbase::Tabela>(ambienteCopia_);
    nova_->DefineNome(nome);
    nova_->DefineIndices(indices);
    nova_->AbreExclusivo();
    nova_->Zap();
    nova_->IniciaCargaEmMassa();
  } catch (const fs::filesystem_error& e) {
    Descarta();
    throw Erro(TipoErro::Io,
               "Não foi possível preparar a cópia da tabela " + nome + ": " + e.what());
  } catch (...) {
    Descarta();
    throw;
  }
}

RecargaLocal::~RecargaLocal() {
  if (!concluida_) Descarta();
}

void RecargaLocal::Conclui() {
  try {
    nova_->TerminaCargaEmMassa();
    nova_->Fecha();
    nova_.reset();
  } catch (...) {
    Descarta();
    throw;
  }
  // The table is still held exclusively: nobody has it open while its files
  // are replaced. Index files go first and the DBF last, so a program that
  // opens the table right after finds the new files complete.
#ifdef _WIN32
  // Windows cannot replace a file that is open: release it first.
  original_.Fecha();
#endif
  // A kill between the renames would pair new index files with the old
  // records: announced, the next opener rebuilds the indexes from whichever
  // records are in place. No header lock guards the slot: the table is held
  // exclusively (on Windows released just above, for the renames).
  xbase::Anuncio anuncio(arquivos_.back(), [](bool) {});
  std::vector<std::string> indices;
  for (size_t k = 0; k + 1 < arquivos_.size(); ++k)
    indices.push_back(arquivos_[k].filename().string());
  anuncio.Anuncia("reindexa", indices);
  SubstituiArquivos();  // when it fails, the slot is left for the next opener
  anuncio.Conclui([] {});
  concluida_ = true;
  original_.Fecha();
  std::error_code ec;
  fs::remove_all(pasta_, ec);
}

bool RecargaLocal::ConcluiSemFalhas(std::int64_t falhas, Interacao& interacao) {
  if (falhas == 0) {
    Conclui();
    return true;
  }
  const std::string nome = original_.Nome();
  Descarta();
  concluida_ = true;
  interacao.AdicionaErro("Erro:Tabela " + nome + " mantida como estava: " + std::to_string(falhas) +
                         " registro(s) não importado(s)");
  return false;
}

void RecargaLocal::SubstituiArquivos() {
  // Each file is kept (a second link to it, or a copy) before it is
  // replaced, so that a replacement failing half-way can be undone and the
  // table never pairs new indexes with old records.
  std::vector<fs::path> anteriores;
  size_t substituidos = 0;
  try {
    for (const auto& a : arquivos_) {
      anteriores.push_back(pasta_ / ("anterior_" + a.filename().string()));
      std::error_code ec;
      fs::create_hard_link(a, anteriores.back(), ec);
      if (ec) fs::copy_file(a, anteriores.back(), fs::copy_options::overwrite_existing);
    }
    for (; substituidos < arquivos_.size(); ++substituidos) {
      fs::rename(copias_[substituidos], arquivos_[substituidos]);
      PontoDeInterrupcao("recarga-substitui");
    }
  } catch (const fs::filesystem_error& e) {
    for (size_t k = substituidos; k-- > 0;) {
      std::error_code ec;
      fs::rename(anteriores[k], arquivos_[k], ec);
      if (ec) {
        RegistroExcecoes::Registra(
            fs::filesystem_error("restauração", anteriores[k], arquivos_[k], ec),
            "RecargaLocal " + original_.Nome());
      }
    }
    Descarta();
    throw Erro(TipoErro::Io,
               "Não foi possível substituir a tabela " + original_.Nome() + ": " + e.what());
  }
}

void RecargaLocal::Descarta() noexcept {
  try {
    if (nova_) nova_->Fecha();
  } catch (const std::exception& e) {
    RegistroExcecoes::Registra(e, "RecargaLocal " + original_.Nome());
  }
  nova_.reset();
  try {
    original_.Fecha();
  } catch (const std::exception& e) {
    RegistroExcecoes::Registra(e, "RecargaLocal " + original_.Nome());
  }
  std::error_code ec;
  fs::remove_all(pasta_, ec);
}

}  // namespace kv::salesrep
