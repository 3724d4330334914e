// One open file with positioned reads and writes, share modes and byte-range
// locks: the only place where the engine talks to the operating system.
// The POSIX and the Windows implementation sit side by side in arquivo.cpp.
//
// Share modes: on Windows the native share modes (an exclusive open denies
// read and write to everyone else; a shared open allows both). On POSIX,
// flock(LOCK_EX|LOCK_NB) / flock(LOCK_SH|LOCK_NB), as the other xBase
// programs on Linux do, so that they see our exclusive opens and we see
// theirs.
//
// Byte-range locks: fcntl() locks on POSIX, LockFileEx on Windows. POSIX
// drops ALL of a process's fcntl locks on a file when ANY descriptor of that
// file is closed, so each file must be open only once per process: callers
// keep one Arquivo per file.
//
// REQUIRES: one thread at a time per object.
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

namespace kv::xbase {

enum class Compartilhamento { Compartilhado, Exclusivo };

class Arquivo {
 public:
  Arquivo() = default;
  ~Arquivo();
  Arquivo(Arquivo&& outro) noexcept;
  Arquivo& operator=(Arquivo&& outro) noexcept;
  Arquivo(const Arquivo&) = delete;
  Arquivo& operator=(const Arquivo&) = delete;

  // Opens an existing file for reading and writing (or reading only when
  // `somenteLeitura`). Throws kv::Erro: NaoEncontrado when missing, Bloqueio
  // when the share mode is refused (another process holds it exclusively, or
  // holds it at all when we ask for exclusive), Io otherwise.
  static Arquivo Abre(const std::filesystem::path& caminho, Compartilhamento modo,
                      bool somenteLeitura = false);
  // Creates (or truncates) a file, opened as `modo`.
  static Arquivo Cria(const std::filesystem::path& caminho, Compartilhamento modo);
  // Opens a file for reading and writing, creating it empty when missing;
  // an existing file keeps its bytes. Errors as Abre.
  static Arquivo AbreOuCria(const std::filesystem::path& caminho, Compartilhamento modo);

  bool Aberto() const;
  const std::filesystem::path& Caminho() const { return caminho_; }
  Compartilhamento Modo() const { return modo_; }

  // Reads up to n bytes at pos; returns how many were read (short at EOF).
  size_t Le(std::uint64_t pos, void* destino, size_t n) const;
  // Reads exactly n bytes or throws kv::Erro (Corrupcao: file too short).
  void LeTudo(std::uint64_t pos, void* destino, size_t n) const;
  void Escreve(std::uint64_t pos, const void* origem, size_t n);
  std::uint64_t Tamanho() const;
  void Trunca(std::uint64_t tamanho);
  // Flushes to stable storage.
  void Sincroniza();
  void Fecha();

  // Byte-range lock. `exclusivo`: write lock, else read lock. `espera`:
  // block until granted; otherwise return false at once when held elsewhere.
  bool Bloqueia(std::uint64_t pos, std::uint64_t tamanho, bool exclusivo, bool espera);
  void Desbloqueia(std::uint64_t pos, std::uint64_t tamanho);

 private:
#ifdef _WIN32
  void* handle_ = nullptr;
#else
  int fd_ = -1;
#endif
  std::filesystem::path caminho_;
  Compartilhamento modo_ = Compartilhamento::Compartilhado;
};

// A name for the file at `caminho` that is the same however the path
// spells it (relative, through links): the key under which the process
// keeps one opening per file. The file's device and inode where the
// system gives them, otherwise its canonical path.
std::string IdentidadeArquivo(const std::filesystem::path& caminho);

// Finds `nome` (with or without extension `extensao`, e.g. ".dbf") in
// `pasta` without regard to case: "sipvenda" finds SIPVENDA.DBF or
// SIPVENDA.dbf. Returns an empty path when there is none.
std::filesystem::path LocalizaArquivo(const std::filesystem::path& pasta, const std::string& nome,
                                      const std::string& extensao);

// A table's files in its folder, found as LocalizaArquivo finds them
// (opening a table looks for its DBF and each index), the folder listed at
// most once per opening. What was found is remembered: a table opened again
// and again (the counter table, once per order) finds its files by looking
// at each instead of listing a folder of hundreds. A remembered file that is
// gone, or another folder, sends it back to the listing.
class ListaPasta {
 public:
  // A new opening: the next lookup that misses lists the folder again.
  void NovaAbertura() { lida_ = false; }
  std::filesystem::path Localiza(const std::filesystem::path& pasta, const std::string& nome,
                                 const std::string& extensao);

 private:
  std::filesystem::path pasta_;
  bool lida_ = false;
  std::vector<std::filesystem::path> arquivos_;
  std::vector<std::string> minusculos_;                   // their names in lower case
  std::map<std::string, std::filesystem::path> achados_;  // by the name looked for
};

}  // namespace kv::xbase
