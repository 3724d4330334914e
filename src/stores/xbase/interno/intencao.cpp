#include "stores/xbase/interno/intencao.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <map>
#include <mutex>
#include <set>

#include "core/erro.h"
#include "stores/xbase/interno/arquivo.h"

#ifdef _WIN32
#define WIN32_LEAN_AND_MEAN
#include <windows.h>
#else
#include <fcntl.h>
#include <unistd.h>
#endif

namespace kv::xbase {
namespace {

constexpr int kVagas = 16;
constexpr std::size_t kTamanhoVaga = 1024;
// Lock bytes far beyond the slots: Windows locks keep others from reading
// the bytes they cover.
constexpr std::uint64_t kBaseTravas = 0x40000000;
constexpr std::string_view kAssinatura = "KVI 1";

std::string Junta(const std::vector<std::string>& itens) {
  std::string r;
  for (const auto& i : itens) r += (r.empty() ? "" : ",") + i;
  return r;
}

std::vector<std::string> Separa(std::string_view s) {
  std::vector<std::string> r;
  while (!s.empty()) {
    const auto virgula = s.find(',');
    r.emplace_back(s.substr(0, virgula));
    if (virgula == std::string_view::npos) break;
    s.remove_prefix(virgula + 1);
  }
  return r;
}

std::string AgoraUtc() {
  const std::time_t t = std::chrono::system_clock::to_time_t(std::chrono::system_clock::now());
  std::tm tm{};
#ifdef _WIN32
  gmtime_s(&tm, &t);
#else
  gmtime_r(&t, &tm);
#endif
  char b[32];
  std::strftime(b, sizeof b, "%Y-%m-%d %H:%M:%S", &tm);
  return b;
}

// A new file's name must reach the disk with its bytes, or a power cut
// could lose the whole intent file.
void SincronizaPasta([[maybe_unused]] const std::filesystem::path& pasta) {
#ifndef _WIN32
  const int fd = ::open(pasta.empty() ? "." : pasta.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  ::fsync(fd);
  ::close(fd);
#endif
}

}  // namespace

// --------------------------------------------------------------- Intencao

std::string Intencao::Texto() const {
  return std::string(kAssinatura) + "\noperacao=" + operacao + "\ntabela=" + tabela +
         "\nindices=" + Junta(indices) + "\ncopia=" + copia + "\nprocesso=" + processo +
         "\ninicio=" + inicio + "\n";
}

std::optional<Intencao> Intencao::Interpreta(std::string_view bytes) {
  bytes = bytes.substr(0, bytes.find('\0'));
  if (bytes.empty()) return std::nullopt;
  Intencao i;
  bool assinada = false;
  for (std::size_t pos = 0; pos < bytes.size();) {
    const std::size_t fim = std::min(bytes.find('\n', pos), bytes.size());
    const std::string_view linha = bytes.substr(pos, fim - pos);
    pos = fim + 1;
    if (!assinada) {
      assinada = linha == kAssinatura;
      if (!assinada) break;
      continue;
    }
    const auto igual = linha.find('=');
    if (igual == std::string_view::npos) continue;
    const std::string_view chave = linha.substr(0, igual), valor = linha.substr(igual + 1);
    if (chave == "operacao") i.operacao = valor;
    if (chave == "tabela") i.tabela = valor;
    if (chave == "indices") i.indices = Separa(valor);
    if (chave == "copia") i.copia = valor;
    if (chave == "processo") i.processo = valor;
    if (chave == "inicio") i.inicio = valor;
  }
  if (!assinada || i.operacao.empty()) {
    // Bytes that are not a whole intent (a slot torn by a power cut): the
    // writer may have touched anything, so the repair covers everything.
    Intencao desconhecida;
    desconhecida.operacao = "desconhecida";
    desconhecida.processo = "?";
    return desconhecida;
  }
  return i;
}

std::filesystem::path CaminhoIntencoes(const std::filesystem::path& dbf) {
  return std::filesystem::path(dbf).replace_extension(".kvi");
}

std::filesystem::path CaminhoCopiaPack(const std::filesystem::path& dbf) {
  return std::filesystem::path(dbf).replace_extension(".kvp");
}

std::string IdentificacaoProcesso() {
#ifdef _WIN32
  const unsigned long pid = GetCurrentProcessId();
  const char* host = std::getenv("COMPUTERNAME");
  return std::to_string(pid) + "@" + (host ? host : "?");
#else
  char host[256] = {};
  if (::gethostname(host, sizeof host - 1) != 0) host[0] = '?';
  return std::to_string(::getpid()) + "@" + host;
#endif
}

// ------------------------------------------------------- ArquivoIntencoes

// One intent file open in this process, shared by its table objects: POSIX
// drops every lock of a process on a file when any of its descriptors of
// that file is closed, so there is one descriptor per file.
class ArquivoIntencoes {
 public:
  // The process's open file for `caminho`; opened now when it is not yet.
  // Null when it does not exist and `cria` is false.
  static std::shared_ptr<ArquivoIntencoes> Obtem(const std::filesystem::path& caminho, bool cria) {
    std::lock_guard<std::mutex> g(Trava());
    if (auto existente = Existente(caminho)) return existente;
    // Most tables have no intent file: look before opening, so that the
    // usual case raises (and logs) no error.
    if (!std::filesystem::exists(caminho) && !cria) return nullptr;
    Arquivo a;
    if (cria) {
      // A writer finds none there most of the time: opened or made in one
      // call, with no error raised for the usual case.
      const bool existia = std::filesystem::exists(caminho);
      a = Arquivo::AbreOuCria(caminho, Compartilhamento::Compartilhado);
      if (!existia) SincronizaPasta(caminho.parent_path());
    } else {
      try {
        a = Arquivo::Abre(caminho, Compartilhamento::Compartilhado);
      } catch (const Erro& e) {
        if (e.Tipo() != TipoErro::NaoEncontrado) throw;
        return nullptr;  // removed just now
      }
    }
    auto novo = std::make_shared<ArquivoIntencoes>();
    novo->arquivo = std::move(a);
    Abertos()[Chave(caminho)] = novo;
    return novo;
  }
  // The process's open file for `caminho`, or null when it has none open.
  static std::shared_ptr<ArquivoIntencoes> Aberto(const std::filesystem::path& caminho) {
    std::lock_guard<std::mutex> g(Trava());
    return Existente(caminho);
  }

