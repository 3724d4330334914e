#include "stores/web/copia_pedidos_web.h"

#include <string>
#include <string_view>

#include "core/erro.h"
#include "core/texto.h"

namespace kv::web {
namespace {

// Where a value came from, for the error of a column that refuses it: the
// table, the field as the table names it and the record.
std::string Origem(const xbase::Tabela& t, std::string_view campo) {
  const int i = t.Estrutura().Indice(campo);
  const std::string nome =
      i >= 0 ? t.Estrutura().campos[static_cast<std::size_t>(i)].nome : std::string(campo);
  return t.Nome() + ", campo " + nome + ", registro " + std::to_string(t.Recno());
}

// Sets web column `coluna` from field `campo` of `t`'s current record, read
// by `le`. A value the column cannot hold is refused here, naming the
// field and record, rather than by the server, where it would fail the
// whole batch's load.
template <class Le>
void CopiaCampo(sql::ConsultaWeb& q, std::string_view coluna, const xbase::Tabela& t,
                std::string_view campo, Le le) {
  const Valor valor = le();
  try {
    q.Define(coluna, valor);
  } catch (const Erro& e) {
    throw Erro(e.Tipo(), Origem(t, campo) + ": " + e.what());
  }
}

void CopiaTexto(sql::ConsultaWeb& q, std::string_view coluna, const xbase::Tabela& t,
                std::string_view campo) {
  CopiaCampo(q, coluna, t, campo, [&] { return Valor::Texto(t.Texto(campo)); });
}

void CopiaReal(sql::ConsultaWeb& q, std::string_view coluna, const xbase::Tabela& t,
               std::string_view campo) {
  CopiaCampo(q, coluna, t, campo, [&] { return Valor::Decimal(t.Real(campo)); });
}

// Tyre fields travel only where both sides have them: a field the ERP
// table or a column the web table lacks is skipped. A value that is there
// but cannot travel (a date that is no day, a text wider than its column)
// costs its DAV like any other: dropped, the collection would reach the
// head office without it and nobody would know.
void CopiaTextoPneu(sql::ConsultaWeb& q, std::string_view campo, const xbase::Tabela& t) {
  if (!t.TemCampo(campo)) return;
  try {
    CopiaTexto(q, campo, t, campo);
  } catch (const Erro& e) {
    if (e.Tipo() != TipoErro::NaoEncontrado) throw;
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
    CopiaReal(q, "vr_total", aDAV, "VRTOT_PVE");
    CopiaReal(q, "vr_desc", aDAV, "vrdes_pve");
    q.Define("tbl_preco", Valor::Texto(""));
    CopiaTexto(q, "tipo_ped", aDAV, "cod_tm_pve");
    CopiaTexto(q, "data_ped", aDAV, "data_pve");
    q.Define("status_ped", Valor::Texto(""));
    CopiaTexto(q, "codvend_ped", aDAV, "cod_ve_pve");
    CopiaTexto(q, "OBS_PVE", aDAV, "OBS_PVE");
    q.Define("form_pgto", Valor::Texto("0"));
    q.Define("filial", Valor::Texto("1"));
    if (estado.camposPneuPresentes) {
      for (const char* campo : {"no_nf_col", "ser_nf_col", "dt_nf_col"}) {
        CopiaTextoPneu(q, campo, aDAV);
      }
    }
    q.Define("cod_mapa", Valor::Texto(StrZero(rota, 6, 0)));
  });
  if (rota >= 1 && rota <= 4) mapas[static_cast<size_t>(rota - 1)] = true;
}

void CopiaItemParaWeb(const xbase::Tabela& aDAV, const xbase::Tabela& aItens, sql::ConsultaWeb& q,
                      const EstadoPrograma& estado, double totalItem) {
  InsereLinha(q, [&] {
    q.Define("NO_LOTE", Valor::Inteiro(estado.loteAtual));
    CopiaCampo(q, "NO_DAV", aDAV, "CODIGO_PVE",
               [&] { return Valor::Inteiro(aDAV.Inteiro("CODIGO_PVE")); });
    CopiaTexto(q, "codpro_ped", aItens, "codpro_itp");
    CopiaTexto(q, "qtde", aItens, "qtde_itp");
    CopiaTexto(q, "vr_unit", aItens, "valor_itp");
    CopiaTexto(q, "vr_vendido", aItens, "prven_itp");
    CopiaTexto(q, "vr_desc", aItens, "desc_itp");
    CopiaCampo(q, "vr_total", aItens, "QTDE_ITP x VALOR_ITP - DESC_ITP",
               [&] { return Valor::Decimal(totalItem); });
    q.Define("item_status", Valor::Texto(""));
    if (estado.camposPneuPresentes) {
      for (const char* campo : {"PROC_ITP", "MEDI_ITP", "MODE_ITP", "DESEN_ITP", "NOFOGO_ITP"}) {
        CopiaTextoPneu(q, campo, aItens);
      }
    }
  });
}

}  // namespace kv::web
