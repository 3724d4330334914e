// FoxPro compound index files (.CDX): the tag directory, the tags' B-trees of
// 512-byte pages with compressed leaf keys, and the key expressions.
//
// Keys handed to and from this layer are already encoded the way the CDX
// stores them (text keys blank-padded raw bytes; numeric and date keys as
// 8-byte sortable doubles), so comparing keys is memcmp. ExpressaoChave
// turns a record into its key.
//
// Shared access: while reading pages a tag holds a read lock on byte
// 0x7FFFFFFE of the CDX file and while changing them a write lock; after a
// change it bumps the change counter at offset 8 (big-endian) so that other
// programs drop their cached pages, and drops its own cached pages when it
// sees another program's counter change.
//
// Pages read from disk are outside input: every length and offset is checked
// and a bad one gives kv::Erro (Corrupcao) naming the file, never a crash.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "stores/xbase/estrutura.h"
#include "stores/xbase/interno/arquivo.h"

namespace kv::xbase {

// A compiled xBase key (or FOR) expression over one table's fields.
class ExpressaoChave {
 public:
  enum class Tipo { Texto, Numero, Data, Logico };

  // Throws kv::Erro (Sintaxe) when the engine cannot evaluate the expression.
  static ExpressaoChave Compila(std::string_view texto, const Estrutura& estrutura);

  Tipo TipoResultado() const;
  // Length of the encoded key (8 for numbers and dates).
  int Tamanho() const;
  // The encoded key of a record (`registro` points at the delete-flag byte).
  std::string Avalia(const std::uint8_t* registro) const;
  // For a FOR clause (Tipo::Logico): whether the record belongs to the tag.
  bool Verdadeiro(const std::uint8_t* registro) const;

  ExpressaoChave(const ExpressaoChave&);
  ExpressaoChave& operator=(const ExpressaoChave&);
  ExpressaoChave(ExpressaoChave&&) noexcept;
  ExpressaoChave& operator=(ExpressaoChave&&) noexcept;
  ~ExpressaoChave();

  struct No;  // a node of the compiled tree (defined in expressao_chave.cpp)

 private:
  ExpressaoChave() = default;
  std::shared_ptr<const No> raiz_;
  Tipo tipo_ = Tipo::Texto;
  int tamanho_ = 0;
};

// Encodings used by numeric and date keys.
std::string CodificaNumero(double valor);  // 8 bytes, memcmp-sortable
double DecodificaNumero(std::string_view chave);

struct EntradaIndice {
  std::string chave;  // encoded, exactly the tag's key length
  std::uint32_t recno = 0;
};

// An entry seen by a cursor: the key's bytes stay in the cursor and are
// valid until it moves.
struct EntradaVista {
  std::string_view chave;
  std::uint32_t recno = 0;
};

// The entries of a tag being rebuilt: each is the encoded key followed by
// its record number in four big-endian bytes, so that comparing two
// entries' bytes orders them as an ascending tag does (key, then record
// number).
//
// Entries are sorted a run at a time as they come, so that a load that
// hands them over as it goes leaves only the merge for the end. The runs
// sorted so far stay in memory up to a limit; past it they are written to
// a temporary file, so that a table of any size is rebuilt in the same
// few megabytes. They are then read back once, merged, in the tag's order.
class ChavesReconstrucao {
 public:
  struct Limites {
    std::size_t entradasPorTrecho = 128 * 1024;
    std::size_t bytesEmMemoria = 8 * 1024 * 1024;  // sorted runs held before they go to disk
  };

  // `descendente`: read back in a descending tag's order (the ascending
  // order reversed).
  ChavesReconstrucao(int tamanhoChave, bool descendente);
  ChavesReconstrucao(int tamanhoChave, bool descendente, Limites limites);
  ~ChavesReconstrucao();
  ChavesReconstrucao(ChavesReconstrucao&&) noexcept;
  ChavesReconstrucao& operator=(ChavesReconstrucao&&) noexcept;

  // Throws kv::Erro (Uso) when the key is not of the declared length, Io
  // when the temporary file cannot be written.
  void Adiciona(std::string_view chave, std::uint32_t recno);
  // Room for `quantidade` entries in memory (at most a run's).
  void Reserva(std::size_t quantidade);

  // Ends the adding: the entries are read from now on, once, in the tag's
  // order. `soPrimeiraDeCadaChave`: of equal keys, only the entry with the
  // lowest record number (a unique tag's choice).
  void IniciaLeitura(bool soPrimeiraDeCadaChave);
  // The next entry (Passo() bytes), valid until the next call; null after
  // the last.
  const std::uint8_t* Proxima();

  int TamanhoChave() const { return static_cast<int>(tamanho_); }
  bool Descendente() const { return descendente_; }
  std::size_t Passo() const { return tamanho_ + 4; }
  // Entries added.
  std::size_t Quantidade() const { return quantidade_; }

 private:
  struct Leitura;  // the spilled runs and the merge (chaves_reconstrucao.cpp)
  void GuardaTrecho();

  std::size_t tamanho_;
  bool descendente_;
  Limites limites_;
  std::size_t quantidade_ = 0;
  std::vector<std::uint8_t> bytes_;                 // entries not in a sorted run yet
  std::vector<std::vector<std::uint8_t>> trechos_;  // sorted runs in memory
  std::size_t emTrechos_ = 0;                       // bytes in `trechos_`
  std::unique_ptr<Leitura> leitura_;
};

class ArquivoCdx;

// One tag of a CDX file.
class TagCdx {
 public:
  virtual ~TagCdx() = default;