  std::string LeTudo() const {
    std::string b(kVagas * kTamanhoVaga, '\0');
    arquivo.Le(0, b.data(), b.size());
    return b;
  }
  std::string LeVaga(int v) const {
    std::string b(kTamanhoVaga, '\0');
    arquivo.Le(static_cast<std::uint64_t>(v) * kTamanhoVaga, b.data(), b.size());
    return b;
  }
  void GravaVaga(int v, const std::string& texto) {
    std::string b(texto);
    b.resize(kTamanhoVaga, '\0');
    arquivo.Escreve(static_cast<std::uint64_t>(v) * kTamanhoVaga, b.data(), b.size());
  }
  void EsvaziaVaga(int v) {
    const char zero = 0;
    arquivo.Escreve(static_cast<std::uint64_t>(v) * kTamanhoVaga, &zero, 1);
  }
  bool TravaVaga(int v) {
    return arquivo.Bloqueia(kBaseTravas + static_cast<std::uint64_t>(v), 1, true, false);
  }
  void LiberaVaga(int v) { arquivo.Desbloqueia(kBaseTravas + static_cast<std::uint64_t>(v), 1); }

  // Removes the file when no slot is armed or held by anyone. REQUIRES: the
  // table's header lock (nobody claims a slot meanwhile) and no other user
  // of this object in the process.
  static void RemoveSeLivre(std::shared_ptr<ArquivoIntencoes> a) {
    if (!a || a.use_count() > 1 || !a->ocupadas.empty()) return;
    std::vector<int> travadas;
    bool livre = true;
    for (int v = 0; v < kVagas && livre; ++v) {
      livre = a->TravaVaga(v);
      if (livre) travadas.push_back(v);
    }
    const std::string tudo = livre ? a->LeTudo() : std::string();
    for (int v : travadas) a->LiberaVaga(v);
    if (!livre) return;
    for (int v = 0; v < kVagas; ++v) {
      if (tudo[static_cast<std::size_t>(v) * kTamanhoVaga] != '\0') return;
    }
    const auto caminho = a->arquivo.Caminho();
    a->arquivo.Fecha();
    std::error_code ec;
    std::filesystem::remove(caminho, ec);  // refused on Windows while others have it open: fine
  }

  Arquivo arquivo;
  std::set<int> ocupadas;  // slots held by this process

