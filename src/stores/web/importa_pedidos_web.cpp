/*
 * Copies the current row of a web query into a new row of a staging xbase table. Copia reads each
 * web column through the connection's regional formats and writes it into the named staging field,
 * rebuilding codes as fixed-width text and refusing codes too wide for their field.
 * GravaLinhaStaging wraps insert, fill and store so that any failure discards the half-built row
 * and is journalled with whatever row number was already set. The two entry points differ only in
 * the column mapping and the journal line.
 */
#include "stores/web/importa_pedidos_web.h"

#include <exception>
#include <string>
#include <string_view>

#include "core/erro.h"
#include "core/quadro_rotina.h"
#include "core/texto.h"

namespace kv::web {
namespace {

// Chooses between StrZero and StrBrancos for a rebuilt code.
enum class Preenchimento { Zeros, Brancos };

// Copies between one web row and one staging row.
class Copia {
 public:
  Copia(sql::ConsultaWeb& q, xbase::Tabela& t)
      : q_(q), t_(t), regiao_(q.Conexao().RegiaoEstacao()) {}

  // The web integer rebuilt as the ERP's fixed-width code. A number wider
  // than the field is refused: cut, it would name another DAV or product.
  void Codigo(std::string_view campo, std::string_view coluna, int largura, Preenchimento p) {
    // Read as an integer, then widened to double because that is what StrZero and StrBrancos take
    // here, with 0 decimals.
    const double v = static_cast<double>(q_.Campo(coluna).ComoInteiro(regiao_));
    const std::string codigo =
        p == Preenchimento::Zeros ? StrZero(v, largura, 0) : StrBrancos(v, largura, 0);
    const int i = t_.Estrutura().Indice(campo);
    // The rebuilt text is compared with the field's own tamanho, not with largura: 7 characters
    // for a 6-wide field are refused. A field missing from the structure (index below 0) skips the
    // check and is left to DefineTexto.
    if (i >= 0 && codigo.size() > t_.Estrutura().campos[static_cast<size_t>(i)].tamanho) {
      throw Erro(TipoErro::Conversao, "O código " + codigo + " não cabe no campo " +
                                          std::string(campo) + " de " + t_.Nome());
    }
    t_.DefineTexto(campo, codigo);
  }
  void Numero(std::string_view campo, std::string_view coluna) {
    t_.DefineReal(campo, q_.Campo(coluna).ComoReal(regiao_));
  }
  void Inteiro(std::string_view campo, std::string_view coluna) {
    t_.DefineInteiro(campo, q_.Campo(coluna).ComoInteiro(regiao_));
  }
  void Texto(std::string_view campo, std::string_view coluna) {
    t_.DefineTexto(campo, q_.Campo(coluna).ComoTexto(regiao_));
  }

 private:
  sql::ConsultaWeb& q_;
  xbase::Tabela& t_;
  // Bound to the connection's region at construction, so a Copia must not outlive the query's
  // connection.
  const Regiao& regiao_;
};

// Inserts a staging row, fills and stores it; on an error journals it with
// the row's number (`campoNumero`, as far as it was set) and discards the row.
template <class Preenche>
bool GravaLinhaStaging(xbase::Tabela& t, std::string_view campoNumero, Interacao& interacao,
                       Preenche preenche) {
  try {
    t.Insere();
    preenche();
    t.Grava();
    return true;
  } catch (const std::exception& e) {
    std::string numero;
    // Only when Insere succeeded is there a row in edit to read from and cancel. A failure in
    // Insere itself is journalled with an empty number.
    if (t.EmEdicao()) {
      try {
        // The number field may be unset or may be the one that failed. A second error here is
        // dropped so that the first one is reported.
        numero = t.Texto(campoNumero);
      } catch (const std::exception&) {
      }
      t.Cancela();
    }
    ErroDeRegistro(interacao, e.what(), numero);
    return false;
  }
}

}  // namespace

bool ImportaPedidosWeb(sql::ConsultaWeb& q, xbase::Tabela& t, const EstadoPrograma& estado,
                       Interacao& interacao) {
  Copia c(q, t);
  const bool gravou = GravaLinhaStaging(t, "codigo_pve", interacao, [&] {
    // codigo_pve goes first so that a failure in any later column is journalled with the DAV
    // number.
    c.Codigo("codigo_pve", "no_dav", 6, Preenchimento::Zeros);
    c.Codigo("cdcli_pve", "cod_cli", 5, Preenchimento::Brancos);
    c.Codigo("cdcpg_pve", "cond_pgto", 5, Preenchimento::Zeros);
    c.Numero("VRTOT_PVE", "vr_total");
    c.Numero("vrdes_pve", "vr_desc");
    c.Codigo("cod_tm_pve", "tipo_ped", 4, Preenchimento::Zeros);
    c.Inteiro("LOTE_WEB", "no_lote");
    c.Texto("data_pve", "data_ped");
    c.Codigo("cod_ve_pve", "codvend_ped", 5, Preenchimento::Zeros);
    c.Codigo("mapa_pve", "cod_mapa", 6, Preenchimento::Zeros);
    c.Texto("OBS_PVE", "OBS_PVE");
    if (estado.camposPneuPresentes) {
      c.Texto("no_nf_col", "no_nf_col");
      c.Texto("ser_nf_col", "ser_nf_col");
      c.Texto("dt_nf_col", "dt_nf_col");
    }
  });
  // Read back from the stored row, so the journal shows the code as the field holds it.
  if (gravou) interacao.Adiciona("DAV:" + t.Texto("codigo_pve"));
  return gravou;
}

bool ImportaItensPedidoWeb(sql::ConsultaWeb& q, xbase::Tabela& t, const EstadoPrograma& estado,
                           Interacao& interacao) {
  Copia c(q, t);
  const bool gravou = GravaLinhaStaging(t, "codigo_itp", interacao, [&] {
    c.Codigo("codigo_itp", "NO_DAV", 6, Preenchimento::Zeros);
    c.Inteiro("LOTE_WEB", "NO_LOTE");
    c.Codigo("codpro_itp", "codpro_ped", 5, Preenchimento::Brancos);
    c.Numero("qtde_itp", "qtde");
    c.Numero("valor_itp", "vr_unit");
    c.Numero("prven_itp", "vr_vendido");
    c.Numero("desc_itp", "vr_desc");
    if (estado.camposPneuPresentes) {
      // Each tyre column carries the same name on the web and in the staging table.
      for (const char* campo : {"PROC_ITP", "MEDI_ITP", "MODE_ITP", "DESEN_ITP", "NOFOGO_ITP"}) {
        c.Texto(campo, campo);
      }
    }
  });
  if (gravou) {
    interacao.Adiciona("Registros:" + t.Texto("codigo_itp") + " Produto:" + t.Texto("codpro_itp"));
  }
  return gravou;
}

}  // namespace kv::web
