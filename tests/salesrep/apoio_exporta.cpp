/*
 * Test support for the DAV export. It configures a sales-rep station against the test web database
 * and edits the ST_SINC and field values of DAVs in the SIPVENDA table. It also reads single DAV
 * fields back and splits CP850 log files into lines. EstacaoExporta copies the ERP fixture, points
 * the station at it, and runs the export.
 */
#include "apoio_exporta.h"

#include <fstream>
#include <iterator>
#include <stdexcept>

#include "core/codepage.h"
#include "salesrep/exporta_pedidos_web.h"
#include "stores/xbase/tabela.h"

namespace kv::teste {
namespace {

// The station uses code page 850 and takes its web socket and password from the test database's
// own configuration.
Configuracao ConfiguracaoEstacao(const BancoWebTeste& banco) {
  Configuracao c;
  c.codePage = CodePage::Cp850;
  c.servidorDav = "SERVIDOR-TESTE";
  c.webSoquete = banco.Configuracao().soquete;
  c.webSenha = banco.Configuracao().senha;
  return c;
}

// Runs `f` on the DAV `codigo` of the data folder, in edit mode.
template <class F>
void EditaDAV(xbase::Tabela& t, const std::string& codigo, F f) {
  t.Primeiro();
  if (!t.Localiza("CODIGO_PVE", codigo)) throw std::runtime_error("DAV " + codigo + " ausente");
  t.Edita();
  f();
  t.Grava();
}

}  // namespace

void SoPendentes(const std::filesystem::path& pasta, const std::vector<std::string>& pendentes,
                 const std::map<std::string, std::map<std::string, std::string>>& alteracoes) {
  xbase::Ambiente a = AmbienteErp(pasta);
  xbase::Tabela t(a);
  t.DefineNome("SIPVENDA");
  t.Abre();
  // Order matters: every DAV is marked "S" first, then the listed ones are cleared. The field
  // changes come last, so they can override ST_SINC, for example to set it to "2".
  for (t.Primeiro(); !t.Fim(); t.Proximo()) {
    t.Edita();
    t.DefineTexto("ST_SINC", "S");
    t.Grava();
  }
  for (const auto& codigo : pendentes) {
    EditaDAV(t, codigo, [&] { t.DefineTexto("ST_SINC", ""); });
  }
  for (const auto& [codigo, campos] : alteracoes) {
    EditaDAV(t, codigo, [&] {
      for (const auto& [campo, valor] : campos) t.DefineTexto(campo, valor);
    });
  }
  t.Fecha();
}

namespace {

std::string CampoDAV(const std::filesystem::path& pasta, const std::string& codigo,
                     const std::string& campo) {
  xbase::Ambiente a = AmbienteErp(pasta);
  xbase::Tabela t(a);
  t.DefineNome("SIPVENDA");
  t.Abre();
  // A missing DAV yields "<ausente>" instead of throwing, so a test's comparison fails with a
  // readable value.
  if (!t.Localiza("CODIGO_PVE", codigo)) return "<ausente>";
  return t.Texto(campo);
}

}  // namespace

std::string Marca(const std::filesystem::path& pasta, const std::string& codigo) {
  return CampoDAV(pasta, codigo, "ST_SINC");
}

std::string LoteWeb(const std::filesystem::path& pasta, const std::string& codigo) {
  return CampoDAV(pasta, codigo, "LOTE_WEB");
}

std::vector<std::string> LinhasDoArquivo(const std::filesystem::path& arquivo) {
  std::ifstream in(arquivo, std::ios::binary);
  const std::string bytes{std::istreambuf_iterator<char>(in), {}};
  std::vector<std::string> linhas;
  size_t inicio = 0;
  for (size_t fim; (fim = bytes.find("\r\n", inicio)) != std::string::npos; inicio = fim + 2) {
    linhas.push_back(ParaUtf8(bytes.substr(inicio, fim - inicio), CodePage::Cp850));
  }
  // Trailing bytes with no CR LF are kept unconverted behind a marker, so "a\r\nb" gives {"a",
  // "<sem CR LF>b"}.
  if (inicio != bytes.size()) linhas.push_back("<sem CR LF>" + bytes.substr(inicio));
  return linhas;
}

// r gets gancho as its port, so every journal line also reaches the test's hook.
EstacaoExporta::EstacaoExporta() : r(gancho, relogio, ConfiguracaoEstacao(banco)) {
  dados.CopiaFixture("erp-small");
  r.estado.sDiretorio = dados.Texto();
  r.ConfiguraUC(banco.Nome());
  controles.DefineCaminhoDados(Modo::Vendedor, dados.Texto());
}

void EstacaoExporta::Exporta() {
  // The predicate always returns true, which stands for the Internet being up.
  salesrep::btnExportaPedidosWeb1Click(c, [] { return true; });
}

}  // namespace kv::teste
