// Intent files: what a writer announces before changes that cannot be made
// in one atomic write, so that whoever opens the table after the writer was
// killed rebuilds exactly what the writer may have left half-done.
//
// Order of writes of the engine (tabela.cpp), and what each step leaves if
// the process dies right after it:
//
//   append      1 intent armed (only when the table has index files)
//               2 under the header lock: the new record's lock taken, record
//                 bytes + end-of-file mark in one write, header record count
//                 (+ last-update date)
//               3 index keys, tag by tag; inside a tag new pages before the
//                 pages pointing to them, root after, change counter last
//               4 the new record's lock released
//   key edit    1 intent armed (only when a key of some tag changes)
//               2 record bytes   3 last-update date   4 old keys out, new in
//   delete      the record's delete flag: one write (indexes keep deleted
//               records, so no index changes unless a FOR clause does)
//   zap         1 intent "zap"  2 header count 0  3 truncate + end mark
//               4 every tag rebuilt empty  5 files synced, intent cleared
//   pack        1 live records copied into <TABLE>.kvp, synced
//               2 intent "pack" naming that copy, synced
//               3 the copy written over the records, truncate, end mark,
//                 header count  4 every tag rebuilt  5 synced, intent
//                 cleared, copy removed
//   refill      1 intent "carga"  2 records in large pieces, header count
//               after each  3 every tag rebuilt  4 synced, intent cleared
//   reindex     1 intent "reindexa"  2 every tag rebuilt  3 synced, cleared
//
// Records and header counts are single writes: a killed writer leaves either
// the old bytes or the new ones. A killed append can leave records after the
// header count; those were written whole, other programs that take the count
// from the file size may already have read them, so the repair keeps them
// and raises the count. A partial record at the end is cut off.
//
// The file <TABLE>.kvi (an extension other programs do not look at) beside
// the table holds up to kVagas slots of kTamanhoVaga bytes. A writer claims
// a slot under the table's header lock and holds a byte-range lock on that
// slot's lock byte for as long as the slot is armed: a slot whose lock
// nobody holds belongs to a dead writer. Armed slots hold text lines
// (operation, table, index files, copy, process, start time); an empty slot
// starts with a zero byte.
//
// Arming costs a disk flush (fdatasync: several milliseconds here), so a
// writer of single records arms its slot once per opening of the table and
// keeps it armed until it closes the table, after flushing the table and
// its index files. A writer killed between two appends therefore costs the
// next opener a rebuild of those index files, never a broken index. Bulk
// operations clear their slot when they end.
//
// What other xBase programs (which know nothing of the intent file) may see
// when they read in the middle of our writes:
//   - an appended record present by file size before the header counts it,
//     and present in the table before its keys are in the indexes (it is
//     locked meanwhile); an edited record with its new values while the
//     indexes still hold its old keys (locked too);
//   - inside a tag, nothing half-changed when they take the index lock as
//     they should; a program that reads without it may miss, during a page
//     split, the keys of the new page until its parent is written (the leaf
//     chain already holds them);
//   - after a kill, until our next open repairs it: the index files named in
//     the dead writer's intent may lack keys or hold stale ones; a killed
//     zap leaves the header at 0 records with the old records after it; a
//     killed pack leaves the first part of the table packed and the rest as
//     it was (records appear twice); a killed refill leaves indexes that
//     do not hold the records written. Zap, pack and refill run with the
//     table open exclusively, so nobody reads them while they run.
//
// REQUIRES: one thread at a time per table object.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kv::xbase {

struct Intencao {
  std::string operacao;              // "gravacao", "zap", "pack", "carga", "reindexa"
  std::string tabela;                // the DBF's file name
  std::vector<std::string> indices;  // CDX file names, same folder
  std::string copia;                 // pack: file with the packed records
  std::string processo;              // pid@host of the writer
  std::string inicio;                // when the slot was armed (UTC)

  std::string Texto() const;
  // Nullopt for an empty slot. Bytes that do not read as an intent (a slot
  // torn by a power cut) give operation "desconhecida" with no index files:
  // the repair then covers every index of the table.
  static std::optional<Intencao> Interpreta(std::string_view bytes);
};

// The intent file's name for a table: same folder and stem, ".kvi".
std::filesystem::path CaminhoIntencoes(const std::filesystem::path& dbf);
// The pack copy's name for a table: same folder and stem, ".kvp".
std::filesystem::path CaminhoCopiaPack(const std::filesystem::path& dbf);
// "pid@host" of this process.
std::string IdentificacaoProcesso();

class ArquivoIntencoes;

// A dead writer's armed slot, held (locked) by whoever found it until
// Resolve or the object's end (which leaves the slot as it was).
class Pendencia {
 public:
  Pendencia(std::shared_ptr<ArquivoIntencoes> arquivo, int vaga, Intencao intencao);
  ~Pendencia();
  Pendencia(Pendencia&&) noexcept;
  Pendencia& operator=(Pendencia&&) = delete;
  Pendencia(const Pendencia&) = delete;
  Pendencia& operator=(const Pendencia&) = delete;

  const Intencao& Dados() const { return intencao_; }
  // The repair is done: the slot is emptied and released.
  void Resolve();

 private:
  std::shared_ptr<ArquivoIntencoes> arquivo_;
  int vaga_;
  Intencao intencao_;
};

// Armed slots of dead writers of the table `dbf`, each locked by the
// caller until resolved. Slots held by live writers (other processes, or
// other table objects of this process) are left alone.
std::vector<Pendencia> IntencoesAbandonadas(const std::filesystem::path& dbf);

// The same dead writers' intents, seen without taking their slots and
// with the intent file opened for reading only (tools that only look): a
// slot is a dead writer's when a read lock on its lock byte is granted.
// REQUIRES: no table object of this process writes the table.
std::vector<Intencao> IntencoesVistas(const std::filesystem::path& dbf);

// Removes the table's intent file when no slot in it is armed or held (a
// writer killed before it armed its slot leaves such a file). REQUIRES: the
// table's header lock.
void RemoveIntencoesVazias(const std::filesystem::path& dbf);

// One table object's slot.
class Anuncio {
 public:
  // `guarda` takes (true) and releases (false) the table's header lock:
  // claiming a slot and removing the file happen under it, so that nobody
  // claims a slot in a file that is being removed.
  Anuncio(std::filesystem::path dbf, std::function<void(bool)> guarda);
  ~Anuncio();
  Anuncio(const Anuncio&) = delete;
  Anuncio& operator=(const Anuncio&) = delete;

  // Arms the slot for `operacao` over these index files (names) and makes it
  // durable before returning. For "gravacao" nothing is written when the
  // slot already covers the files, nor for the operation already armed;
  // another operation replaces the slot's operation (the files already
  // announced stay).
  void Anuncia(const std::string& operacao, const std::vector<std::string>& indices,
               const std::string& copia = {});
  bool Armado() const;
  // The changes the armed slot covers were left half-done (an error on the
  // way): Conclui will leave the slot for the next opener's repair.
  void Falhou();
  // Every change is on disk (`sincroniza` flushes table and indexes first):
  // empties and releases the slot, and removes the file when no slot is in
  // use. After Falhou, releases the slot as it is instead.
  void Conclui(const std::function<void()>& sincroniza);
  // Releases the slot as it is (the table is being dropped after an error).
  void Abandona();

 private:
  void Libera(bool esvazia);

  std::filesystem::path dbf_;
  std::function<void(bool)> guarda_;
  std::shared_ptr<ArquivoIntencoes> arquivo_;
  int vaga_ = -1;
  Intencao atual_;
  bool falhou_ = false;
};

}  // namespace kv::xbase
