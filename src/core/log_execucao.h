// Elapsed-time text, the lote folder, log files and error reporting shared
// by every run.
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

// CriaPastaLote, build the name, append it to the journal, save the journal.
std::filesystem::path GravaArquivoLog(Interacao& interacao, const EstadoPrograma& estado,
                                      const std::string& prefixo, const Regiao& regiao);

// "Erro:" + text in the journal, the text in a message box, run error flag up.
void RegistraErro(Interacao& interacao, EstadoPrograma& estado, const std::string& texto);

// A failure while opening a run's data stores: the text in an error box
// (after "Conexão da Internet instavel" and an empty line when
// `conexaoInstavel`),
// then the error block "-------------------- ", " Erro: " + text,
// " Path: " + the data directory, "---------- " (trailing blanks are part
// of the lines). With `conexaoInstavel` the lines " ",
// " Conexão da Internet instavel", " " come before the closing one.
void RegistraErroAbertura(Interacao& interacao, const std::string& texto,
                          const std::string& caminho, bool conexaoInstavel = false);

// "Tempo Gasto:" line of the end of a run.
std::string LinhaTempoGasto(const EstadoPrograma& estado, const DataHora& agora);

}  // namespace kv
