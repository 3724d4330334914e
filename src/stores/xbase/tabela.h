// A long-lived table object over one DBF file and its CDX index files, as
// the runs use the ERP's tables: set the data directory and the name, open
// (shared or exclusive), walk, locate, insert / edit / post / cancel, zap,
// pack, close. Runs open and close it many times; they never recreate it.
//
// Writes keep every open index current and follow the ERP's lock protocol
// (ambiente.h): editing a record in a shared table takes its record lock and
// fails at once when another process holds it; an append takes the header
// lock (and keeps the new record locked until its keys are in). Deleted
// records are invisible. Text fields are converted between the table's code
// page and UTF-8 here.
//
// Crash safety (intencao.h): changes that cannot be one write are announced
// in an intent file beside the table first; opening a table finishes what a
// killed writer left half-done and rebuilds the index files it named, and
// reports each repair through Ambiente::registraReparo.
//
// REQUIRES: one thread at a time.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/valor.h"
#include "stores/xbase/ambiente.h"
#include "stores/xbase/estrutura.h"
#include "stores/xbase/formato_registro.h"

namespace kv::xbase {

class TagCdx;

class Tabela {
 public:
  explicit Tabela(Ambiente& ambiente);
  ~Tabela();
  Tabela(const Tabela&) = delete;
  Tabela& operator=(const Tabela&) = delete;

  // On a closed table: the table name ("SIPVENDA", with or without ".dbf")
  // and its index files ("SICODPVE.CDX", ...). When no list is set, the
  // catalogue's list for that table is used.
  void DefineNome(std::string nome);
  void DefineIndices(std::vector<std::string> arquivos);
  void LimpaIndices();
  const std::string& Nome() const;

  // Both opens repair what a killed writer left (unless the environment
  // turns repairs off); a repair in a shared table waits a few seconds for
  // other stations' record locks and fails with kv::Erro Bloqueio after.
  void Abre();           // shared
  void AbreExclusivo();  // fails (kv::Erro Bloqueio) while another program has it open
  void Fecha();
  bool Aberta() const;
  bool Exclusiva() const;

  const kv::xbase::Estrutura& Estrutura() const;
  bool TemCampo(std::string_view nome) const;

  // Live records (deleted ones are not counted). In shared mode the file
  // size is taken as the truth: other programs may have appended.
  std::uint32_t ContaRegistros();

  // Controlling index by tag name (empty: physical order).
  void DefineOrdem(std::string_view tag);
  void Primeiro();
  void Proximo();
  bool Fim() const;
  std::uint32_t Recno() const;
  // Exact, case-sensitive comparison of the field's text with `valor`
  // (trailing blanks of the field ignored). Uses an index on that field
  // when one is open. Leaves the table on the record found, or at the end.
  bool Localiza(std::string_view campo, std::string_view valor);
  // Seek in the controlling index: the first record whose key starts with
  // the encoded key text. False (and at the end) when none.
  bool Busca(std::string_view chave);
  // Goes to record `recno` (physical number). False (and at the end) when
  // there is no such record or it is hidden as deleted.
  bool VaiPara(std::uint32_t recno);
  // VaiPara and Edita in one, the record read once, after its lock is
  // taken: for marking many records reached by number. False as VaiPara;
  // kv::Erro Bloqueio as Edita.
  bool EditaRegistro(std::uint32_t recno);

  // Reading the current record.
  std::string Texto(std::string_view campo) const;  // UTF-8; numbers as the field's text
  std::int64_t Inteiro(std::string_view campo) const;
  double Real(std::string_view campo) const;
  std::int64_t Moeda(std::string_view campo) const;  // x 10,000
  Valor Variante(std::string_view campo) const;      // typed; blank N/D fields read as null
  bool Nulo(std::string_view campo) const;
  // The field as stored, bytes unchanged, in the dump's form (dbf.h).
  std::string TextoBruto(std::string_view campo) const;
  // The same for field number `indice` of Estrutura().campos, for a reader
  // that goes over every field of every record: a view of the current
  // record (or of `apoio`, overwritten), valid until the record changes.
  std::string_view TextoBrutoDoCampo(std::size_t indice, std::string& apoio) const;
  // Whether the current record is marked deleted (such records are visible
  // only when the environment shows them: support tools).
  bool Apagado() const;

  // Writing: only between Insere/Edita and Grava/Cancela.
  void Insere();   // new blank record at the end, written on Grava
  void Edita();    // locks the record in shared mode; kv::Erro Bloqueio when held
  void Grava();    // writes the record, keeps the indexes current, releases the lock
  void Cancela();  // drops unposted changes, releases the lock
  // Writes the record being edited (not one being inserted) and keeps
  // editing it with its lock held: a record stored in several steps that no
  // other program can take in between. Grava or Cancela ends the edit.
  void GravaMantendoEdicao();
  bool EmEdicao() const;
  void DefineTexto(std::string_view campo, std::string_view valor);  // UTF-8 in
  void DefineInteiro(std::string_view campo, std::int64_t valor);
  void DefineReal(std::string_view campo, double valor);
  void DefineValor(std::string_view campo, const Valor& valor);
  void Apaga();  // marks the current record deleted (locks it like Edita)
  // The open table's record layout, to build records elsewhere
  // (formato_registro.h), and the append of one such record: Insere, the
  // record's bytes (delete flag first) and Grava in one call. kv::Erro Uso
  // when the bytes are not one record of this table.
  FormatoRegistro Formato() const;
  void InsereRegistro(std::span<const std::uint8_t> registro);

  // On an exclusively open table: remove all records / purge deleted ones.
  // Indexes are rebuilt in one sorted pass. Pack writes the live records to
  // <TABLE>.kvp first and then over the table, so it needs room for them.
  void Zap();
  void Pack();
  void Reindexa();

  // Bulk refill: appends many records and rebuilds the indexes once at the
  // end (used after Zap on exclusive tables).
  void IniciaCargaEmMassa();
  void TerminaCargaEmMassa();

  // For support tools (kvdbf check, seek): the open tags, the current
  // record's bytes (delete flag first), why a field of it does not hold a
  // value of its type ("" when it does: dbf.h) and the file's facts.
  std::vector<TagCdx*> Tags() const;
  std::span<const std::uint8_t> RegistroBruto() const;
  std::string ProblemaConteudo(int campo) const;
  struct Info {
    std::filesystem::path caminho;
    std::uint8_t versao = 0;
    std::uint32_t registrosCabecalho = 0;  // as the header says now
    std::uint32_t tamanhoCabecalho = 0;
    std::uint32_t tamanhoRegistro = 0;
    std::uint64_t tamanhoArquivo = 0;
    std::string problemaTamanhoCabecalho;  // dbf.h; "" when the length fits the field list
  };
  Info Informacoes() const;

  // Data-aware display (the window's grids bound to this table).
  void SuspendeExibicao();
  void RetomaExibicao();
  bool ExibicaoSuspensa() const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace kv::xbase
