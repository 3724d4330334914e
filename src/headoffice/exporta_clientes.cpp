// The clients of the reference-data export: the incremental send and the
// change check.
#include <exception>

#include "core/erro.h"
#include "core/texto.h"
#include "headoffice/exporta_cadastros.h"
#include "stores/sql/conflito_web.h"
#include "stores/sql/consulta_web.h"
#include "stores/web/cadastros_web.h"

namespace kv::headoffice {
namespace {

// A code as a number, 0 when it is not one (blank, text).
std::int64_t CodigoNumerico(const Valor& v, const Regiao& regiao) {
  try {
    return v.Nulo() ? 0 : v.ComoInteiro(regiao);
  } catch (const Erro&) {
    return 0;
  }
}

// The value a web client column gets from the ERP field of the same name: a
// null goes as an empty text (a null number or date on the web), and a null
// credit limit as "0".
Valor ValorCliente(const xbase::Tabela& clientes, const sql::ColunaSql& coluna) {
  const Valor v = clientes.Variante(coluna.nome);
  if (v.Nulo()) return Valor::Texto(sql::MesmoNome(coluna.nome, "lim_cred") ? "0" : "");
  return v;
}

// Walks CLIENTES in code order for one export and leaves the long-lived
// table object closed and without an order, as the other runs expect it.
class ClientesEmOrdem {
 public:
  explicit ClientesEmOrdem(xbase::Tabela& t) : t_(t) {
    t_.DefineOrdem("INDCODCL");
    t_.Abre();
  }
  ~ClientesEmOrdem() {
    try {
      t_.Fecha();
    } catch (const std::exception& e) {
      RegistroExcecoes::Registra(e, "CLIENTES");
    }
    t_.DefineOrdem("");
  }
  ClientesEmOrdem(const ClientesEmOrdem&) = delete;
  ClientesEmOrdem& operator=(const ClientesEmOrdem&) = delete;

 private:
  xbase::Tabela& t_;
};

void CopiaCliente(const xbase::Tabela& clientes, sql::ConsultaWeb& destino) {
  for (const sql::ColunaSql& coluna : destino.Colunas()) {
    destino.Define(coluna.nome, ValorCliente(clientes, coluna));
  }
}

}  // namespace

std::int64_t ExportaClientes(Contexto& c) {
  Recursos& r = c.r;
  Interacao& i = r.interacao;
  const Regiao& regiao = r.Regiao();

  sql::ConsultaWeb maximo(r.UC);
  maximo.Texto("Select Max(codigo_cli)  as Codigo_cli from clientes");
  maximo.Abre();
  const std::int64_t retomada =
      maximo.Fim() ? 0 : CodigoNumerico(maximo.Campo("Codigo_cli"), regiao);
  maximo.Fecha();
  if (retomada > 0) {
    // The highest client on the web may have been cut short: send it again.
    r.UC.Executa("delete from clientes where codigo_cli=?", {Valor::Inteiro(retomada)});
    i.Adiciona("Ultimo registro:" + std::to_string(retomada));
  }

  sql::ConsultaWeb buffer(r.UC);
  buffer.AtualizacoesEmCache(true);
  buffer.Texto("select * from clientes where codigo_cli>=?");
  buffer.Parametros({Valor::Inteiro(retomada)});
  buffer.Abre();

  xbase::Tabela& clientes = r.aClientes;
  ClientesEmOrdem emOrdem(clientes);
  clientes.Primeiro();
  r.UniLoader1.Tabela("clientes");
  i.BarraMostra();
  i.BarraMaximo(static_cast<int>(clientes.ContaRegistros()));
  i.BarraPosicao(0);
  i.Limpa();
  i.Adiciona("Clientes");
  std::int64_t count = 0;
  for (; !clientes.Fim(); clientes.Proximo()) {
    i.BarraAvanca();
    if (CodigoNumerico(clientes.Variante("CODIGO_CLI"), regiao) < retomada) continue;
    if (clientes.Texto("STATUS_CLI") == "I") continue;
    const std::string codigo = clientes.Texto("CODIGO_CLI");
    buffer.Insere();
    ++count;
    i.Adiciona("Registro:" + codigo);
    try {
      CopiaCliente(clientes, buffer);
      buffer.Grava();
    } catch (const std::exception& e) {
      buffer.Cancela();
      i.Adiciona("Registro não exportado:" + codigo);
      i.AdicionaErro(std::string("Erro:") + e.what());
    }
  }
  i.BarraEsconde();
  i.Adiciona("Aguarde enviado dados servidor web");
  r.UniLoader1.Carrega(buffer);
  buffer.Fecha();
  return count;
}

void ChecaDadosAlterados(Contexto& c) {
  Recursos& r = c.r;
  Interacao& i = r.interacao;
  const Regiao& regiao = r.Regiao();
  i.Adiciona("Checando Clientes Alterados");
  try {
    sql::ConsultaWeb web(r.UC);
    web.RemoveBrancosFinais(true);
    web.Texto("Select * from clientes");
    web.Abre();
    xbase::Tabela& clientes = r.aClientes;
    clientes.Abre();
    for (web.Primeiro(); !web.Fim(); web.Proximo()) {
      const std::string codigo = web.Campo("codigo_cli").ComoTexto(regiao);
      // The web keeps the code as a number, the ERP blank-filled to 5.
      const std::string codigoErp =
          StrBrancos(static_cast<double>(CodigoNumerico(web.Campo("codigo_cli"), regiao)), 5, 0);
      if (!clientes.Localiza("CODIGO_CLI", codigoErp)) {
        i.Adiciona("ALT clientes não encontrado" + codigo);
        continue;
      }
      if (web.Campo("USUARIO").ComoTexto(regiao) == clientes.Texto("USUARIO")) continue;
      web.Edita();
      try {
        CopiaCliente(clientes, web);
      } catch (const std::exception& e) {
        // The rest of this client's columns would fail the same way.
        web.Cancela();
        i.MensagemErro(e.what());
        continue;
      }
      // One update, done again after a conflict with another station.
      sql::RepeteEmConflito(r.UC, i).Executa([&] { web.Grava(); });
      i.Adiciona("clientes alterado:" + codigo);
    }
    web.Fecha();
    clientes.Fecha();
  } catch (const std::exception& e) {
    i.MensagemErro(std::string(e.what()) +
                   "\r\rProvavelmente outro usuário esta usando o arquivo, tente novamente");
  }
}

}  // namespace kv::headoffice
