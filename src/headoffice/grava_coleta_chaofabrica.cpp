/*
 * Writes one collection from the staging order tables into the shop-floor database.
 * GravaColetaChaoFabrica inserts the entry header for the current SIPEDW row, numbered by a
 * generator query, then calls GravaPneusColeta to insert one tyre per SIIPEDW item of that order.
 * It finally corrects the header's tyre count. Every scalar lookup goes through
 * ConsultaValorChaoFabrica and its shared qValorCF query. Failures are reported and not rethrown,
 * and the entry function gives 0 instead of the entry number.
 */
#include "headoffice/grava_coleta_chaofabrica.h"

#include <exception>

#include "core/erro.h"
#include "core/quadro_rotina.h"
#include "core/texto.h"

namespace kv::headoffice {
namespace {

// How long the shop floor is given for a collected tyre.
constexpr int kDiasPrevisaoEntrega = 10;

// Reports through the routine's error path (interacao and estado) and lets the caller carry on.
void Falha(Recursos& r, const std::string& texto) { RegistraErro(r.interacao, r.estado, texto); }

std::string Numero(std::int32_t n) { return std::to_string(n); }

}  // namespace

// Reads an integer column from the first row of a parameterised query. No row gives 0, and a
// failure is reported with its SQL text and also gives 0.
std::int32_t ConsultaValorChaoFabrica(Contexto& c, const std::string& sql,
                                      const std::string& coluna, std::vector<Valor> parametros) {
  Recursos& r = c.r;
  sql::ConsultaChaoFabrica& q = r.qValorCF;
  std::int32_t valor = 0;
  try {
    // The query object is shared by every lookup, so it is closed first in case an earlier use
    // left it open.
    q.Fecha();
    q.Texto(sql);
    q.Parametros(std::move(parametros));
    q.Abre();
    if (!q.Fim()) valor = static_cast<std::int32_t>(q.Campo(coluna).ComoInteiro(r.Regiao()));
    q.Fecha();
  } catch (const std::exception& e) {
    Falha(r, std::string(e.what()) + "\r" + "Sql:" + sql);
    valor = 0;
    // The close is tried again after a failure, but its own error is only logged, so the first
    // report stands.
    try {
      q.Fecha();
    } catch (const std::exception& e2) {
      RegistroExcecoes::Registra(e2, "ConsultaValorChaoFabrica");
    }
  }
  return valor;
}

std::int32_t GravaColetaChaoFabrica(Contexto& c) {
  Recursos& r = c.r;
  xbase::Tabela& pedido = r.aSIPEDW;
  sql::TabelaChaoFabrica& entrada = r.qOpEntPneu;
  const Regiao& regiao = r.Regiao();
  try {
    entrada.Insere();
    // The generator is asked after Insere. The same number also becomes NUMCOLETA below.
    const std::int32_t codEntrada = ConsultaValorChaoFabrica(c, kSqlGeradorColeta, "CodColeta");
    entrada.Define("COD_ENTRADA", Valor::Inteiro(codEntrada));
    r.interacao.Adiciona("");
    r.interacao.Adiciona("Reg Coleta:" + Numero(codEntrada) +
                         "->Col Vendedor:" + pedido.Texto("codigo_pve"));
    entrada.Define("NUMCOLETA", Valor::Inteiro(codEntrada));
    entrada.Define("COD_CLI", Valor::Texto(pedido.Texto("CDCLI_PVE")));
    entrada.Define("COD_VENDEDOR", Valor::Texto(pedido.Texto("COD_VE_PVE")));

    // The client code as the entry stores it, bound as a value: it comes
    // from a sales-rep station and must never become part of the SQL text.
    const Valor codCli = entrada.Campo("COD_CLI");
    std::int32_t representante =
        ConsultaValorChaoFabrica(c, kSqlRepresentante, "CodReprese", {codCli});
    // Either no representative was found for the client or the lookup failed. In both cases
    // representative 1 is used after a message.
    if (representante == 0) {
      r.interacao.Mensagem("Representante não informado no Cliente:" + codCli.ComoTexto(regiao) +
                           "\r" + "Sera usado o REpresentante 1");
      representante = 1;
    }
    entrada.Define("COD_REPRE", Valor::Inteiro(representante));

    const double total = pedido.Real("VRTOT_PVE");
    const DataHora agora = r.interacao.Relogio().Agora();
    entrada.Define("VRUNITCARCA", Valor::Decimal(total));
    entrada.Define("DTEMISSAO", Valor::DeDataHora(agora));
    entrada.Define("DTENTRADA", Valor::DeDataHora(agora));
    const std::string nota = pedido.Texto("no_nf_col");
    entrada.Define("NUMNOTA", Valor::Texto(nota));
    // A blank invoice means a remittance. For example, no_nf_col "   " gives NFREMESSA 'S' and
    // leaves VR_NFENT unset, while "1234" gives 'N' with VR_NFENT equal to VRTOT_PVE.
    const bool remessa = SemBrancos(nota).empty();
    entrada.Define("NFREMESSA", Valor::Texto(remessa ? "S" : "N"));
    if (!remessa) entrada.Define("VR_NFENT", Valor::Decimal(total));
    entrada.Define("DATAENTNF", Valor::Texto(pedido.Texto("DT_NF_COL")));
    entrada.Define("COD_USUARIO", Valor::Texto("1"));
    entrada.Define("DATA", Valor::DeDataHora(agora));
    entrada.Define("HORA", Valor::Texto(regiao.HoraParaTexto(agora.ms)));
    entrada.Define("NOME_USUARIO", Valor::Texto("imp"));
    entrada.Define("COD_NUCLEO", Valor::Texto("1"));
    // The header is saved with a count of 1 so it exists when the tyres copy its COD_ENTRADA and
    // NUMCOLETA. The edit below then stores the real count.
    entrada.Define("QTDPNEU", Valor::Inteiro(1));
    entrada.Grava();

    const std::int32_t pneus = GravaPneusColeta(c);
    entrada.Edita();
    entrada.Define("QTDPNEU", Valor::Inteiro(pneus));
    entrada.Grava();
    return codEntrada;
  } catch (const std::exception& e) {
    entrada.Cancela();
    Falha(r, e.what());
    return 0;
  }
}

// Localiza finds the first SIIPEDW row with the order's codigo_pve, and the loop walks on while
// codigo_itp still matches. The items of one order must therefore sit together in the table's
// current order. An order with no items gives 0.
std::int32_t GravaPneusColeta(Contexto& c) {
  Recursos& r = c.r;
  xbase::Tabela& itens = r.aSIIPEDW;
  const sql::TabelaChaoFabrica& entrada = r.qOpEntPneu;
  sql::TabelaChaoFabrica& pneu = r.qOpCadPneu;
  const Regiao& regiao = r.Regiao();
  const std::string coleta = r.aSIPEDW.Texto("codigo_pve");
  std::int32_t n = 0;
  try {
    if (!itens.Localiza("codigo_itp", coleta)) return 0;
    while (!itens.Fim() && itens.Texto("codigo_itp") == coleta) {
      // Counted before the write, so a tyre that fails still counts toward QTDPNEU.
      ++n;
      try {
        // Each tyre gets its own generator number as COD_PNEU.
        const std::int32_t os = ConsultaValorChaoFabrica(c, kSqlGeradorPneu, "Cod_OS");
        pneu.Insere();
        pneu.Define("COD_PNEU", Valor::Inteiro(os));
        r.interacao.Adiciona("OS:" + Numero(os) + " Pneu ->" + itens.Texto("codpro_itp"));
        // Copied as text from the entry header saved just before.
        pneu.Define("COD_ENTRADA", Valor::Texto(entrada.Campo("COD_ENTRADA").ComoTexto(regiao)));
        pneu.Define("NUMCOLETA", Valor::Texto(entrada.Campo("NUMCOLETA").ComoTexto(regiao)));
        pneu.Define("NUMPNEU", Valor::Texto(itens.Texto("NOFOGO_ITP")));
        pneu.Define("COD_PROCESSO", Valor::Texto(itens.Texto("PROC_ITP")));
        pneu.Define("COD_FABRICANTE", Valor::Texto(itens.Texto("PROC_ITP")));
        pneu.Define("COD_MEDIDA", Valor::Texto(itens.Texto("MEDI_ITP")));
        pneu.Define("COD_MODELO", Valor::Texto(itens.Texto("MODE_ITP")));
        pneu.Define("COD_DESENHO", Valor::Texto(itens.Texto("DESEN_ITP")));
        pneu.Define("COD_FORBORRA", Valor::Inteiro(1));
        pneu.Define("COD_TPBORRA", Valor::Inteiro(1));
        pneu.Define("OBSPNEU", Valor::Texto(""));
        pneu.Define("PNEURECLAMACAO", Valor::Texto("N"));
        const DataHora agora = r.interacao.Relogio().Agora();
        // The delivery date is ten days after today at the current time of day; for example, a
        // tyre collected on the 3rd is due on the 13th.
        pneu.Define("PREVENTREGA",
                    Valor::DeDataHora({agora.data.MaisDias(kDiasPrevisaoEntrega), agora.ms}));
        pneu.Define("GARANTIATOTAL", Valor::Texto("S"));
        pneu.Define("REPROCESSO", Valor::Inteiro(0));
        pneu.Define("EXP_SAI", Valor::Texto("N"));
        pneu.Define("EXP_ENT", Valor::Texto("N"));
        pneu.Define("OPERACAO", Valor::Texto("100"));
        pneu.Define("COD_NUCLEO", Valor::Inteiro(0));
        pneu.Grava();
      } catch (const std::exception& e) {
        // A failed tyre is discarded and reported, and the loop goes on to the next item.
        pneu.Cancela();
        Falha(r, e.what());
      }
      // This step sits outside the inner try so that a failed tyre still advances the loop instead
      // of retrying the same item forever.
      itens.Proximo();
    }
  } catch (const std::exception& e) {
    // The item table itself failed: the tyres written so far stay part of
    // the import, which may still commit.
    if (itens.EmEdicao()) itens.Cancela();
    r.interacao.MensagemErro(e.what());
  }
  return n;
}

}  // namespace kv::headoffice
