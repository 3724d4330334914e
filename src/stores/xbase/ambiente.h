// The engine's environment: the data directory, the code page of text
// fields, the lock scheme and the open files of this process (one descriptor
// per file, because POSIX drops a process's fcntl locks when any descriptor
// of the file is closed).
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>

#include "shell/core/codepage.h"
#include "shell/core/relogio.h"
#include "shell/core/valor.h"

namespace kv::xbase {

// Lock offsets of the ERP's programs. FoxPro/VFP is the default.
enum class EsquemaBloqueio { FoxPro, Clipper };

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
};

}  // namespace kv::xbase
