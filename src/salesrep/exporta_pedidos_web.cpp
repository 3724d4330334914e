#include "salesrep/exporta_pedidos_web.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <set>
#include <string>
#include <vector>

#include "core/codepage.h"
#include "core/erro.h"
#include "core/ponto_de_interrupcao.h"
#include "core/quadro_rotina.h"
#include "core/texto.h"
#include "salesrep/davs_enviados.h"
#include "salesrep/lote_da_estacao.h"
#include "station/bases_sincronismo.h"
#include "stores/web/esquema_web.h"
#include "stores/web/lote_web.h"
#include "stores/xbase/sql_local.h"

namespace kv::salesrep {
namespace {

// The export and the client import stay disabled while the run works (it
// lets the window process messages); enabled again however the run ends.
class BotoesDesabilitados {
 public:
  explicit BotoesDesabilitados(Controles& controles) : controles_(controles) { Habilita(false); }
  ~BotoesDesabilitados() { Habilita(true); }
  BotoesDesabilitados(const BotoesDesabilitados&) = delete;
  BotoesDesabilitados& operator=(const BotoesDesabilitados&) = delete;

 private:
  void Habilita(bool sim) {
    controles_.HabilitaBotao(Botao::btnExportaPedidosWeb, sim);
    controles_.HabilitaBotao(Botao::btnImportaClientes, sim);
  }
  Controles& controles_;
};

// Ready for the next attempt: the DAV record's unstored changes dropped and
// its lock released.
void LiberaDAV(xbase::Tabela& aDAV) {
  if (aDAV.EmEdicao()) aDAV.Cancela();
}

// Stores the mark, with whatever else changed in the DAV, and keeps the
// DAV's lock: its marks are stored one after the other without an ERP user
// taking the record in between.
void MarcaDAV(xbase::Tabela& aDAV, const char* marca) {
  aDAV.DefineTexto("ST_SINC", marca);
  aDAV.GravaMantendoEdicao();
}

// Puts SIITPVEN on the first item of DAV `codigo`, in the items' order
// (key CODIGO_ITP): a seek on that index, which Localiza would make twice
// (to find the record, then to place the walk on it). False, at the end or
// past the DAV's place, when it has no items.
bool LocalizaItens(xbase::Tabela& aItens, const std::string& codigo, CodePage codePage) {
  // The key is the field's stored bytes: a code that is a prefix of another
  // sorts before it (blanks pad the field), so the first entry starting with
  // the code is one of its own items when it has any.
  return aItens.Busca(DeUtf8(codigo, codePage)) && aItens.Texto("codigo_itp") == codigo;
}

// The code of DAV record `recno`: `codigo` when it was read from that
// record, read again otherwise (and `codigo` when that fails too).
std::string CodigoDoRegistro(xbase::Tabela& aDAV, std::uint32_t recno, std::uint32_t codigoDe,
                             const std::string& codigo) {
  if (recno == 0 || recno == codigoDe || aDAV.EmEdicao()) return codigo;
  try {
    if (aDAV.VaiPara(recno)) return aDAV.Texto("codigo_pve");
  } catch (const std::exception&) {
    // the entry names the last code read instead
  }
  return codigo;
}

// What the loop gathers for the completion of the batch: only DAVs whose
// header and items all went into the buffers count, so the batch announces
// no DAV, item, map or route that it does not carry.
struct ContagemLote {
  std::int32_t itens = 0;
  web::MapasUsados mapas{};
  std::string rota1, rota2, rota3;
  std::vector<DAVCopiado> copiados;
};

// What one DAV adds to its batch, added only once the DAV is done.
struct DAVNoLote {
  bool copiado = false;
  std::int32_t itens = 0;
  web::MapasUsados mapas{};
  std::int64_t mapa = 0;  // mapa_pve as read
};

void SomaAoLote(ContagemLote& lote, const DAVNoLote& dav, std::uint32_t recno,
                const std::string& codigo) {
  if (!dav.copiado) return;
  lote.itens += dav.itens;
  for (std::size_t k = 0; k < lote.mapas.size(); ++k) lote.mapas[k] = lote.mapas[k] || dav.mapas[k];
  if (dav.mapa <= 1) lote.rota1 = "1/";
  if (dav.mapa == 2) lote.rota2 = "2/";
  if (dav.mapa == 3) lote.rota3 = "3/";
  lote.copiados.push_back({recno, codigo});
}

// Steps of one pending DAV on which aDAV stands; errors reach the caller.
DAVNoLote ExportaDAV(Recursos& r, const std::string& codigo) {
  xbase::Tabela& aDAV = r.aDAV;
  xbase::Tabela& aItens = r.aItens;
  const Regiao& regiao = r.Regiao();

  aDAV.Edita();  // its lock, held until the DAV's marks are stored
  MarcaDAV(aDAV, "1");
  r.interacao.Adiciona("Registro:" + codigo);

  DAVNoLote dav;
  double somaItens = 0;
  if (LocalizaItens(aItens, codigo, r.ambiente.codePage)) {
    web::CopiaDAVParaWeb(aDAV, r.uqPedidos, r.estado, dav.mapas);
    MarcaDAV(aDAV, "2");  // with the LOTE_WEB the copy set
    dav.mapa = aDAV.Inteiro("mapa_pve");

    for (; !aItens.Fim() && aItens.Texto("codigo_itp") == codigo; aItens.Proximo()) {
      ++dav.itens;
      const double total =
          TruncarDescimal(TruncarDescimal(aItens.Real("qtde_itp") * aItens.Real("VALOR_itp"), 2) -
                              aItens.Real("DESC_itp"),
                          2);
      somaItens += total;
      web::CopiaItemParaWeb(aDAV, aItens, r.uqProdutosPedidos, r.estado, total);
    }
    dav.copiado = true;
  }
  LiberaDAV(aDAV);

  const double dif = TruncarDescimal(aDAV.Real("VRTOT_PVE") - somaItens, 2);
  if (dif != 0) {
    r.interacao.Adiciona("Dif DAV: " + codigo + " Dif: " + regiao.NumeroParaTexto(dif));
    r.interacao.Adiciona(" Vr DAV: " + aDAV.Texto("VRTOT_PVE") +
                         " Vr Soma: " + regiao.NumeroParaTexto(somaItens));
  }
  // A DAV without items is not sent (the head office could not import it):
  // it stays pending, and the run says so as an error.
  if (!dav.copiado) ErroDeRegistro(r.interacao, "DAV sem itens, não exportado", codigo);
  return dav;
}

// DAVs that a committed batch already carries get their mark instead of
// going out again. False after journalling an error of the lookup: without
// it the run cannot tell a sent DAV from a pending one, so it sends nothing.
bool Reconcilia(Contexto& c, std::set<std::string>& jaEnviados) {
  try {
    jaEnviados = ReconciliaDAVsEnviados(c.r);
    return true;
  } catch (const std::exception& e) {
    c.r.interacao.AdicionaErro(e.what());
    return false;
  }
}

// The station's record of the batch it has just created, written before
// any DAV names the batch. False after journalling why it could not be
// written: the batch is then not sent.
bool RegistraLoteDaEstacao(Recursos& r, const DataHora& criadoEm) {
  try {
    LoteDaEstacao(r.ambiente.diretorio, r.estado.loteAtual).Grava(criadoEm);
    return true;
  } catch (const std::exception& e) {
    r.interacao.AdicionaErro(e.what());
    return false;
  }
}

// A batch rolled back by a conflict is dropped from the station's records
// before the number is taken again: another station may commit a batch of
// that number, and the DAVs left naming it ("1"/"2" with its LOTE_WEB, those
// the next attempt does not carry) must not pass for sent by it. A record
// that cannot be removed is said: it could only mislead if this station
// itself committed a batch of that number at the same second.
void EsqueceLoteDesfeito(Recursos& r) {
  try {
    LoteDaEstacao(r.ambiente.diretorio, r.estado.loteAtual).Remove();
  } catch (const std::exception& e) {
    r.interacao.AdicionaErro(e.what());
  }
}

// One attempt at the batch in the run's web transaction: its number, the
// station's record of it, the DAVs, the commit. A conflict with another
// station that `repeticao` answers by trying again leaves through here with
// the web rolled back and the station's record of the batch dropped; the
// DAVs it marked stay pending and the next attempt marks them again, with
// its own number.
void ExportaLote(Contexto& c, const std::set<std::string>& jaEnviados,
                 const sql::RepeteEmConflito& repeticao) {
  Recursos& r = c.r;
  if (!r.UC.EmTransacao()) r.UC.IniciaTransacao();  // the one before was rolled back
  DataHora criadoEm;
  if (!web::CriaLoteWeb(r.uqLote, r.aVendedor, r.estado, r.interacao, &criadoEm, &repeticao) ||
      !RegistraLoteDaEstacao(r, criadoEm)) {
    return;
  }
  const std::string lote = std::to_string(r.estado.loteAtual);
  r.uqPedidos.Texto("select * from pedidos where NO_LOTE=" + lote);
  r.uqPedidos.Abre();
  r.uqProdutosPedidos.Texto("select * from pedprod where NO_LOTE=" + lote);
  r.uqProdutosPedidos.Abre();
  ExportaDAVsLote(c, jaEnviados, &repeticao);
}

}  // namespace

bool TemDAVPendente(Contexto& c) {
  xbase::ConexaoLocal conexao(c.r.ambiente);
  conexao.DefineCaminho(c.r.ambiente.diretorio);
  xbase::ConsultaLocal q(conexao);
  q.DefineTexto("select count(codigo_pve) As Total from sipvenda where NOT st_sinc='S'");
  q.Abre();
  return q.Inteiro("total") > 0;
}

void ExportaDAVsLote(Contexto& c, const std::set<std::string>& jaEnviados,
                     const sql::RepeteEmConflito* repeticao) {
  Recursos& r = c.r;
  Interacao& diario = r.interacao;
  xbase::Tabela& aDAV = r.aDAV;

  diario.BarraMostra();
  ContagemLote lote;
  // The DAV walked last: its record, and its code once read (only pending
  // DAVs need it; an error entry reads it when it was not).
  std::uint32_t ultimo = 0;
  std::uint32_t codigoDe = 0;
  std::string codigo;
  bool confirmado = false;
  std::exception_ptr conflito;  // to be tried again
  try {
    const double passo = std::nearbyint(aDAV.ContaRegistros() / 100.0);  // halves to even
    int progresso = 0;
    bool primeiro = true;
    // Walks on to the next pending DAV and handles it; false at the end of
    // the table.
    auto proximoDAV = [&]() -> bool {
      if (primeiro) {
        aDAV.Primeiro();
        primeiro = false;
      } else {
        aDAV.Proximo();
      }
      for (; !aDAV.Fim(); aDAV.Proximo()) {
        if (++progresso > passo) {
          diario.ProcessaEventos();
          progresso = 0;
          diario.BarraAvanca();
        }
        ultimo = aDAV.Recno();
        if (aDAV.Texto("ST_SINC") == "S") continue;
        codigo = aDAV.Texto("codigo_pve");
        codigoDe = ultimo;
        if (jaEnviados.contains(codigo)) continue;
        // A DAV goes out whole or not at all: rows of one that fails half-way
        // are taken out of the buffers, since its mark stays pending and the
        // next batch sends it again.
        const std::size_t pedidos = r.uqPedidos.LinhasEmCache().size();
        const std::size_t itens = r.uqProdutosPedidos.LinhasEmCache().size();
        try {
          SomaAoLote(lote, ExportaDAV(r, codigo), ultimo, codigo);
        } catch (const std::exception& e) {
          LiberaDAV(aDAV);
          if (r.uqPedidos.EmEdicao()) r.uqPedidos.Cancela();
          if (r.uqProdutosPedidos.EmEdicao()) r.uqProdutosPedidos.Cancela();
          r.uqPedidos.CancelaAtualizacoesDesde(pedidos);
          r.uqProdutosPedidos.CancelaAtualizacoesDesde(itens);
          ErroDeRegistro(diario, e.what(), codigo);
        }
        PontoDeInterrupcao("exporta-dav");
        return true;
      }
      return false;
    };

    // The loop feeds the items' load as it goes, so the server stores them
    // while the next DAVs are read; the loader takes a DAV's rows only once
    // the DAV is done, so a DAV dropped half-way never reaches it. The
    // headers, one per DAV, follow in a load of their own.
    r.UniLoader2.Carrega(r.uqProdutosPedidos, proximoDAV);
    r.UniLoader1.Carrega(r.uqPedidos);
    r.uqPedidos.CancelaAtualizacoes();
    r.uqProdutosPedidos.CancelaAtualizacoes();

    diario.BarraPosicao(100);
    diario.Adiciona("");
    const auto davs = static_cast<std::int32_t>(lote.copiados.size());
    if (davs == 0) {
      // A batch without any DAV would only sit on the web as one the head
      // office cannot import: it is dropped, and the DAVs stay pending.
      r.UC.Desfaz();
      diario.AdicionaErro("Lote:" + std::to_string(r.estado.loteAtual) +
                          " não exportado: nenhum DAV pôde ser enviado");
    } else {
      diario.Adiciona("Lote Exportado:" + std::to_string(r.estado.loteAtual));
      diario.Adiciona("Registros DAV processados:" + std::to_string(davs));
      diario.Adiciona("Registros DAV-Produtos processados:" + std::to_string(lote.itens));
      web::ConclusaoLote conclusao;
      conclusao.lote = r.estado.loteAtual;
      conclusao.pedidos = davs;
      conclusao.itens = lote.itens;
      conclusao.mapas =
          static_cast<std::int32_t>(std::count(lote.mapas.begin(), lote.mapas.end(), true));
      conclusao.rotas = lote.rota1 + lote.rota2 + lote.rota3;
      diario.Adiciona("No de Mapas:" + std::to_string(conclusao.mapas));
      web::ConcluiLoteWeb(r.UC, conclusao);
      r.UC.Confirma();
      confirmado = true;
      PontoDeInterrupcao("exporta-confirmado");
    }
  } catch (const std::exception& e) {
    if (repeticao != nullptr && repeticao->Repete(e)) {
      conflito = std::current_exception();
    } else {
      ErroDeRegistro(diario, e.what(), CodigoDoRegistro(aDAV, ultimo, codigoDe, codigo));
    }
    r.uqPedidos.Fecha();
    r.uqProdutosPedidos.Fecha();
  }
  if (confirmado) MarcaDAVsEnviados(r, lote.copiados);
  diario.BarraEsconde();
  ReativaControles(c);
  if (conflito) {
    EsqueceLoteDesfeito(r);
    std::rethrow_exception(conflito);
  }
}

void btnExportaPedidosWeb1Click(Contexto& c, const ConsultaConexao& temConexao) {
  Recursos& r = c.r;
  Interacao& diario = r.interacao;
  if (!temConexao()) diario.MensagemErro("Você esta sem conexão com a Internet Sem Internet");

  FechaTabelas(c);
  BotoesDesabilitados botoes(c.controles);
  r.estado.camposPneuPresentes =
      !web::ChecaCampoExisteTabela(r.UC, diario, "select * FROM pedprod", "MEDI_ITP");
  r.estado.loteAtual = 0;

  diario.Limpa();
  diario.ProcessaEventos();
  IniciaRotina(diario, r.estado);
  diario.Adiciona("Exportando dados WEB");

  const std::string caminho = c.controles.CaminhoDados(Modo::Vendedor);
  r.ambiente.diretorio = caminho;

  r.uqPedidos.Limpa();
  r.uqPedidos.AtualizacoesEmCache(true);
  r.UniLoader1.Tabela("pedidos");
  r.uqProdutosPedidos.Limpa();
  r.UniLoader2.Tabela("pedprod");
  r.uqProdutosPedidos.AtualizacoesEmCache(true);
  r.uqPedidos.Texto("select * from pedidos");
  r.uqProdutosPedidos.Texto("select * from pedprod");

  std::set<std::string> jaEnviados;
  // Known only once the stores opened: after a failure, DAVs may be
  // pending, and the journal must not read as if there were none.
  bool nadaPendente = false;
  if (AbreBasesSincronismo(c) && Reconcilia(c, jaEnviados)) {
    nadaPendente = !TemDAVPendente(c);
    if (!nadaPendente) {
      // Another station's batch met on the way (the same number, a lock):
      // the batch is made again, and the web sees one batch of this run.
      sql::RepeteEmConflito repeticao(r.UC, diario, {.chaveDuplicada = true});
      repeticao.Executa([&] { ExportaLote(c, jaEnviados, repeticao); });
    }
  }

  if (r.estado.loteAtual == 0) {
    if (nadaPendente) {
      diario.Adiciona("");
      diario.Adiciona("Sem pedidos para exportar");
    }
  } else {
    diario.Adiciona("");
    GravaArquivoLog(diario, r.estado, "Lote", r.Regiao(), caminho);
  }
  EncerraRotina(diario, r.estado);
}

}  // namespace kv::salesrep
