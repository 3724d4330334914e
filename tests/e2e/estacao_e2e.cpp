/*
 * Runs the sync program as a child process against a generated ERP station and reads back what it
 * left. The constructor generates the station's data folder and writes its settings file. Inicia
 * starts one routine; Resultado waits for it and gathers exit status, output and error text into
 * an Execucao, whose helpers judge the run and find batch numbers and log paths. The free
 * functions read DAVs back from the station's tables, pair each header with its sorted items, and
 * report differences in the fields compared between the sent and the arrived DAV.
 */
#include "estacao_e2e.h"

#include <algorithm>
#include <fstream>
#include <sstream>

#include "apoio/ini_teste.h"
#include "core/texto.h"
#include "station/senha_acesso.h"
#include "stores/xbase/tabela.h"

namespace kv::teste {
namespace {

// Printed by a run without internet access: Mensagens drops it, and Limpa accepts exit status 1
// only when it appears.
const std::string kNotaSemInternet = "MENSAGEM: Você esta sem conexão com a Internet Sem Internet";

// Splits on '\n' only: "a\nb\n" gives "a" and "b", with no empty last line, and any '\r' stays in
// the line.
std::vector<std::string> Linhas(const std::string& texto) {
  std::vector<std::string> r;
  std::istringstream in(texto);
  for (std::string l; std::getline(in, l);) r.push_back(l);
  return r;
}

// Only these header fields are compared by Diferencas; any other header column may differ without
// being reported.
const char* const kCamposCabecalho[] = {"CDCLI_PVE", "CDCPG_PVE",  "DATA_PVE",   "VRTOT_PVE",
                                        "VRDES_PVE", "COD_TM_PVE", "COD_VE_PVE", "OBS_PVE"};
const char* const kCamposItem[] = {"CODPRO_ITP", "QTDE_ITP", "VALOR_ITP", "PRVEN_ITP", "DESC_ITP"};

// Map order is by key, so the text is the same for equal records; every pair ends with a space.
std::string Texto(const RegistroErp& r) {
  std::string t;
  for (const auto& [k, v] : r) t += k + "=" + v + " ";
  return t;
}

}  // namespace

std::vector<std::string> Execucao::Mensagens() const {
  std::vector<std::string> r;
  for (const auto& l : Linhas(erros)) {
    // Only an exact match is dropped, so an empty line in the error text still counts as a
    // message.
    if (l != kNotaSemInternet) r.push_back(l);
  }
  return r;
}

bool Execucao::Limpa() const {
  // Clean means no other message and exit status 0, or status 1 when the no-internet note was
  // printed.
  return Mensagens().empty() &&
         (status == 0 || (status == 1 && erros.find(kNotaSemInternet) != std::string::npos));
}

std::filesystem::path Execucao::ArquivoLog() const {
  const auto linhas = Linhas(saida);
  // Scans from the last line back, so the most recent batch log path wins; empty path when no line
  // matches.
  for (auto l = linhas.rbegin(); l != linhas.rend(); ++l) {
    if (l->find("/lote/") != std::string::npos && l->ends_with(".txt")) return *l;
  }
  return {};
}

std::optional<int> Execucao::Lote(const std::string& rotulo) const {
  // Only a label at the start of a line after a newline is found, the last occurrence. With saida
  // "x\nlote 17 ok" and rotulo "lote ", atoi reads 17; text that is not a number gives 0.
  const auto i = saida.rfind("\n" + rotulo);
  if (i == std::string::npos) return std::nullopt;
  return std::atoi(saida.c_str() + i + 1 + rotulo.size());
}

std::string Execucao::Relato() const {
  return rotina + " (saída " + std::to_string(status) + ")\n" + saida + "--- mensagens:\n" + erros;
}

EstacaoE2e::EstacaoE2e(const BancoWebTeste& web, int vendedor, std::uint64_t semente,
                       std::string extraIni, const std::string& soquete) {
  opcoes.semente = semente;
  opcoes.vendedor = vendedor;
  opcoes.codePage = CodePage::Cp850;
  opcoes.bancoWeb = web.Nome();
  xbase::GeraPastaErp(dados_.Caminho(), opcoes);
  ini_ = config_.Caminho() / "kvgest.ini";
  // A rep station gets a SERVIDOR_DAV line; the web section uses the given socket, or the test
  // database's own when none is given.
  EscreveIni(ini_, kSenhaE2e,
             vendedor ? "SERVIDOR_DAV=estacao" + std::to_string(vendedor) + "\n" : "",
             SecaoWeb(soquete.empty() ? web.Configuracao().soquete : soquete) + extraIni);
}

std::unique_ptr<ProcessoFilho> EstacaoE2e::Inicia(
    const std::string& rotina, const std::vector<std::string>& opcoesRotina) const {
  // In the settings' folder: the exception log lands in the current directory.
  std::vector<std::string> args = {"/usr/bin/env", "-C",   config_.Texto(), KV_KVSINC,
                                   "--executa",    rotina, "--ini",         ini_.string()};
  // Routine options go before the three positional arguments: data folder, user, password.
  args.insert(args.end(), opcoesRotina.begin(), opcoesRotina.end());
  // Any nonzero rep number runs as VENDEDOR, rep 0 as ADMIN.
  args.insert(args.end(), {dados_.Texto(), opcoes.vendedor ? "VENDEDOR" : "ADMIN", kSenhaE2e});
  return std::make_unique<ProcessoFilho>(args);
}

Execucao EstacaoE2e::Resultado(const std::string& rotina, ProcessoFilho& p) {
  Execucao e;
  e.rotina = rotina;
  e.status = p.Termina();
  e.saida = p.Saida();
  e.erros = p.Erros();
  return e;
}

Execucao EstacaoE2e::Executa(const std::string& rotina,
                             const std::vector<std::string>& opcoesRotina) const {
  // The child process object is destroyed once Resultado has returned.
  return Resultado(rotina, *Inicia(rotina, opcoesRotina));
}

std::vector<RegistroErp> EstacaoE2e::Registros(const std::string& tabela) const {
  xbase::Ambiente a;
  a.diretorio = dados_.Caminho();
  a.codePage = opcoes.codePage;
  xbase::Tabela t(a);
  t.DefineNome(tabela);
  t.Abre();
  std::vector<RegistroErp> r;
  for (t.Primeiro(); !t.Fim(); t.Proximo()) {
    RegistroErp reg;
    for (const auto& c : t.Estrutura().campos)
      reg[c.nome] = std::string(SemBrancosDireita(t.Texto(c.nome)));
    r.push_back(std::move(reg));
  }
  return r;
}

std::vector<std::string> EstacaoE2e::NovosDAVs(int quantidade, std::uint64_t rodada) const {
  return xbase::AcrescentaDAVs(dados_.Caminho(), opcoes, quantidade, rodada);
}

std::filesystem::path EstacaoE2e::LogDoLote(int lote) const {
  // For lote 7 the prefix is "Lote_00000007_".
  const std::string prefixo = "Lote_" + StrZero(lote, 8, 0) + "_";
  std::filesystem::path achado;
  if (!std::filesystem::is_directory(Dados() / "lote")) return achado;
  for (const auto& f : std::filesystem::directory_iterator(Dados() / "lote")) {
    // If several files match, the last one the directory iteration yields is kept; empty path when
    // none match or the folder is missing.
    if (f.path().filename().string().starts_with(prefixo)) achado = f.path();
  }
  return achado;
}

bool LogContem(const std::filesystem::path& arquivo, const std::string& linha) {
  std::ifstream in(arquivo, std::ios::binary);
  for (std::string l; std::getline(in, l);) {
    // Drops a trailing CR so CRLF logs match; the whole line must equal linha.
    if (!l.empty() && l.back() == '\r') l.pop_back();
    if (l == linha) return true;
  }
  return false;
}

std::vector<DAVErp> DAVs(const EstacaoE2e& estacao) {
  std::map<std::string, std::vector<RegistroErp>> itens;
  for (const auto& i : estacao.Registros("SIITPVEN")) {
    RegistroErp r;
    // Keeps only the item fields that Diferencas compares, grouped by the DAV's code.
    for (const char* c : kCamposItem) r[c] = i.at(c);
    itens[i.at("CODIGO_ITP")].push_back(std::move(r));
  }
  std::vector<DAVErp> davs;
  for (auto& c : estacao.Registros("SIPVENDA")) {
    // A DAV without items gets an empty list; sorting makes the comparison independent of the
    // order items sit in the table.
    auto& lista = itens[c.at("CODIGO_PVE")];
    std::sort(lista.begin(), lista.end());
    davs.push_back({std::move(c), lista});
  }
  return davs;
}

RegistroErp CamposQueViajam(const RegistroErp& cabecalho) {
  RegistroErp r;
  for (const char* c : kCamposCabecalho) r[c] = cabecalho.at(c);
  return r;
}

std::string Diferencas(const DAVErp& enviado, const DAVErp& chegou) {
  std::string d;
  const auto a = CamposQueViajam(enviado.cabecalho), b = CamposQueViajam(chegou.cabecalho);
  // Empty result means both header and items matched.
  if (a != b) d += "cabeçalho: " + Texto(a) + "\n chegou: " + Texto(b) + "\n";
  if (enviado.itens != chegou.itens) {
    d += "itens:";
    for (const auto& i : enviado.itens) d += " [" + Texto(i) + "]";
    d += "\n chegaram:";
    for (const auto& i : chegou.itens) d += " [" + Texto(i) + "]";
  }
  return d;
}

}  // namespace kv::teste
