#include "headoffice/importa_lote_web.h"

#include <cmath>
#include <exception>
#include <string_view>

#include "core/erro.h"
#include "core/log_execucao.h"
#include "core/ponto_de_interrupcao.h"
#include "core/quadro_rotina.h"
#include "core/texto.h"
#include "headoffice/coletas_do_lote.h"
#include "headoffice/consulta_lotes.h"
#include "headoffice/grava_coleta_chaofabrica.h"
#include "headoffice/grava_davs_importados.h"
#include "headoffice/importa_coletas_chaofabrica.h"
#include "station/bases_sincronismo.h"
#include "stores/sql/conflito_web.h"
#include "stores/web/esquema_web.h"
#include "stores/web/importa_pedidos_web.h"

namespace kv::headoffice {
namespace {

constexpr const char* kSeparadorErro = "---------------------------";

// Copies every row of `q` with `copia`, advancing the bar about a hundred
// times; the number of rows copied. A row `copia` refuses (it journals
// why) holds back the DAV named by its column `colunaDAV`, or every DAV
// when it names none.
template <class Copia>
std::int64_t CopiaLinhas(Interacao& diario, sql::ConsultaWeb& q, std::string_view colunaDAV,
                         PedidosRetidos& retidos, Copia copia) {
  diario.BarraPosicao(0);
  const double passo =
      std::nearbyint(static_cast<double>(q.Quantidade()) / 100.0);  // halves to even
  std::int64_t copiadas = 0;
  int desdeAvanco = 0;
  for (q.Primeiro(); !q.Fim(); q.Proximo()) {
    if (++desdeAvanco > passo) {
      diario.BarraAvanca();
      desdeAvanco = 0;
    }
    if (copia()) {
      ++copiadas;
      continue;
    }
    const Valor& dav = q.Campo(colunaDAV);
    if (dav.Nulo()) {
      retidos.todos = true;
      continue;
    }
    const std::int64_t numero = dav.ComoInteiro(q.Conexao().RegiaoEstacao());
    if (retidos.numeros.insert(numero).second) {
      diario.AdicionaErro("DAV:" + StrZero(static_cast<double>(numero), 6, 0) +
                          " não importado: corrija-o na web e importe o Lote de novo");
    }
  }
  return copiadas;
}

void RelataErro(Interacao& diario, const std::exception& erro) {
  diario.MensagemErro(erro.what());
  diario.Adiciona(kSeparadorErro);
  diario.AdicionaErro(std::string("Erro:") + erro.what());
  diario.Adiciona(kSeparadorErro);
}

void ConfereContagem(Interacao& diario, const std::string& rotulo, std::int64_t importados,
                     std::int64_t esperados) {
  if (importados == esperados) {
    diario.Adiciona(rotulo + std::to_string(importados) + " ok");
  } else {
    diario.AdicionaErro(rotulo + std::to_string(importados) +
                        " Diferença Web:" + std::to_string(esperados));
    diario.MensagemErro("Diferença na importação");
  }
}

// What an import writes on the web: the batch's mark, in the run's web
// transaction, and the commit. The transaction holds nothing else (the
// batch's rows were read before it began, the ERP is written outside it),
// so a conflict with another station (one holding the batch's row too
// long, a cluster refusing the commit) is answered by marking again in a
// new transaction.
class MarcaNaWeb {
 public:
  explicit MarcaNaWeb(Recursos& r) : r_(r), repeticao_(r.UC, r.interacao) {}

  void MarcaImportado() {
    marcar_ = true;
    Executa(false);
  }
  void Confirma() { Executa(true); }

 private:
  void Executa(bool confirma) {
    repeticao_.Executa([&] {
      if (!r_.UC.EmTransacao()) {
        r_.UC.IniciaTransacao();  // the one before was rolled back, with its mark
        marcaNaTransacao_ = false;
      }
      if (marcar_ && !marcaNaTransacao_) {
        r_.UC.Executa("update LOTE SET ST_IMPORTADO='S' WHERE COD_LOTE=?",
                      {Valor::Inteiro(r_.estado.loteAtual)});
        marcaNaTransacao_ = true;
      }
      if (confirma) r_.UC.Confirma();
    });
  }