 private:
  static std::mutex& Trava() {
    static std::mutex trava;
    return trava;
  }
  static std::map<std::string, std::weak_ptr<ArquivoIntencoes>>& Abertos() {
    static std::map<std::string, std::weak_ptr<ArquivoIntencoes>> abertos;
    return abertos;
  }
  static std::string Chave(const std::filesystem::path& caminho) {
    return std::filesystem::absolute(caminho).lexically_normal().string();
  }
  // REQUIRES: Trava() held.
  static std::shared_ptr<ArquivoIntencoes> Existente(const std::filesystem::path& caminho) {
    const auto it = Abertos().find(Chave(caminho));
    return it == Abertos().end() ? nullptr : it->second.lock();
  }
};

// ---------------------------------------------------------------- Pendencia

Pendencia::Pendencia(std::shared_ptr<ArquivoIntencoes> arquivo, int vaga, Intencao intencao)
    : arquivo_(std::move(arquivo)), vaga_(vaga), intencao_(std::move(intencao)) {}

Pendencia::Pendencia(Pendencia&& outra) noexcept
    : arquivo_(std::move(outra.arquivo_)),
      vaga_(outra.vaga_),
      intencao_(std::move(outra.intencao_)) {
  outra.vaga_ = -1;
}

Pendencia::~Pendencia() {
  if (vaga_ < 0 || !arquivo_) return;
  try {
    arquivo_->LiberaVaga(vaga_);
  } catch (const std::exception& e) {
    RegistroExcecoes::Registra(e, "Pendencia::~Pendencia");
  }
  arquivo_->ocupadas.erase(vaga_);
}

void Pendencia::Resolve() {
  if (vaga_ < 0) return;
  arquivo_->EsvaziaVaga(vaga_);
  arquivo_->LiberaVaga(vaga_);
  arquivo_->ocupadas.erase(vaga_);
  vaga_ = -1;
  auto a = std::move(arquivo_);
  ArquivoIntencoes::RemoveSeLivre(std::move(a));
}

std::vector<Pendencia> IntencoesAbandonadas(const std::filesystem::path& dbf) {
  std::vector<Pendencia> r;
  const auto caminho = CaminhoIntencoes(dbf);
  auto a = ArquivoIntencoes::Obtem(caminho, false);
  if (!a) return r;
  const std::string tudo = a->LeTudo();
  for (int v = 0; v < kVagas; ++v) {
    if (tudo[static_cast<std::size_t>(v) * kTamanhoVaga] == '\0' || a->ocupadas.count(v)) continue;
    if (!a->TravaVaga(v)) continue;  // a live writer's
    // Read again under the lock: the writer may have finished meanwhile.
    auto intencao = Intencao::Interpreta(a->LeVaga(v));
    if (!intencao) {
      a->LiberaVaga(v);
      continue;
    }
    a->ocupadas.insert(v);
    r.emplace_back(a, v, std::move(*intencao));
  }
  return r;
}

std::vector<Intencao> IntencoesVistas(const std::filesystem::path& dbf) {
  std::vector<Intencao> r;
  const auto caminho = CaminhoIntencoes(dbf);
  // A file this process has open is looked at through that descriptor
  // (closing another would drop this process's slot locks), skipping the
  // slots this process holds; otherwise it is opened for reading only.
  const auto aberto = ArquivoIntencoes::Aberto(caminho);
  Arquivo proprio;
  if (!aberto) {
    if (!std::filesystem::exists(caminho)) return r;
    try {
      proprio = Arquivo::Abre(caminho, Compartilhamento::Compartilhado, true);
    } catch (const Erro& e) {
      if (e.Tipo() == TipoErro::NaoEncontrado) return r;  // removed just now
      throw;
    }
  }
  Arquivo& a = aberto ? aberto->arquivo : proprio;
  std::string vaga(kTamanhoVaga, '\0');
  for (int v = 0; v < kVagas; ++v) {
    const std::uint64_t inicio = static_cast<std::uint64_t>(v) * kTamanhoVaga;
    if ((aberto && aberto->ocupadas.count(v)) || a.Le(inicio, vaga.data(), 1) == 0 ||
        vaga[0] == '\0')
      continue;
    if (!a.Bloqueia(kBaseTravas + static_cast<std::uint64_t>(v), 1, false, false))
      continue;  // a live writer's
    std::fill(vaga.begin(), vaga.end(), '\0');
    a.Le(inicio, vaga.data(), vaga.size());
    a.Desbloqueia(kBaseTravas + static_cast<std::uint64_t>(v), 1);
    if (auto i = Intencao::Interpreta(vaga)) r.push_back(std::move(*i));
  }
  return r;
}

void RemoveIntencoesVazias(const std::filesystem::path& dbf) {
  ArquivoIntencoes::RemoveSeLivre(ArquivoIntencoes::Obtem(CaminhoIntencoes(dbf), false));
}

// ------------------------------------------------------------------ Anuncio

Anuncio::Anuncio(std::filesystem::path dbf, std::function<void(bool)> guarda)
    : dbf_(std::move(dbf)), guarda_(std::move(guarda)) {}

Anuncio::~Anuncio() {
  try {
    Abandona();
  } catch (const std::exception& e) {
    RegistroExcecoes::Registra(e, "Anuncio::~Anuncio " + dbf_.string());
  }
}

bool Anuncio::Armado() const { return vaga_ >= 0; }

void Anuncio::Anuncia(const std::string& operacao, const std::vector<std::string>& indices,
                      const std::string& copia) {
  auto cobre = [&] {
    return std::all_of(indices.begin(), indices.end(), [&](const std::string& i) {
      return std::find(atual_.indices.begin(), atual_.indices.end(), i) != atual_.indices.end();
    });
  };
  if (Armado() && cobre() && (operacao == "gravacao" || operacao == atual_.operacao) &&
      (copia.empty() || copia == atual_.copia)) {
    return;
  }

  if (!Armado()) {
    guarda_(true);
    try {
      arquivo_ = ArquivoIntencoes::Obtem(CaminhoIntencoes(dbf_), true);
      for (int v = 0; v < kVagas && vaga_ < 0; ++v) {
        if (arquivo_->ocupadas.count(v) || !arquivo_->TravaVaga(v)) continue;
        if (arquivo_->LeVaga(v)[0] == '\0') {
          vaga_ = v;
          arquivo_->ocupadas.insert(v);
        } else {
          arquivo_->LiberaVaga(v);  // a dead writer's: left for the repair
        }
      }
    } catch (...) {
      arquivo_.reset();
      guarda_(false);
      throw;
    }
    guarda_(false);
    if (vaga_ < 0) {
      arquivo_.reset();
      throw Erro(TipoErro::Bloqueio,
                 "Não há vaga livre no arquivo de intenções " + CaminhoIntencoes(dbf_).string());
    }
    atual_ = Intencao{};
    atual_.tabela = dbf_.filename().string();
    atual_.processo = IdentificacaoProcesso();
    atual_.inicio = AgoraUtc();
  }
  // A bulk operation still armed (it failed half-way) must stay what the
  // repair redoes.
  if (operacao != "gravacao" || atual_.operacao.empty()) atual_.operacao = operacao;
  for (const auto& i : indices) {
    if (std::find(atual_.indices.begin(), atual_.indices.end(), i) == atual_.indices.end()) {
      atual_.indices.push_back(i);
    }
  }
  if (!copia.empty()) atual_.copia = copia;
  const std::string texto = atual_.Texto();
  if (texto.size() >= kTamanhoVaga) {
    throw Erro(TipoErro::Uso,
               "Intenção longa demais para " + CaminhoIntencoes(dbf_).string() + ": " + texto);
  }
  arquivo_->GravaVaga(vaga_, texto);
  arquivo_->arquivo.Sincroniza();
}

void Anuncio::Falhou() {
  if (Armado()) falhou_ = true;
}

void Anuncio::Conclui(const std::function<void()>& sincroniza) {
  if (!Armado()) return;
  if (falhou_) {
    Libera(false);
    return;
  }
  sincroniza();
  Libera(true);
}

void Anuncio::Abandona() {
  if (Armado()) Libera(false);
}

void Anuncio::Libera(bool esvazia) {
  if (esvazia) arquivo_->EsvaziaVaga(vaga_);
  arquivo_->LiberaVaga(vaga_);
  arquivo_->ocupadas.erase(vaga_);
  vaga_ = -1;
  atual_ = Intencao{};
  falhou_ = false;
  auto a = std::move(arquivo_);
  if (!esvazia) return;
  try {
    guarda_(true);
  } catch (const std::exception& e) {
    RegistroExcecoes::Registra(e, "Anuncio::Libera " + dbf_.string());
    return;
  }
  try {
    ArquivoIntencoes::RemoveSeLivre(std::move(a));
  } catch (const std::exception& e) {
    RegistroExcecoes::Registra(e, "Anuncio::Libera " + dbf_.string());
  }
  guarda_(false);
}

}  // namespace kv::xbase
