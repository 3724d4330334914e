// The frame every run shares: its start time, its closing lines, its log
// file, and the three forms an error takes in the journal. Each run calls
// these in the order its own steps give; none writes them by hand.
#pragma once

#include <filesystem>
#include <string>

#include "core/estado.h"
#include "core/interacao.h"
#include "core/valor.h"

namespace kv {

// Takes the run start time, kept in the program state for "Tempo Gasto:".
void IniciaRotina(Interacao& interacao, EstadoPrograma& estado);

// "Tempo Gasto:" line of the end of a run.
std::string LinhaTempoGasto(const EstadoPrograma& estado, const DataHora& agora);

// The end of a run: an empty line, then the "Tempo Gasto:" line.
void EncerraRotina(Interacao& interacao, const EstadoPrograma& estado);

// The run's log file: CriaPastaLote, the name for `prefixo` and the current
// batch, that name appended to the journal, the journal saved under it; in
// the lote folder of `diretorio` (by default the station's data directory).
std::filesystem::path GravaArquivoLog(Interacao& interacao, const EstadoPrograma& estado,
                                      const std::string& prefixo, const Regiao& regiao,
                                      const std::string& diretorio);
std::filesystem::path GravaArquivoLog(Interacao& interacao, const EstadoPrograma& estado,
                                      const std::string& prefixo, const Regiao& regiao);

// The three forms of an error in the journal.
//
// A step of a run that failed: the text in a message box, then "Erro:" +
// text in the journal.
void ErroDeEtapa(Interacao& interacao, const std::string& texto);

// One record that failed while the run goes on: the text + "\r" +
// "Registro:" + the record's code, one journal entry, no message box.
std::string EntradaErroDeRegistro(const std::string& texto, const std::string& codigo);
void ErroDeRegistro(Interacao& interacao, const std::string& texto, const std::string& codigo);

// A failure while opening a run's data stores: the text in an error box
// (after "Conexão da Internet instavel" and an empty line when
// `conexaoInstavel`), then the error block "-------------------- ",
// " Erro: " + text, " Path: " + the data directory, "---------- " (trailing
// blanks are part of the lines). With `conexaoInstavel` the lines " ",
// " Conexão da Internet instavel", " " come before the closing one.
void RegistraErroAbertura(Interacao& interacao, const std::string& texto,
                          const std::string& caminho, bool conexaoInstavel = false);

// Forms built on these.
//
// A step error that also raises the run error flag (the shop-floor import
// reports its outcome by it).
void RegistraErro(Interacao& interacao, EstadoPrograma& estado, const std::string& texto);

// A step error after which the journal so far is saved as the "Erro" log
// file; the run goes on.
void ErroDeEtapaComLog(Interacao& interacao, const EstadoPrograma& estado, const Regiao& regiao,
                       const std::string& texto);

}  // namespace kv
