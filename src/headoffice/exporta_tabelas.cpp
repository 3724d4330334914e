// The price tables and the catalogue tables of the reference-data export.
#include <exception>

#include "core/quadro_rotina.h"
#include "headoffice/exporta_cadastros.h"
#include "stores/sql/carregador_web.h"
#include "stores/sql/conflito_web.h"
#include "stores/sql/consulta_web.h"
#include "stores/web/cadastros_web.h"
#include "stores/xbase/sql_local.h"

namespace kv::headoffice {
namespace {

// A price-table step that failed: message, "Erro:" line and the journal
// saved as an "Erro" log file; the run goes on. A conflict to be tried
// again goes on to whoever tries.
void FalhaPrecos(Contexto& c, const std::exception& e, const sql::RepeteEmConflito* repeticao) {
  if (repeticao != nullptr && repeticao->Repete(e)) throw;
  ErroDeEtapaComLog(c.r.interacao, c.r.estado, c.r.Regiao(), e.what());
}

// The local select of a catalogue table. Only one item is published for the
// tyre businesses; the others publish every item that is not inactive.
std::string SelecaoLocal(const Contexto& c, const std::string& name) {
  std::string sql = "Select * From " + name;
  if (name == "ITEM") {
    sql += c.r.estado.Pneus() ? "\nWHERE CODITEM='  501'" : "\nWHERE not STATUS_ITM='I'";
  }
  return sql;
}

// The upload buffer of web table `tabela`: a cached query lending the
// table's columns to the rows made here, and the loader aimed at the table.
void AbreBufferEnvio(sql::ConsultaWeb& buffer, sql::CarregadorWeb& carregador,
                     const std::string& tabela) {
  carregador.Tabela(tabela);
  buffer.AtualizacoesEmCache(true);
  buffer.Texto("Select * From " + tabela);
  buffer.Abre();
}

}  // namespace

bool ExportaPrecosTabelas(Contexto& c, const sql::RepeteEmConflito* repeticao) {
  Recursos& r = c.r;
  Interacao& i = r.interacao;
  try {
    sql::ConsultaWeb buffer(r.UC);
    AbreBufferEnvio(buffer, r.UniLoader1, "SIESTTP");
    xbase::Tabela& precos = r.aSIESTTP;
    precos.Abre();
    precos.Primeiro();
    const std::uint64_t passo = web::PassoBarraPrecos(precos.ContaRegistros());
    i.BarraMaximo(100);
    i.BarraPosicao(0);
    i.Adiciona("Exportando Cadastro das Tabelas/Produtos/Preços");
    // The price lines are many: each one is sent as soon as it is made, so
    // the server stores them while the next are read, and they are never
    // all held here.
    std::uint64_t n = 0;
    r.UniLoader1.Carrega(buffer, [&] {
      if (precos.Fim()) return false;
      if (++n % passo == 0) i.BarraAvanca();
      buffer.Insere();
      buffer.Define("controle", precos.Variante("CONTROLE"));
      buffer.Define("CODCAD_TP", precos.Variante("CODCAD_TP"));
      buffer.Define("CODITEM", precos.Variante("CODITEM"));
      buffer.Define("VENDANORM", Valor::Decimal(precos.Real("VENDANORM")));
      buffer.Define("DESCONTO", Valor::Decimal(precos.Real("DESCONTO")));
      buffer.Grava();
      precos.Proximo();
      return true;
    });
    buffer.CancelaAtualizacoes();
    i.Adiciona("Cadastro das Tabelas/Produtos Exportado");
    buffer.Fecha();
    precos.Fecha();
    return true;
  } catch (const std::exception& e) {
    FalhaPrecos(c, e, repeticao);
    return false;
  }
}

bool ExportaCadastroTabelas(Contexto& c, const sql::RepeteEmConflito* repeticao) {
  Recursos& r = c.r;
  Interacao& i = r.interacao;
  try {
    sql::ConsultaWeb buffer(r.UC);
    AbreBufferEnvio(buffer, r.UniLoader1, "SICADTP");
    xbase::Tabela& tabelas = r.aSICADTP;
    tabelas.Abre();
    tabelas.Primeiro();
    i.BarraMaximo(static_cast<int>(tabelas.ContaRegistros()));
    i.BarraPosicao(0);
    i.Adiciona("Exportando Cadastro das Tabelas");
    for (; !tabelas.Fim(); tabelas.Proximo()) {
      i.BarraAvanca();
      buffer.Insere();
      for (const char* campo : {"CODIGO_TP", "NOME_TP", "DATA_INI", "DATA_FIM"}) {
        buffer.Define(campo, tabelas.Variante(campo));
      }
      buffer.Grava();
    }
    i.Adiciona("Cadastro das Tabelas Exportado");
    r.UniLoader1.Carrega(buffer);
    buffer.CancelaAtualizacoes();
    buffer.Fecha();
    tabelas.Fecha();
    return true;
  } catch (const std::exception& e) {
    FalhaPrecos(c, e, repeticao);
    return false;
  }
}

void ExportaCadastro(Contexto& c, const std::string& name) {
  Recursos& r = c.r;
  Interacao& i = r.interacao;
  try {
    i.Adiciona("");
    i.BarraMostra();
    // The ERP rows are read before anything is deleted on the web.
    xbase::ConexaoLocal local(r.ambiente);
    local.DefineCaminho(r.ambiente.diretorio);
    xbase::ConsultaLocal origem(local);
    origem.DefineTexto(SelecaoLocal(c, name));
    origem.Abre();

    // Sent again, whole, after a conflict with another station.
    sql::RepeteEmConflito(r.UC, i).Executa([&] {
      web::TransacaoWeb transacao(r.UC);
      r.UC.Executa("delete  From " + name);
      sql::ConsultaWeb buffer(r.UC);
      AbreBufferEnvio(buffer, r.UniLoader1, name);
      i.BarraMaximo(static_cast<int>(origem.ContaRegistros()));
      i.BarraPosicao(0);
      i.ProcessaEventos();
      i.Adiciona("Exportando Cadastro:" + name);
      for (origem.Primeiro(); !origem.Fim(); origem.Proximo()) {
        i.BarraAvanca();
        buffer.Insere();
        for (const sql::ColunaSql& coluna : buffer.Colunas()) {
          std::string texto;
          try {
            texto = origem.Texto(coluna.nome);
            buffer.Define(coluna.nome, Valor::Texto(texto));
          } catch (const std::exception& e) {
            i.AdicionaErro(web::LinhaErroCampo(e.what(), coluna.nome, texto));
          }
        }
        buffer.Grava();
      }
      i.Adiciona("Cadastro:" + name + " Exportado");
      r.UniLoader1.Carrega(buffer);
      transacao.Confirma();
      buffer.Fecha();
    });
    origem.Fecha();
  } catch (const std::exception& e) {
    ErroDeEtapa(i, e.what());
  }
}

}  // namespace kv::headoffice
