/*
 * Builds the shared frame of a run on Interacao and EstadoPrograma. IniciaRotina has to come
 * first, because EncerraRotina measures from the start time it stores. Errors go through
 * AdicionaErro so that they are counted. GravaArquivoLog adds the file name to the journal before
 * saving, so each log file ends with its own name.
 */
#include "core/quadro_rotina.h"

#include "core/log_execucao.h"

namespace kv {

void IniciaRotina(Interacao& interacao, EstadoPrograma& estado) {
  estado.inicioExecucao = interacao.Relogio().Agora();
}

std::string LinhaTempoGasto(const EstadoPrograma& estado, const DataHora& agora) {
  // calculatempo uses the absolute difference and adds one second. For example, 90.5 s elapsed
  // gives s = 90, minutes 1, seconds 90 − 60 + 1 = 31, so "00:01:31".
  return "Tempo Gasto:" + calculatempo(agora, estado.inicioExecucao);
}

void EncerraRotina(Interacao& interacao, const EstadoPrograma& estado) {
  interacao.Adiciona("");
  interacao.Adiciona(LinhaTempoGasto(estado, interacao.Relogio().Agora()));
}

std::filesystem::path GravaArquivoLog(Interacao& interacao, const EstadoPrograma& estado,
                                      const std::string& prefixo, const Regiao& regiao,
                                      const std::string& diretorio) {
  // The folder is made first: NomeArquivoLog only builds a path, and the ofstream in SalvaDiario
  // does not create directories.
  CriaPastaLote(diretorio);
  const auto nome =
      NomeArquivoLog(diretorio, prefixo, estado.loteAtual, interacao.Relogio().Agora(), regiao);
  interacao.Adiciona(nome.string());
  SalvaDiario(interacao, nome);
  return nome;
}

std::filesystem::path GravaArquivoLog(Interacao& interacao, const EstadoPrograma& estado,
                                      const std::string& prefixo, const Regiao& regiao) {
  return GravaArquivoLog(interacao, estado, prefixo, regiao, estado.sDiretorio);
}

void ErroDeEtapa(Interacao& interacao, const std::string& texto) {
  interacao.MensagemErro(texto);
  interacao.AdicionaErro("Erro:" + texto);
}

std::string EntradaErroDeRegistro(const std::string& texto, const std::string& codigo) {
  // A single entry, so it is counted once. For example, "falha" and "123" give
  // "falha\rRegistro:123", with the CR inside the line.
  return texto + "\rRegistro:" + codigo;
}

void ErroDeRegistro(Interacao& interacao, const std::string& texto, const std::string& codigo) {
  interacao.AdicionaErro(EntradaErroDeRegistro(texto, codigo));
}

void RegistraErroAbertura(Interacao& interacao, const std::string& texto,
                          const std::string& caminho, bool conexaoInstavel) {
  // What the person can act on first, the server's words after it.
  interacao.MensagemErro(conexaoInstavel ? "Conexão da Internet instavel\r\r" + texto : texto);
  interacao.Adiciona("-------------------- ");
  interacao.AdicionaErro(" Erro: " + texto);
  interacao.Adiciona(" Path: " + caminho);
  if (conexaoInstavel) {
    interacao.Adiciona(" ");
    interacao.Adiciona(" Conexão da Internet instavel");
    interacao.Adiciona(" ");
  }
  interacao.Adiciona("---------- ");
}

void RegistraErro(Interacao& interacao, EstadoPrograma& estado, const std::string& texto) {
  ErroDeEtapa(interacao, texto);
  estado.erroExecucao = true;
}

void ErroDeEtapaComLog(Interacao& interacao, const EstadoPrograma& estado, const Regiao& regiao,
                       const std::string& texto) {
  ErroDeEtapa(interacao, texto);
  // Uses the state's data directory and loteAtual, so the name starts with "Erro_" and the batch
  // as eight digits.
  GravaArquivoLog(interacao, estado, "Erro", regiao);
}

}  // namespace kv