  virtual const std::string& Nome() const = 0;       // upper case
  virtual const std::string& Expressao() const = 0;  // key expression text
  virtual const std::string& Filtro() const = 0;     // FOR clause text, may be empty
  virtual bool Unica() const = 0;
  virtual bool Descendente() const = 0;
  virtual int TamanhoChave() const = 0;

  // Empty when this engine can keep the tag current; otherwise the reason
  // (an expression, FOR clause or collation it cannot evaluate). Tables with
  // such a tag refuse writes with that reason.
  virtual std::string MotivoSomenteLeitura() const = 0;
  // The compiled key expression (valid when MotivoSomenteLeitura() is empty).
  virtual const ExpressaoChave& Chave() const = 0;
  // Whether the record belongs to the tag (FOR clause; true when none).
  virtual bool Pertence(const std::uint8_t* registro) const = 0;

  virtual void Insere(std::string_view chave, std::uint32_t recno) = 0;
  // Removes the entry (chave, recno); false when it was not there.
  virtual bool Remove(std::string_view chave, std::uint32_t recno) = 0;
  // Record number of the first entry whose key starts with `chave` (in tag
  // order); nullopt when none.
  virtual std::optional<std::uint32_t> Busca(std::string_view chave) = 0;
  // Every entry in tag order (descending tags: as the tag orders them).
  virtual std::vector<EntradaIndice> Entradas() = 0;
  // Replaces the whole tree by these entries in one sorted pass. The table
  // hands them over in record order (only records that Pertence); this call
  // sorts them in tag order (key, then record number; descending tags
  // reversed), keeps the first of equal keys in a unique tag, and writes
  // the new pages level by level in long sequential writes.
  virtual void Reconstroi(ChavesReconstrucao chaves) = 0;
  void Reconstroi(const std::vector<EntradaIndice>& entradas);

  // Ordered walk without materialising every entry. A walk over a whole
  // table steps once per record, so stepping inside the entries read at
  // the last look at the index and reading their record numbers are inline
  // here; keys are decoded only when asked for.
  class Cursor {
   public:
    virtual ~Cursor() = default;
    bool Fim() const { return fim_; }
    // The current entry's record number (no key decoded).
    std::uint32_t Recno() const { return recnos_[indice_]; }
    EntradaVista Atual() const { return {Chave(), Recno()}; }
    void Proximo() {
      if (indice_ + 1 < quantidade_ && versaoLida_ == *versaoIndice_) {
        ++indice_;
      } else {
        ProximoLote();
      }
    }

   protected:
    explicit Cursor(const std::uint64_t& versaoIndice) : versaoIndice_(&versaoIndice) {}
    // The current entry's key; valid until the cursor moves.
    virtual std::string_view Chave() const = 0;
    // Proximo when the next entry is not among those read (or the index
    // changed since they were).
    virtual void ProximoLote() = 0;

    // The entries read at the last look at the index: their record numbers
    // and the current one's place among them. `versaoLida_` is the index's
    // version then; `versaoIndice_` points at the index's version now.
    const std::uint32_t* recnos_ = nullptr;
    std::size_t quantidade_ = 0;
    std::size_t indice_ = 0;
    std::uint64_t versaoLida_ = 0;
    bool fim_ = false;

   private:
    const std::uint64_t* versaoIndice_;
  };
  // Positioned at the first entry whose key is >= chave (empty: the first).
  virtual std::unique_ptr<Cursor> Posiciona(std::string_view chave = {}) = 0;

  // The sibling links of every level of the tree against the tree itself:
  // walking the leaves (or any level) by right sibling, or back by left
  // sibling, must meet exactly the pages the tree holds, in its order (other
  // programs walk by sibling). Empty when they do; otherwise the first link
  // that does not. Pages that cannot be read: kv::Erro (Corrupcao).
  virtual std::string ConfereIrmaos() = 0;

  // Holds the index file's read lock while the object lives: the tag's
  // reads meanwhile see one state of the file and take no lock each (a
  // check seeks once per key: a lock and a look at the file per seek cost
  // more than the seek). Writers of other programs wait meanwhile.
  class LeituraContinua {
   public:
    virtual ~LeituraContinua() = default;
  };
  virtual std::unique_ptr<LeituraContinua> MantemLeitura() = 0;
};

class ArquivoCdx {
 public:
  virtual ~ArquivoCdx() = default;

  // Opens an existing CDX for the table whose fields are `estrutura`, in the
  // same share mode as its table (`somenteLeitura`: for reading only, as
  // tools that only look open it; changing a tag then fails).
  static std::unique_ptr<ArquivoCdx> Abre(const std::filesystem::path& caminho,
                                          const Estrutura& estrutura, Compartilhamento modo,
                                          bool somenteLeitura = false);
  // Creates a CDX file with one tag (the ERP's layout: file = tag + .CDX).
  static std::unique_ptr<ArquivoCdx> Cria(const std::filesystem::path& caminho,
                                          const std::string& nomeTag, const std::string& expressao,
                                          const std::string& filtro, bool unica, bool descendente,
                                          const Estrutura& estrutura, Compartilhamento modo);

  virtual const std::filesystem::path& Caminho() const = 0;
  virtual std::vector<TagCdx*> Tags() = 0;
  // Tag by name without regard to case; nullptr when absent.
  virtual TagCdx* Tag(std::string_view nome) = 0;
  // Forces the index to stable storage (fdatasync). Pages are written to the
  // file as each change happens, so other programs see them without this;
  // it costs a disk flush, so call it where durability is needed.
  virtual void Sincroniza() = 0;
  // Empties the list of free pages (a writer killed between taking a page
  // from the list and publishing the list leaves it pointing into a tree).
  // The pages on it stay unused. Done before a repair rebuilds the tags.
  virtual void DescartaListaLivre() = 0;
};

}  // namespace kv::xbase
