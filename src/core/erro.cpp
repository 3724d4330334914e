/*
 * Implements kv::Erro, which records its throw site and, while the exception log is active, writes
 * its own entry when it is constructed. Also implements the log itself: a file path and an on/off
 * flag behind one mutex, plus a per-thread counter that mutes Bloqueio errors raised while a
 * BloqueioEsperado lives. Escreve puts each entry on top by writing the new entry followed by the
 * old contents to "<name>.novo" and renaming that over the log.
 */
#include "core/erro.h"

#include <chrono>
#include <ctime>
#include <fstream>
#include <mutex>
#include <sstream>
#include <typeinfo>

#ifdef KV_PILHA_BOOST
#include <boost/stacktrace.hpp>
#endif

namespace kv {
namespace {

// Each entry goes on top, so the file is written again whole: past this
// size it is set aside as "<name>.1" (replacing the one set aside before)
// and a new one begins, so an entry never costs more than this.
constexpr std::uintmax_t kLimiteRegistro = 1024 * 1024;

// Guards g_arquivo and g_ativo; Escreve holds it for the whole rewrite, so entries from different
// threads never interleave or lose each other.
std::mutex g_mutex;
std::filesystem::path g_arquivo;
bool g_ativo = false;

std::string Agora() {
  const auto agora = std::chrono::system_clock::now();
  const std::time_t t = std::chrono::system_clock::to_time_t(agora);
  std::tm tm{};
#ifdef _WIN32
  localtime_s(&tm, &t);
#else
  localtime_r(&t, &tm);
#endif
  char buf[32];
  // Day first, 19 characters with the time, well within the 32-byte buffer.
  std::strftime(buf, sizeof buf, "%d/%m/%Y %H:%M:%S", &tm);
  return buf;
}

}  // namespace

const char* NomeTipoErro(TipoErro tipo) {
  switch (tipo) {
    case TipoErro::NaoEncontrado:
      return "NaoEncontrado";
    case TipoErro::Corrupcao:
      return "Corrupcao";
    case TipoErro::Io:
      return "Io";
    case TipoErro::Bloqueio:
      return "Bloqueio";
    case TipoErro::Sintaxe:
      return "Sintaxe";
    case TipoErro::Servidor:
      return "Servidor";
    case TipoErro::Configuracao:
      return "Configuracao";
    case TipoErro::Uso:
      return "Uso";
    case TipoErro::Recusa:
      return "Recusa";
    case TipoErro::Conversao:
      return "Conversao";
  }
  return "?";
}

Erro::Erro(TipoErro tipo, const std::string& mensagem, std::source_location onde)
    : std::runtime_error(mensagem), tipo_(tipo) {
  onde_ = std::string(onde.file_name()) + ":" + std::to_string(onde.line()) + " (" +
          onde.function_name() + ")";
  if (RegistroExcecoes::Ativo() &&
      !(tipo == TipoErro::Bloqueio && RegistroExcecoes::BloqueioEsperado::Ativo())) {
    pilha_ = PilhaAtual();
    RegistroExcecoes::Escreve(std::string("kv::Erro/") + NomeTipoErro(tipo), onde_, mensagem,
                              pilha_);
  }
}

std::string PilhaAtual() {
#ifdef KV_PILHA_BOOST
  std::ostringstream s;
  s << boost::stacktrace::stacktrace();
  return s.str();
#else
  return {};
#endif
}

void RegistroExcecoes::Ativa(const std::filesystem::path& arquivo) {
  std::lock_guard lock(g_mutex);
  g_arquivo = arquivo;
  g_ativo = true;
}

void RegistroExcecoes::Desativa() {
  std::lock_guard lock(g_mutex);
  g_ativo = false;
}

namespace {
// Counted per thread, so a BloqueioEsperado on one thread never mutes a Bloqueio raised on
// another, and nested guards unmute only when the outermost one ends.
thread_local int t_bloqueiosEsperados = 0;
}  // namespace

RegistroExcecoes::BloqueioEsperado::BloqueioEsperado() { ++t_bloqueiosEsperados; }
RegistroExcecoes::BloqueioEsperado::~BloqueioEsperado() { --t_bloqueiosEsperados; }
bool RegistroExcecoes::BloqueioEsperado::Ativo() { return t_bloqueiosEsperados > 0; }

bool RegistroExcecoes::Ativo() {
  std::lock_guard lock(g_mutex);
  return g_ativo;
}

void RegistroExcecoes::Registra(const std::exception& e, const std::string& onde) {
  // A kv::Erro already wrote its entry in its constructor; logging it here would record it twice.
  if (dynamic_cast<const Erro*>(&e) != nullptr) return;  // logged when raised
  if (!Ativo()) return;
  Escreve(typeid(e).name(), onde, e.what(), PilhaAtual());
}

void RegistroExcecoes::Escreve(const std::string& classe, const std::string& onde,
                               const std::string& mensagem, const std::string& pilha) {
  try {
    std::lock_guard lock(g_mutex);
    if (!g_ativo) return;
    std::error_code ec;
    const auto tamanho = std::filesystem::file_size(g_arquivo, ec);
    // If the rename fails, ec is set and the oversized file is simply read and grown, so the entry
    // is still written.
    if (!ec && tamanho > kLimiteRegistro) {
      std::filesystem::rename(g_arquivo, g_arquivo.string() + ".1", ec);
    }
    std::string antigo;
    {
      std::ifstream in(g_arquivo, std::ios::binary);
      if (in) antigo.assign(std::istreambuf_iterator<char>(in), {});
    }
    std::ostringstream entrada;
    entrada << "Data/Hora: " << Agora() << "\r\n"
            << "Classe: " << classe << "\r\n"
            << "Onde: " << onde << "\r\n"
            << "Mensagem: " << mensagem << "\r\n"
            << "Pilha:\r\n";
    std::istringstream linhas(pilha);
    for (std::string l; std::getline(linhas, l);) entrada << "  " << l << "\r\n";
    entrada << "------------------------------------------------------------\r\n";
    // The entry and the old contents go to a temporary file that is then renamed over the log; a
    // failed write returns before the rename and leaves the log as it was.
    const auto temp = g_arquivo.string() + ".novo";
    {
      std::ofstream out(temp, std::ios::binary | std::ios::trunc);
      out << entrada.str() << antigo;
      if (!out) return;
    }
    std::filesystem::rename(temp, g_arquivo, ec);
  } catch (...) {
    // Swallowed on purpose: see the header.
  }
}

}  // namespace kv
