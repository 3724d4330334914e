// Stations of the end-to-end suite: a data directory written by the demo
// data generator (a head office, or the station of one sales rep) naming a
// web database on the private MariaDB, a kvgest.ini with the tests' launch
// password, and the runs through the real headless runner.
#pragma once

#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "apoio/bancos_teste.h"
#include "apoio/pasta_temporaria.h"
#include "apoio/processo_filho.h"
#include "demo/gerador_erp.h"

namespace kv::teste {

// One record of an ERP table, every field as text (trailing blanks cut).
using RegistroErp = std::map<std::string, std::string>;

// What one run printed: its journal on stdout, its messages on stderr.
struct Execucao {
  std::string rotina;
  int status = -1;
  std::string saida, erros;

  // The messages, without the start-up's note that the machine has no
  // Internet (this test machine has no default route).
  std::vector<std::string> Mensagens() const;
  // Ended normally: exit status 0, or 1 for that note alone.
  bool Limpa() const;
  // The log file the journal names (its last line under the lote folder),
  // or empty.
  std::filesystem::path ArquivoLog() const;
  // The batch number after the last `rotulo` ("Lote Exportado:") at a line
  // start: a batch made again after a conflict says it twice.
  std::optional<int> Lote(const std::string& rotulo) const;
  // Everything, for failure messages.
  std::string Relato() const;
};

class EstacaoE2e {
 public:
  // `vendedor` 0: the head office; N: the station of sales rep N. `extraIni`
  // is appended to kvgest.ini (whole sections). `soquete` names the server
  // the station reaches (a node of a cluster); empty: the web's own.
  EstacaoE2e(const BancoWebTeste& web, int vendedor, std::uint64_t semente = 7,
             std::string extraIni = "", const std::string& soquete = "");

  // kvsinc --executa `rotina` [opcoes] --ini ... DIR USER PASSWORD, started
  // now; Termina() waits.
  std::unique_ptr<ProcessoFilho> Inicia(const std::string& rotina,
                                        const std::vector<std::string>& opcoes = {}) const;
  // Started and waited for.
  Execucao Executa(const std::string& rotina, const std::vector<std::string>& opcoes = {}) const;
  static Execucao Resultado(const std::string& rotina, ProcessoFilho& p);

  // Live records of an ERP table of this station, in physical order.
  std::vector<RegistroErp> Registros(const std::string& tabela) const;
  // The log file of batch `lote` in the station's lote folder, or empty.
  std::filesystem::path LogDoLote(int lote) const;
  // Adds pending DAVs as the rep would; their numbers.
  std::vector<std::string> NovosDAVs(int quantidade, std::uint64_t rodada) const;

  const std::filesystem::path& Dados() const { return dados_.Caminho(); }
  // The exception log of the station's runs (they start in its settings' folder).
  std::filesystem::path RegistroExcecoes() const { return config_.Caminho() / "KvLogErro_VIDEZAR"; }
  xbase::OpcoesGerador opcoes;

 private:
  PastaTemporaria dados_, config_;
  std::filesystem::path ini_;
};

inline constexpr const char* kSenhaE2e = "e2e-senha";

// The exporta-cadastros boxes that publish every reference table.
inline const std::vector<std::string> kTodosOsCadastros = {
    "--marca", "cClientes,cGrupoEmp,cTabPrecos,cEstados,cProdutos,cCondPag,cVendedores"};
// The three map numbers the head office types for a batch.
inline const std::vector<std::string> kTresMapas = {"--mapa", "1", "--mapa", "2", "--mapa", "3"};

// A live DAV of a station: its header record and its items (only the
// fields that travel, sorted).
struct DAVErp {
  RegistroErp cabecalho;
  std::vector<RegistroErp> itens;
};
std::vector<DAVErp> DAVs(const EstacaoE2e& estacao);

// Whether the log file holds the journal line `linha`.
bool LogContem(const std::filesystem::path& arquivo, const std::string& linha);

// The header fields that must arrive unchanged.
RegistroErp CamposQueViajam(const RegistroErp& cabecalho);
// Whether `chegou` (at the head office) carries `enviado` (from the rep);
// otherwise what differs.
std::string Diferencas(const DAVErp& enviado, const DAVErp& chegou);

}  // namespace kv::teste