  Recursos& r_;
  sql::RepeteEmConflito repeticao_;
  bool marcar_ = false;
  bool marcaNaTransacao_ = false;
};

// Collection mode: true when the batch's collections are in the shop-floor
// database with the run error flag clear, either written now or by an
// earlier attempt at this batch that died before its web mark (see
// ColetasDoLote). A record whose entries are not there belongs to an
// attempt that never committed: it is dropped and the batch written.
bool ColetasNoChaoDeFabrica(Contexto& c, const ColetasDoLote& registro) {
  Recursos& r = c.r;
  const std::vector<std::int32_t> gravadas = registro.Entradas();
  if (!gravadas.empty()) {
    if (!AbreBDChaoFabrica(c)) return false;
    for (std::int32_t entrada : gravadas) {
      if (ConsultaValorChaoFabrica(c,
                                   "select count(*) as Total from Op_EntPneu where COD_ENTRADA=?",
                                   "Total", {Valor::Inteiro(entrada)}) > 0) {
        r.interacao.Adiciona("Coletas do Lote:" + std::to_string(r.estado.loteAtual) +
                             " já gravadas no Chão de Fabrica (Reg Coleta:" +
                             std::to_string(entrada) + "), não gravadas de novo");
        return !r.estado.erroExecucao;
      }
    }
    // Without an answer the batch is not written blind.
    if (r.estado.erroExecucao) return false;
    registro.Remove();
  }
  return ImportaColetasChaoFabrica(c,
                                   [&](const std::vector<std::int32_t>& entradas) {
                                     registro.Grava(entradas);
                                     PontoDeInterrupcao("coletas-registradas");
                                   }) &&
         !r.estado.erroExecucao;
}

// The batch's rows on the web, read whole before the import starts.
void AbreLinhasDoLote(sql::ConsultaWeb& q, const std::string& tabela, std::int32_t lote) {
  q.Fecha();
  q.AtualizacoesEmCache(false);
  q.Texto("select * from " + tabela + " where NO_LOTE=?");
  q.Parametros({Valor::Inteiro(lote)});
  q.Abre();
}

// DAV mode needs a map number for every route of the batch that counts a
// map (a batch without any asks for none). False after telling the person
// what is missing.
bool MapasInformados(Contexto& c) {
  const EstadoPrograma& e = c.r.estado;
  Interacao& diario = c.r.interacao;
  if (e.numeroMapas < 1) return true;
  // An empty edit counts as 0.
  for (int k = 1; k <= 3; ++k) {
    const bool exigido = k == 1 || (k == 2 && e.numeroMapas >= 2) || (k == 3 && e.numeroMapas == 3);
    if (exigido && c.controles.Mapa(k).value_or(0) == 0) {
      diario.MensagemErro("Favor informa o No do Mapa " + std::to_string(k));
      return false;
    }
  }
  return true;
}

}  // namespace

bool ModoDAV(const EstadoPrograma& e) { return e.TIPONF != "SINF073" && e.TIPOFAT != "SIFAT049"; }

bool ImportaLoteWeb(Contexto& c, std::int64_t pedidosEsperados, std::int64_t itensEsperados,
                    const EsperaChave& espera) {
  Recursos& r = c.r;
  EstadoPrograma& e = r.estado;
  Interacao& diario = r.interacao;
  const std::string lote = std::to_string(e.loteAtual);
  const ColetasDoLote registroColetas(r.ambiente.diretorio, e.loteAtual);
  MarcaNaWeb web(r);
  bool coletasMarcadas = false;
  bool concluido = false;
  try {
    diario.ProcessaEventos();
    r.aClientes.Abre();
    r.aClientes.DefineOrdem("INDCODCL");
    for (xbase::Tabela* t : {&r.aSIPEDW, &r.aSIIPEDW}) {
      t->Zap();
      t->Pack();
    }

    diario.BarraMostra();
    diario.BarraMaximo(100);
    diario.Adiciona("Pedidos:");
    // A batch that could not be staged whole stays pending: its other DAVs
    // are written now, and the next import, after the web rows are put
    // right, writes the rest (a DAV is never written twice).
    PedidosRetidos retidos;
    const std::int64_t pedidos = CopiaLinhas(diario, r.uqPedidos, "no_dav", retidos, [&] {
      return web::ImportaPedidosWeb(r.uqPedidos, r.aSIPEDW, e, diario);
    });
    diario.Adiciona("Pedidos-Produtos:");
    const std::int64_t itens = CopiaLinhas(diario, r.uqProdutosPedidos, "NO_DAV", retidos, [&] {
      return web::ImportaItensPedidoWeb(r.uqProdutosPedidos, r.aSIIPEDW, e, diario);
    });
    const bool inteiro = !retidos.Algum();

    if (pedidos == 0 && inteiro) {
      diario.AdicionaErro("Lote: " + lote + " não tem DAV para importar");
    } else {
      diario.Adiciona("");
      if (ModoDAV(e)) {
        if (inteiro) web.MarcaImportado();
        diario.Adiciona("");
        if (!GravaDAVsImportados(c, espera, retidos)) {
          throw Erro(TipoErro::Recusa,
                     "DAVs do Lote " + lote +
                         " ficaram sem todos os itens: o Lote continua pendente e a "
                         "próxima importação completa esses DAVs");
        }
        if (inteiro) diario.Adiciona("Sincronizado");
      } else if (inteiro && ColetasNoChaoDeFabrica(c, registroColetas)) {
        // The shop floor takes a batch whole: one not staged whole waits.
        web.MarcaImportado();
        coletasMarcadas = true;
        diario.Adiciona("");
      }
      diario.Adiciona("");
      if (inteiro) {
        diario.Adiciona("Lote Importado:" + lote);
      } else {
        diario.AdicionaErro("Lote:" + lote +
                            " continua pendente: nem todos os DAVs puderam ser importados");
      }
      ConfereContagem(diario, "Registros DAV importados:", pedidos, pedidosEsperados);
      ConfereContagem(diario, "Registros DAV-Produtos importados:", itens, itensEsperados);
    }
    web.Confirma();
    concluido = true;
  } catch (const std::exception& erro) {
    RelataErro(diario, erro);
  }
  if (concluido && coletasMarcadas) {
    // The web mark is committed: the record of the collections has served.
    try {
      registroColetas.Remove();
    } catch (const std::exception& erro) {
      RelataErro(diario, erro);
    }
  }
  diario.BarraEsconde();
  ReativaControles(c);
  return concluido;
}

void btnImportaweb1Click(Contexto& c, const EsperaChave& espera) {
  Recursos& r = c.r;
  EstadoPrograma& e = r.estado;
  Interacao& diario = r.interacao;

  e.erroExecucao = false;
  e.camposPneuPresentes =
      !web::ChecaCampoExisteTabela(r.UC, diario, "select * FROM pedprod", "MEDI_ITP");
  ConsultaLotesPendentes(c);
  diario.Limpa();
  IniciaRotina(diario, e);

  sql::ConsultaWeb& lotes = r.uq;
  const Regiao& regiao = r.Regiao();
  e.loteAtual = lotes.Aberta() && !lotes.Fim()
                    ? static_cast<std::int32_t>(lotes.Campo("cod_lote").ComoInteiro(regiao))
                    : 0;
  if (e.loteAtual > 0) {
    if (ModoDAV(e) && !MapasInformados(c)) return;
    diario.Adiciona("Importado dados WEB Lote:" + std::to_string(e.loteAtual));
    const std::int64_t pedidosEsperados = lotes.Campo("no_pedidos").ComoInteiro(regiao);
    const std::int64_t itensEsperados = lotes.Campo("no_ped_produtos").ComoInteiro(regiao);
    AbreLinhasDoLote(r.uqPedidos, "pedidos", e.loteAtual);
    AbreLinhasDoLote(r.uqProdutosPedidos, "pedprod", e.loteAtual);
    if (AbreBasesSincronismo(c) && !ImportaLoteWeb(c, pedidosEsperados, itensEsperados, espera)) {
      diario.MensagemErro("Erros na importação");
    }
  }

  diario.Adiciona("");
  if (e.loteAtual == 0) diario.Adiciona("Não ha Lote para ser importado");
  diario.Adiciona("");
  const DataHora agora = diario.Relogio().Agora();
  diario.Adiciona(LinhaTempoGasto(e, agora));
  if (e.loteAtual > 0) {
    const std::string caminho(SemBrancos(c.controles.CaminhoDados(Modo::Empresa)));
    CriaPastaLote(caminho);
    SalvaDiario(diario, NomeArquivoLog(caminho, "Lote", e.loteAtual, agora, regiao));
  }
  ConsultaLotesPendentes(c);
}

}  // namespace kv::headoffice
