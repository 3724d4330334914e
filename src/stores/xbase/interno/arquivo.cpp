/*
 * Wraps one open OS file behind a single class with a POSIX and a Windows build. Abre, Cria and
 * AbreOuCria open the file, take the share mode and return an Arquivo that owns the descriptor or
 * handle. Reads, writes, truncation, sync and byte-range locks then act on that owner until Fecha
 * or the destructor releases it. LocalizaArquivo and ListaPasta find a file's real name in a
 * folder without regard to case, and IdentidadeArquivo gives the key under which one opening per
 * file is kept.
 */
#include "stores/xbase/interno/arquivo.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>

#include "core/erro.h"

#ifdef _WIN32
#define WIN32_LEAN_AND_MEAN
#include <windows.h>
#else
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace kv::xbase {
namespace {

std::string Minusculas(std::string s) {
  // The cast to unsigned char keeps tolower defined for bytes above 0x7F, which the C locale
  // returns unchanged.
  std::transform(s.begin(), s.end(), s.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return s;
}

[[noreturn]] void FalhaSistema(TipoErro tipo, const std::string& oque,
                               const std::filesystem::path& caminho, const std::string& detalhe) {
  // Builds the error text as action, path and detail, for example "Erro ao truncar
  // /dados/venda.dbf: " followed by the system's message.
  throw Erro(tipo, oque + " " + caminho.string() + ": " + detalhe);
}

}  // namespace

namespace {

std::string NomeProcurado(const std::string& nome, const std::string& extensao) {
  std::string alvo = Minusculas(nome);
  // An extension is added only when the name has none. "Venda" with ".DBF" gives "venda.dbf",
  // while "Venda.cdx" keeps its own extension.
  if (std::filesystem::path(alvo).extension().empty()) alvo += Minusculas(extensao);
  return alvo;
}

}  // namespace

std::filesystem::path LocalizaArquivo(const std::filesystem::path& pasta, const std::string& nome,
                                      const std::string& extensao) {
  const std::string alvo = NomeProcurado(nome, extensao);
  std::error_code ec;
  // With the error_code overload, a missing or unreadable folder iterates nothing, and the empty
  // path is returned.
  for (const auto& e : std::filesystem::directory_iterator(pasta, ec)) {
    if (Minusculas(e.path().filename().string()) == alvo) return e.path();
  }
  return {};
}

std::filesystem::path ListaPasta::Localiza(const std::filesystem::path& pasta,
                                           const std::string& nome, const std::string& extensao) {
  // A different folder drops the listing and every remembered lookup, since they belong to the old
  // folder.
  if (pasta != pasta_) {
    pasta_ = pasta;
    lida_ = false;
    achados_.clear();
  }
  const std::string alvo = NomeProcurado(nome, extensao);
  std::error_code ec;
  // A remembered path is used only while it still exists on disk; otherwise the listing decides.
  if (const auto a = achados_.find(alvo);
      a != achados_.end() && std::filesystem::exists(a->second, ec)) {
    return a->second;
  }
  if (!lida_) {
    arquivos_.clear();
    minusculos_.clear();
    // minusculos_ and arquivos_ are filled in step, so an index into one is valid in the other.
    for (const auto& e : std::filesystem::directory_iterator(pasta, ec)) {
      arquivos_.push_back(e.path());
      minusculos_.push_back(Minusculas(e.path().filename().string()));
    }
    lida_ = true;
  }
  const auto i = std::find(minusculos_.begin(), minusculos_.end(), alvo);
  if (i == minusculos_.end()) {
    // A miss also forgets any stale entry for that name.
    achados_.erase(alvo);
    return {};
  }
  return achados_[alvo] = arquivos_[static_cast<std::size_t>(i - minusculos_.begin())];
}

// Delegates to move assignment. The member initializers leave this object empty, so the Fecha
// there does nothing.
Arquivo::Arquivo(Arquivo&& outro) noexcept { *this = std::move(outro); }

#ifndef _WIN32
// ---------------------------------------------------------------- POSIX ---

Arquivo::~Arquivo() { Fecha(); }

Arquivo& Arquivo::operator=(Arquivo&& outro) noexcept {
  if (this != &outro) {
    // The target's own file is closed first, so its descriptor is not lost when overwritten.
    Fecha();
    fd_ = outro.fd_;
    caminho_ = std::move(outro.caminho_);
    modo_ = outro.modo_;
    // Marking the source empty keeps its destructor from closing the descriptor now owned here.
    outro.fd_ = -1;
  }
  return *this;
}

namespace {

Arquivo AbreComFlags(Arquivo&& a, int fd, const std::filesystem::path& caminho,
                     Compartilhamento modo) {
  // LOCK_NB makes a conflicting flock fail with EWOULDBLOCK at once instead of waiting for the
  // other process.
  const int op = (modo == Compartilhamento::Exclusivo ? LOCK_EX : LOCK_SH) | LOCK_NB;
  if (::flock(fd, op) != 0) {
    const int erro = errno;
    ::close(fd);
    // Only contention becomes Bloqueio, with a message that depends on which mode was refused; any
    // other flock error is Io.
    if (erro == EWOULDBLOCK) {
      throw Erro(TipoErro::Bloqueio,
                 std::string("O arquivo ") + caminho.string() +
                     (modo == Compartilhamento::Exclusivo
                          ? " está aberto por outro programa (abertura exclusiva recusada)"
                          : " está aberto com exclusividade por outro programa"));
    }
    FalhaSistema(TipoErro::Io, "Não foi possível abrir", caminho, std::strerror(erro));
  }
  return std::move(a);
}

}  // namespace

Arquivo Arquivo::Abre(const std::filesystem::path& caminho, Compartilhamento modo,
                      bool somenteLeitura) {
  // O_CLOEXEC keeps the descriptor, and with it the locks, from passing to programs this process
  // starts.
  const int fd = ::open(caminho.c_str(), (somenteLeitura ? O_RDONLY : O_RDWR) | O_CLOEXEC);
  if (fd < 0) {
    const int erro = errno;
    // A missing file (ENOENT) is told apart as NaoEncontrado; every other open error is Io.
    FalhaSistema(erro == ENOENT ? TipoErro::NaoEncontrado : TipoErro::Io, "Não foi possível abrir",
                 caminho, std::strerror(erro));
  }
  Arquivo a;
  a.fd_ = fd;
  a.caminho_ = caminho;
  a.modo_ = modo;
  Arquivo pronto = AbreComFlags(std::move(a), fd, caminho, modo);
  return pronto;
}

Arquivo Arquivo::Cria(const std::filesystem::path& caminho, Compartilhamento modo) {
  // The file is opened without O_TRUNC and emptied only after AbreComFlags has the share lock. A
  // file another process holds is then refused untouched instead of being emptied first. Mode 0666
  // is narrowed by the process umask.
  const int fd = ::open(caminho.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0666);
  if (fd < 0) FalhaSistema(TipoErro::Io, "Não foi possível criar", caminho, std::strerror(errno));
  Arquivo a;
  a.fd_ = fd;
  a.caminho_ = caminho;
  a.modo_ = modo;
  Arquivo pronto = AbreComFlags(std::move(a), fd, caminho, modo);
  // Truncating to 0 gives the same result as creating, whether or not the file existed.
  pronto.Trunca(0);
  return pronto;
}

Arquivo Arquivo::AbreOuCria(const std::filesystem::path& caminho, Compartilhamento modo) {
  const int fd = ::open(caminho.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0666);
  if (fd < 0) FalhaSistema(TipoErro::Io, "Não foi possível abrir", caminho, std::strerror(errno));
  Arquivo a;
  a.fd_ = fd;
  a.caminho_ = caminho;
  a.modo_ = modo;
  // Unlike Cria, an existing file keeps its bytes.
  return AbreComFlags(std::move(a), fd, caminho, modo);
}

bool Arquivo::Aberto() const { return fd_ >= 0; }

size_t Arquivo::Le(std::uint64_t pos, void* destino, size_t n) const {
  size_t total = 0;
  auto* p = static_cast<char*>(destino);
  while (total < n) {
    // pread leaves no shared file offset to move, so reads at different positions need no seek.
    // The loop retries after EINTR and keeps going after a short read.
    const ssize_t r = ::pread(fd_, p + total, n - total, static_cast<off_t>(pos + total));
    if (r < 0) {
      if (errno == EINTR) continue;
      FalhaSistema(TipoErro::Io, "Erro de leitura em", caminho_, std::strerror(errno));
    }
    // A return of 0 is end of file, and the short total is handed back. LeTudo is the variant that
    // turns a short total into an error.
    if (r == 0) break;
    total += static_cast<size_t>(r);
  }
  return total;
}

void Arquivo::Escreve(std::uint64_t pos, const void* origem, size_t n) {
  size_t total = 0;
  const auto* p = static_cast<const char*>(origem);
  while (total < n) {
    // Partial writes are continued from where they stopped until all n bytes are written.
    const ssize_t r = ::pwrite(fd_, p + total, n - total, static_cast<off_t>(pos + total));
    if (r < 0) {
      if (errno == EINTR) continue;
      FalhaSistema(TipoErro::Io, "Erro de gravação em", caminho_, std::strerror(errno));
    }
    total += static_cast<size_t>(r);
  }
}

std::uint64_t Arquivo::Tamanho() const {
  struct stat st {};
  if (::fstat(fd_, &st) != 0)
    FalhaSistema(TipoErro::Io, "Erro ao consultar", caminho_, std::strerror(errno));
  return static_cast<std::uint64_t>(st.st_size);
}

void Arquivo::Trunca(std::uint64_t tamanho) {
  if (::ftruncate(fd_, static_cast<off_t>(tamanho)) != 0) {
    FalhaSistema(TipoErro::Io, "Erro ao truncar", caminho_, std::strerror(errno));
  }
}

void Arquivo::Sincroniza() {
  // fdatasync flushes the data and the metadata needed to read it back.
  if (::fdatasync(fd_) != 0)
    FalhaSistema(TipoErro::Io, "Erro ao sincronizar", caminho_, std::strerror(errno));
}

void Arquivo::Fecha() {
  if (fd_ >= 0) {
    ::close(fd_);  // also drops this process's fcntl locks and the flock
    // Setting -1 makes a second Fecha, or the destructor after Fecha, a no-op.
    fd_ = -1;
  }
}

bool Arquivo::Bloqueia(std::uint64_t pos, std::uint64_t tamanho, bool exclusivo, bool espera) {
  struct flock fl {};
  // Write locks are exclusive and read locks shared among processes, following fcntl record-lock
  // rules.
  fl.l_type = static_cast<short>(exclusivo ? F_WRLCK : F_RDLCK);
  fl.l_whence = SEEK_SET;
  fl.l_start = static_cast<off_t>(pos);
  fl.l_len = static_cast<off_t>(tamanho);
  for (;;) {
    // F_SETLKW blocks until the range is free, while F_SETLK answers at once.
    if (::fcntl(fd_, espera ? F_SETLKW : F_SETLK, &fl) == 0) return true;
    if (errno == EINTR) continue;
    // With no wait, POSIX reports a range held elsewhere as either EACCES or EAGAIN, so both mean
    // false.
    if (!espera && (errno == EACCES || errno == EAGAIN)) return false;
    FalhaSistema(TipoErro::Io, "Erro ao bloquear", caminho_, std::strerror(errno));
  }
}

void Arquivo::Desbloqueia(std::uint64_t pos, std::uint64_t tamanho) {
  struct flock fl {};
  fl.l_type = F_UNLCK;
  fl.l_whence = SEEK_SET;
  fl.l_start = static_cast<off_t>(pos);
  fl.l_len = static_cast<off_t>(tamanho);
  ::fcntl(fd_, F_SETLK, &fl);
}

#else
// -------------------------------------------------------------- Windows ---

namespace {

std::string UltimoErro() {
  // The buffer starts zeroed, so a failed FormatMessageA yields an empty detail rather than
  // garbage.
  char buf[256] = {};
  FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr,
                 GetLastError(), 0, buf, sizeof buf, nullptr);
  return buf;
}

// The header keeps the handle as void*, and this turns it back into HANDLE for the API calls.
HANDLE H(void* h) { return static_cast<HANDLE>(h); }

void* AbreWindows(const std::filesystem::path& caminho, Compartilhamento modo, bool leitura,
                  DWORD criacao) {
  // Share mode 0 denies other opens of any kind while this handle lives. The shared mode lets
  // others both read and write.
  const DWORD compart =
      modo == Compartilhamento::Exclusivo ? 0 : (FILE_SHARE_READ | FILE_SHARE_WRITE);
  const DWORD acesso = leitura ? GENERIC_READ : (GENERIC_READ | GENERIC_WRITE);
  HANDLE h = CreateFileW(caminho.wstring().c_str(), acesso, compart, nullptr, criacao,
                         FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) {
    const DWORD e = GetLastError();
    // Sharing and lock violations map to Bloqueio, as flock contention does on POSIX.
    if (e == ERROR_SHARING_VIOLATION || e == ERROR_LOCK_VIOLATION) {
      throw Erro(TipoErro::Bloqueio,
                 std::string("O arquivo ") + caminho.string() +
                     (modo == Compartilhamento::Exclusivo
                          ? " está aberto por outro programa (abertura exclusiva recusada)"
                          : " está aberto com exclusividade por outro programa"));
    }
    // Both a missing file and a missing folder count as NaoEncontrado.
    FalhaSistema(e == ERROR_FILE_NOT_FOUND || e == ERROR_PATH_NOT_FOUND ? TipoErro::NaoEncontrado
                                                                        : TipoErro::Io,
                 "Não foi possível abrir", caminho, UltimoErro());
  }
  return h;
}

}  // namespace

Arquivo::~Arquivo() { Fecha(); }

Arquivo& Arquivo::operator=(Arquivo&& outro) noexcept {
  if (this != &outro) {
    Fecha();
    handle_ = outro.handle_;
    caminho_ = std::move(outro.caminho_);
    modo_ = outro.modo_;
    outro.handle_ = nullptr;
  }
  return *this;
}

Arquivo Arquivo::Abre(const std::filesystem::path& caminho, Compartilhamento modo,
                      bool somenteLeitura) {
  Arquivo a;
  // OPEN_EXISTING fails on a missing file, matching the POSIX open without O_CREAT.
  a.handle_ = AbreWindows(caminho, modo, somenteLeitura, OPEN_EXISTING);
  a.caminho_ = caminho;
  a.modo_ = modo;
  return a;
}

Arquivo Arquivo::Cria(const std::filesystem::path& caminho, Compartilhamento modo) {
  Arquivo a;
  // CREATE_ALWAYS empties an existing file, which gives Cria's truncating behaviour.
  a.handle_ = AbreWindows(caminho, modo, false, CREATE_ALWAYS);
  a.caminho_ = caminho;
  a.modo_ = modo;
  return a;
}

Arquivo Arquivo::AbreOuCria(const std::filesystem::path& caminho, Compartilhamento modo) {
  Arquivo a;
  // OPEN_ALWAYS creates a missing file and leaves an existing one as it is.
  a.handle_ = AbreWindows(caminho, modo, false, OPEN_ALWAYS);
  a.caminho_ = caminho;
  a.modo_ = modo;
  return a;
}

bool Arquivo::Aberto() const { return handle_ != nullptr; }

size_t Arquivo::Le(std::uint64_t pos, void* destino, size_t n) const {
  size_t total = 0;
  auto* p = static_cast<char*>(destino);
  while (total < n) {
    OVERLAPPED ov{};
    const std::uint64_t at = pos + total;
    // The 64-bit position is split into two 32-bit halves. Position 0x100000010 gives Offset 0x10
    // and OffsetHigh 1.
    ov.Offset = static_cast<DWORD>(at & 0xFFFFFFFFu);
    ov.OffsetHigh = static_cast<DWORD>(at >> 32);
    DWORD lidos = 0;
    // ReadFile takes a DWORD count, so requests are capped at 1 GiB each. A 3 GiB read takes three
    // passes.
    const DWORD pedir = static_cast<DWORD>(std::min<size_t>(n - total, 1u << 30));
    if (!ReadFile(H(handle_), p + total, pedir, &lidos, &ov)) {
      // Reading at or past end of file reports ERROR_HANDLE_EOF, which ends the loop with the
      // short total.
      if (GetLastError() == ERROR_HANDLE_EOF) break;
      FalhaSistema(TipoErro::Io, "Erro de leitura em", caminho_, UltimoErro());
    }
    if (lidos == 0) break;
    total += lidos;
  }
  return total;
}

void Arquivo::Escreve(std::uint64_t pos, const void* origem, size_t n) {
  size_t total = 0;
  const auto* p = static_cast<const char*>(origem);
  while (total < n) {
    OVERLAPPED ov{};
    const std::uint64_t at = pos + total;
    ov.Offset = static_cast<DWORD>(at & 0xFFFFFFFFu);
    ov.OffsetHigh = static_cast<DWORD>(at >> 32);
    DWORD escritos = 0;
    // Same 1 GiB cap per call as in reading; the loop continues until all n bytes are written.
    const DWORD pedir = static_cast<DWORD>(std::min<size_t>(n - total, 1u << 30));
    if (!WriteFile(H(handle_), p + total, pedir, &escritos, &ov)) {
      FalhaSistema(TipoErro::Io, "Erro de gravação em", caminho_, UltimoErro());
    }
    total += escritos;
  }
}

std::uint64_t Arquivo::Tamanho() const {
  LARGE_INTEGER t;
  if (!GetFileSizeEx(H(handle_), &t))
    FalhaSistema(TipoErro::Io, "Erro ao consultar", caminho_, UltimoErro());
  return static_cast<std::uint64_t>(t.QuadPart);
}

void Arquivo::Trunca(std::uint64_t tamanho) {
  FILE_END_OF_FILE_INFO info;
  info.EndOfFile.QuadPart = static_cast<LONGLONG>(tamanho);
  // Sets the end-of-file mark directly, which can shorten or lengthen the file.
  if (!SetFileInformationByHandle(H(handle_), FileEndOfFileInfo, &info, sizeof info)) {
    FalhaSistema(TipoErro::Io, "Erro ao truncar", caminho_, UltimoErro());
  }
}

void Arquivo::Sincroniza() {
  if (!FlushFileBuffers(H(handle_)))
    FalhaSistema(TipoErro::Io, "Erro ao sincronizar", caminho_, UltimoErro());
}

void Arquivo::Fecha() {
  if (handle_ != nullptr) {
    CloseHandle(H(handle_));
    handle_ = nullptr;
  }
}

bool Arquivo::Bloqueia(std::uint64_t pos, std::uint64_t tamanho, bool exclusivo, bool espera) {
  OVERLAPPED ov{};
  ov.Offset = static_cast<DWORD>(pos & 0xFFFFFFFFu);
  ov.OffsetHigh = static_cast<DWORD>(pos >> 32);
  DWORD flags = 0;
  if (exclusivo) flags |= LOCKFILE_EXCLUSIVE_LOCK;
  if (!espera) flags |= LOCKFILE_FAIL_IMMEDIATELY;
  // The range length is split into low and high DWORDs just as the offset is.
  if (LockFileEx(H(handle_), flags, 0, static_cast<DWORD>(tamanho & 0xFFFFFFFFu),
                 static_cast<DWORD>(tamanho >> 32), &ov)) {
    return true;
  }
  const DWORD e = GetLastError();
  // With LOCKFILE_FAIL_IMMEDIATELY a held range fails at once, and both error codes are treated as
  // "held elsewhere".
  if (!espera && (e == ERROR_LOCK_VIOLATION || e == ERROR_IO_PENDING)) return false;
  FalhaSistema(TipoErro::Io, "Erro ao bloquear", caminho_, UltimoErro());
}

void Arquivo::Desbloqueia(std::uint64_t pos, std::uint64_t tamanho) {
  OVERLAPPED ov{};
  ov.Offset = static_cast<DWORD>(pos & 0xFFFFFFFFu);
  ov.OffsetHigh = static_cast<DWORD>(pos >> 32);
  UnlockFileEx(H(handle_), 0, static_cast<DWORD>(tamanho & 0xFFFFFFFFu),
               static_cast<DWORD>(tamanho >> 32), &ov);
}

#endif

std::string IdentidadeArquivo(const std::filesystem::path& caminho) {
#ifndef _WIN32
  // One stat instead of resolving each part of the path: a file opened
  // once per order is opened thousands of times in a batch.
  struct stat st {};
  if (::stat(caminho.c_str(), &st) == 0) {
    // Gives "device:inode", for example "2049:131", which is the same for any path, relative or
    // through links, that reaches the file.
    return std::to_string(st.st_dev) + ":" + std::to_string(st.st_ino);
  }
#endif
  // Windows gives no inode through stat: the path made whole.
  std::error_code ec;
  // Also reached on POSIX when stat fails, for example for a file not yet created. If
  // canonicalising fails too, the path as given is the key.
  const auto c = std::filesystem::weakly_canonical(caminho, ec);
  return (ec ? caminho : c).string();
}

void Arquivo::LeTudo(std::uint64_t pos, void* destino, size_t n) const {
  // A short read means the file ends before what its structure promised. For example, 32 bytes
  // wanted at position 0 of a 10-byte file throw Corrupcao naming position 0.
  if (Le(pos, destino, n) != n) {
    throw Erro(TipoErro::Corrupcao, "Arquivo " + caminho_.string() +
                                        " truncado: faltam bytes na posição " +
                                        std::to_string(pos));
  }
}

}  // namespace kv::xbase
