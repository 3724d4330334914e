/*
 * A head-office station for tests is built in two steps. The constructor copies the ERP fixture,
 * points its DADOSSIS at the test web database, writes kvgest.ini and creates the program's web
 * tables. Inicia then runs the start-up against the recording port, fixed clock and in-memory
 * controls. Ctx() and R() go through the Inicio object, so they need Inicia first. The Insere*
 * methods build one INSERT each from the structs' defaults. The ERP helpers open an xbase table
 * per call and close it before returning.
 */
#include "estacao_empresa.h"

#include <stdexcept>

#include "apoio/erp_fixture.h"
#include "apoio/ini_teste.h"
#include "core/texto.h"
#include "station/senha_acesso.h"
#include "stores/web/esquema_web.h"

namespace kv::teste {

// Each line is followed by "\n": {"a","b"} gives "a\nb\n", and an empty list gives "".
std::string Junta(const std::vector<std::string>& linhas) {
  std::string s;
  for (const auto& l : linhas) s += l + "\n";
  return s;
}

EstacaoEmpresa::EstacaoEmpresa(std::string outrasSecoes)
    : relogio(DataHora{Data{2013, 3, 5}, (14 * 3600 + 7 * 60 + 30) * 1000LL}) {
  dados.CopiaFixture("erp-small");
  // DADOSSIS must name the web database before any start-up reads it.
  DefineCampoPrimeiro("DADOSSIS", "BDWEB_PED", web.Nome());
  ini = config.Caminho() / "kvgest.ini";
  EscreveIni(ini, kSenhaTeste, "", SecaoWeb(web.Configuracao().soquete) + outrasSecoes);
  // The tables the program creates on its first connection (VENDEDOR...).
  sql::ConexaoWeb conexao(web.Configuracao());
  PortaGravadora p;
  RelogioSistema r;
  Interacao i(p, r);
  web::CriaTabelasWeb(conexao, i);
}

EstacaoEmpresa::~EstacaoEmpresa() {
  // FormClose runs only when Inicia has created the start-up.
  if (inicio) inicio->FormClose();
}

void EstacaoEmpresa::Inicia(bool online) {
  GanchosInicio g;
  g.temConexaoInternet = [online] { return online; };
  // A second call replaces the Inicio; the unique_ptr assignment destroys the previous one.
  inicio = std::make_unique<Inicio>(porta, relogio, controles, std::move(g));
  // The login uses ADMIN and the same kSenhaTeste written into kvgest.ini by the constructor.
  inicio->FormCreate({dados.Texto(), "ADMIN", kSenhaTeste}, ini);
  inicio->FormActivate();
}

void EstacaoEmpresa::InsereVendedorWeb(std::int32_t codigo, const std::string& nome) {
  web.Administra("insert into VENDEDOR (CODIGO_VEN, NOME_VEN) values (" + std::to_string(codigo) +
                 ", '" + nome + "')");
}

void EstacaoEmpresa::InsereLote(const LoteWeb& l) {
  // Every batch gets the same date, and an empty `importado` is stored as '' rather than NULL.
  web.Administra(
      "insert into LOTE (COD_LOTE, data, COD_VENDEDOR, NO_PEDIDOS, NO_PED_PRODUTOS, "
      "NO_MAPA, ROTAS, ST_EXPORTADO, ST_IMPORTADO) values (" +
      std::to_string(l.cod) + ", '2013-03-04 10:20:30', " + std::to_string(l.vendedor) + ", " +
      std::to_string(l.pedidos) + ", " + std::to_string(l.produtos) + ", " +
      std::to_string(l.mapas) + ", '" + l.rotas + "', '" + l.exportado + "', '" + l.importado +
      "')");
}

void EstacaoEmpresa::InserePedido(const PedidoWeb& p) {
  // tbl_preco and status_ped are always empty, with form_pgto '0' and filial '1'; only the struct
  // fields vary.
  web.Administra(
      "insert into pedidos (no_lote, no_dav, cod_cli, cond_pgto, vr_total, vr_desc, "
      "tbl_preco, tipo_ped, data_ped, status_ped, codvend_ped, OBS_PVE, form_pgto, "
      "filial, cod_mapa) values (" +
      std::to_string(p.lote) + ", " + std::to_string(p.dav) + ", " + std::to_string(p.cliente) +
      ", " + std::to_string(p.condicao) + ", " + p.total + ", " + p.desconto + ", '', " +
      std::to_string(p.tipo) + ", '" + p.data + "', '', " + std::to_string(p.vendedor) + ", '" +
      p.obs + "', '0', '1', " + std::to_string(p.mapa) + ")");
}

void EstacaoEmpresa::InsereItem(const ItemWeb& i) {
  // vr_total is always 0 and item_status is always empty.
  web.Administra(
      "insert into pedprod (NO_LOTE, NO_DAV, codpro_ped, qtde, vr_unit, vr_vendido, "
      "vr_desc, vr_total, item_status) values (" +
      std::to_string(i.lote) + ", " + std::to_string(i.dav) + ", " + std::to_string(i.produto) +
      ", " + i.qtde + ", " + i.unitario + ", " + i.vendido + ", " + i.desconto + ", 0, '')");
}

xbase::Ambiente EstacaoEmpresa::AmbienteErp() const { return teste::AmbienteErp(dados.Caminho()); }

void EstacaoEmpresa::DefineCampoPrimeiro(const std::string& tabela, const std::string& campo,
                                         const std::string& valor) {
  xbase::Ambiente a = AmbienteErp();
  xbase::Tabela t(a);
  t.DefineNome(tabela);
  t.Abre();
  // Only the first record in physical order is edited.
  t.Primeiro();
  t.Edita();
  t.DefineTexto(campo, valor);
  t.Grava();
  t.Fecha();
}

}  // namespace kv::teste

namespace kv::teste {

void EstacaoEmpresa::DefineCampo(const std::string& tabela, const std::string& chave,
                                 const std::string& valorChave, const std::string& campo,
                                 const std::string& valor) {
  xbase::Ambiente a = AmbienteErp();
  xbase::Tabela t(a);
  t.DefineNome(tabela);
  t.Abre();
  // A missing key throws naming the table and value before anything is edited.
  if (!t.Localiza(chave, valorChave)) throw std::runtime_error(tabela + ": sem " + valorChave);
  t.Edita();
  t.DefineTexto(campo, valor);
  t.Grava();
  t.Fecha();
}

std::vector<Registro> EstacaoEmpresa::Registros(const std::string& tabela, const std::string& campo,
                                                const std::string& valor) {
  xbase::Ambiente a = AmbienteErp();
  xbase::Tabela t(a);
  t.DefineNome(tabela);
  t.Abre();
  std::vector<Registro> registros;
  for (t.Primeiro(); !t.Fim(); t.Proximo()) {
    // The filter compares the field's text after trailing blanks are cut, so "000012  " matches
    // "000012".
    if (!campo.empty() && std::string(SemBrancosDireita(t.Texto(campo))) != valor) continue;
    Registro reg;
    for (const auto& f : t.Estrutura().campos) {
      reg[f.nome] = std::string(SemBrancosDireita(t.Texto(f.nome)));
    }
    registros.push_back(std::move(reg));
  }
  t.Fecha();
  return registros;
}

}  // namespace kv::teste
