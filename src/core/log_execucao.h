// Elapsed-time text, the lote folder and the log files' names and writing.
#pragma once

#include <filesystem>
#include <string>

#include "core/codepage.h"
#include "core/estado.h"
#include "core/interacao.h"
#include "core/valor.h"

namespace kv {

// Hours, minutes and seconds between two moments ("%0.2d:%0.2d:%0.2d"); the
// seconds field runs from 01 to 60 (one more than the remainder), as the
// ERP's reports have always shown it.
std::string calculatempo(const DataHora& data1, const DataHora& data2);

// The "lote" folder of the data directory; created (one level) when missing.
std::filesystem::path CriaPastaLote(const std::string& diretorio);

// Full name of a log file: lote folder, prefix, "_", batch as StrZero(8), "_",
// then year, month, hour and minutes taken by character position from the
// station's short date and long time texts, ".txt".
std::filesystem::path NomeArquivoLog(const std::string& diretorio, const std::string& prefixo,
                                     std::int32_t lote, const DataHora& agora,
                                     const Regiao& regiao);

// Saves every journal line (CR LF, in the system's ANSI code page, whatever
// the ERP tables use: every log file alike) to `arquivo`, replacing it.
// Throws kv::Erro (Io) when it cannot be written.
void SalvaDiario(Interacao& interacao, const std::filesystem::path& arquivo);

}  // namespace kv
