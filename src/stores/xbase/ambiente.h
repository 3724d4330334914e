// The engine's environment: the data directory, the code page of text
// fields, the lock scheme and the open files of this process (one descriptor
// per file, because POSIX drops a process's fcntl locks when any descriptor
// of the file is closed).
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>

#include "core/codepage.h"
#include "core/relogio.h"
#include "core/valor.h"

namespace kv::xbase {

// Lock offsets of the ERP's programs. FoxPro/VFP is the default.
enum class EsquemaBloqueio { FoxPro, Clipper };

// How tables are opened.
//   Gravacao  read and write; opening repairs what a killed writer left
//             (reparaAoAbrir).
//   Leitura   every file opened for reading only: nothing is written or
//             repaired, and a table that needs a repair (a dead writer's
//             intent, a header that does not match the file) is refused
//             with an error that names the fault.
//   Inspecao  as Leitura, but such a table is opened all the same, for a
//             check to report what is wrong with it.
// Leitura and Inspecao are for tools that only look: a process that also
// writes the same tables must not use them (POSIX drops a process's locks
// on a file when any descriptor of it is closed).
enum class Acesso { Gravacao, Leitura, Inspecao };

struct Ambiente {
  std::filesystem::path diretorio;
  CodePage codePage = CodePage::Cp1252;
  EsquemaBloqueio esquema = EsquemaBloqueio::FoxPro;
  bool ocultaApagados = true;  // deleted records hidden (always, in this program)
  // The station's formats, for text written into number and date fields and
  // for numbers and dates read as text.
  Regiao regiao;
  // The clock for the header's last-update date (null: the system clock).
  const Relogio* relogio = nullptr;
  // Today, by that clock.
  kv::Data Hoje() const {
    return relogio != nullptr ? relogio->Agora().data : RelogioSistema().Agora().data;
  }
  // Opening a table puts right what a killed writer left behind (intencao.h):
  // index files named by a dead writer's intent are rebuilt, a header count
  // behind the records written is raised. Tools that only look turn it off.
  bool reparaAoAbrir = true;
  Acesso acesso = Acesso::Gravacao;
  // Told of every repair made, one line each (the run's journal). Null: the
  // lines go to the exception log.
  std::function<void(const std::string&)> registraReparo;
  // Told of every text a C field did not take as it was (cut to the field's
  // width, characters outside the code page stored as '?'), one line per
  // field written, naming table, field and record. Null: not told.
  std::function<void(const std::string&)> registraAlteracao;
};

}  // namespace kv::xbase
