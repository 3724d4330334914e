#include "stores/web/copia_pedidos_web.h"

#include <string>
#include <string_view>

#include "shell/core/texto.h"

namespace kv::web {
namespace {

void CopiaTexto(sql::ConsultaWeb& q, std::string_view coluna, const xbase::Tabela& t, std::string_view campo) {
  q.Define(coluna, Valor::Texto(t.Texto(campo)));
}

// Tyre fields travel only where both sides have them: an error here leaves
// the row without the fields not yet copied.
template <class Copia>
void CopiaCamposPneu(const EstadoPrograma& estado, Copia copia) {
  if (!estado.camposPneuPresentes) return;
  try {
    copia();
  } catch (const std::exception&) {
  }
}

// Runs `preenche` on a row inserted into `q` and posts it; discards the row
// when filling or posting fails.
template <class Preenche>
void InsereLinha(sql::ConsultaWeb& q, Preenche preenche) {
  q.Insere();
  try {
    preenche();
    q.Grava();
  } catch (...) {
    if (q.EmEdicao()) q.Cancela();
    throw;
  }
}

}  // namespace

int RotaDAV(const xbase::Tabela& aDAV) {
  const auto rota = aDAV.Inteiro("mapa_pve");
  return rota == 0 ? 1 : static_cast<int>(rota);
}

void CopiaDAVParaWeb(xbase::Tabela& aDAV, sql::ConsultaWeb& q, const EstadoPrograma& estado,
                     MapasUsados& mapas) {
  aDAV.DefineInteiro("LOTE_WEB", estado.loteAtual);
  const int rota = RotaDAV(aDAV);
  InsereLinha(q, [&] {
    q.Define("no_lote", Valor::Inteiro(estado.loteAtual));
    CopiaTexto(q, "no_dav", aDAV, "codigo_pve");
    CopiaTexto(q, "cod_cli", aDAV, "cdcli_pve");
    CopiaTexto(q, "cond_pgto", aDAV, "cdcpg_pve");
    q.Define("vr_total", Valor::Decimal(aDAV.Real("VRTOT_PVE")));
    q.Define("vr_desc", Valor::Decimal(aDAV.Real("vrdes_pve")));
    q.Define("tbl_preco", Valor::Texto(""));
    CopiaTexto(q, "tipo_ped", aDAV, "cod_tm_pve");
    CopiaTexto(q, "data_ped", aDAV, "data_pve");
    q.Define("status_ped", Valor::Texto(""));
    CopiaTexto(q, "codvend_ped", aDAV, "cod_ve_pve");
    CopiaTexto(q, "OBS_PVE", aDAV, "OBS_PVE");
    q.Define("form_pgto", Valor::Texto("0"));
    q.Define("filial", Valor::Texto("1"));
    CopiaCamposPneu(estado, [&] {
      CopiaTexto(q, "no_nf_col", aDAV, "no_nf_col");
      CopiaTexto(q, "ser_nf_col", aDAV, "ser_nf_col");
      CopiaTexto(q, "dt_nf_col", aDAV, "dt_nf_col");
    });
    q.Define("cod_mapa", Valor::Texto(StrZero(rota, 6, 0)));
  });
  if (rota >= 1 && rota <= 4) mapas[static_cast<size_t>(rota - 1)] = true;
}

void CopiaItemParaWeb(const xbase::Tabela& aDAV, const xbase::Tabela& aItens, sql::ConsultaWeb& q,
                      const EstadoPrograma& estado, double totalItem) {
  InsereLinha(q, [&] {
    q.Define("NO_LOTE", Valor::Inteiro(estado.loteAtual));
    q.Define("NO_DAV", Valor::Inteiro(aDAV.Inteiro("CODIGO_PVE")));
    CopiaTexto(q, "codpro_ped", aItens, "codpro_itp");
    CopiaTexto(q, "qtde", aItens, "qtde_itp");
    CopiaTexto(q, "vr_unit", aItens, "valor_itp");
    CopiaTexto(q, "vr_vendido", aItens, "prven_itp");
    CopiaTexto(q, "vr_desc", aItens, "desc_itp");
    q.Define("vr_total", Valor::Decimal(totalItem));
    q.Define("item_status", Valor::Texto(""));
    CopiaCamposPneu(estado, [&] {
      for (const char* campo : {"PROC_ITP", "MEDI_ITP", "MODE_ITP", "DESEN_ITP", "NOFOGO_ITP"}) {
        CopiaTexto(q, campo, aItens, campo);
      }
    });
  });
}

}  // namespace kv::web
