#include "headoffice/consulta_lotes.h"

#include <cstdint>
#include <exception>
#include <set>

#include "core/quadro_rotina.h"
#include "core/texto.h"
#include "stores/xbase/sql_local.h"

namespace kv::headoffice {
namespace {

// Up to `n` characters of `s` from the 0-based position `inicio`.
std::string Trecho(std::string_view s, size_t inicio, size_t n) {
  if (inicio >= s.size()) return {};
  return std::string(s.substr(inicio, n));
}

// The grid's rows: every row of the result, the grid's columns as text.
DadosGrade LeGrade(sql::ConsultaWeb& q, const Regiao& regiao) {
  DadosGrade dados;
  for (q.Primeiro(); !q.Fim(); q.Proximo()) {
    std::vector<std::string> linha;
    for (const ColunaGrade& col : ColunasGradeLotes()) {
      linha.push_back(q.Campo(col.campo).ComoTexto(regiao));
    }
    dados.linhas.push_back(std::move(linha));
  }
  q.Primeiro();
  return dados;
}

// The pending batches that hold at least one order header: a batch without
// any (its DAVs failed at the sales-rep station) can never be imported.
std::set<std::int64_t> LotesPendentesComPedidos(sql::ConexaoWeb& conexao, const Regiao& regiao) {
  sql::ConsultaWeb q(conexao);
  q.Texto(
      "select distinct p.no_lote from pedidos p join LOTE L on L.COD_LOTE = p.no_lote "
      "where L.ST_EXPORTADO='S' AND NOT L.ST_IMPORTADO='S'");
  q.Abre();
  std::set<std::int64_t> lotes;
  for (q.Primeiro(); !q.Fim(); q.Proximo()) lotes.insert(q.Campo("no_lote").ComoInteiro(regiao));
  return lotes;
}

}  // namespace

RotasLote SeparaRotas(std::string_view rotas) {
  RotasLote r;
  const int p = PosicaoTexto(rotas, "/");
  if (p <= 0) return r;
  r.rota1 = std::string(rotas.substr(0, static_cast<size_t>(p - 1)));
  std::string resto = Trecho(rotas, static_cast<size_t>(p), 10);
  if (resto.empty()) return r;
  const int q = PosicaoTexto(resto, "/");
  if (q <= 0) return r;
  r.rota2 = resto.substr(0, static_cast<size_t>(q - 1));
  resto = Trecho(resto, static_cast<size_t>(q), 10);
  if (resto.empty()) return r;
  const int s = PosicaoTexto(resto, "/");
  if (s <= 0) return r;
  r.rota3 = resto.substr(0, static_cast<size_t>(s - 1));
  return r;
}

void btnBuscaLote1Click(Contexto& c) {
  c.controles.MostraGrade(true);
  c.r.interacao.Limpa();
  FechaTabelas(c);
  c.r.ambiente.diretorio = c.controles.CaminhoDados(Modo::Empresa);
  // After a failure the batches are unknown, not absent: no line may read
  // as if there were none.
  if (!ConsultaLotesPendentes(c)) return;
  if (c.r.estado.loteAtual < 1) {
    c.controles.HabilitaBotao(Botao::btnImportaweb, false);
    c.r.interacao.Adiciona("Não ha Lotes para importar");
  } else {
    c.controles.HabilitaBotao(Botao::btnImportaweb, true);
  }
}

bool ConsultaLotesPendentes(Contexto& c) {
  Recursos& r = c.r;
  EstadoPrograma& e = r.estado;
  FechaTabelas(c);

  // Held exclusively from here on: the ERP must not touch the staging
  // tables while this window may import into them.
  r.aSIPEDW.Fecha();
  r.aSIIPEDW.Fecha();
  r.AbreExclusivoAguardando(r.aSIPEDW);
  r.AbreExclusivoAguardando(r.aSIIPEDW);

  try {
    r.UC.Conecta();
  } catch (const std::exception& erro) {
    RegistraErroAbertura(r.interacao, erro.what(), r.ambiente.diretorio.string(), true);
    return false;
  }

  sql::ConsultaWeb& q = r.uq;
  q.Fecha();
  q.Limpa();
  q.Adiciona("select L.*,V.nome_ven FROM LOTE L,VENDEDOR V");
  q.Adiciona("WHERE L.cod_vendedor=V.codigo_ven AND L.ST_EXPORTADO='S'AND NOT L.ST_IMPORTADO='S'");
  q.Abre();

  const Regiao& regiao = r.Regiao();
  const std::set<std::int64_t> comPedidos = LotesPendentesComPedidos(r.UC, regiao);
  std::string rotas;
  e.loteAtual = 0;
  e.numeroMapas = 0;
  std::uint64_t linhaAtual = 0;
  std::uint64_t linha = 0;
  for (q.Primeiro(); !q.Fim(); q.Proximo(), ++linha) {
    const std::int64_t lote = q.Campo("cod_lote").ComoInteiro(regiao);
    if (!comPedidos.contains(lote)) {
      // Left for good by the import: said here, where the person sees it,
      // so that it stops no batch behind it.
      r.interacao.AdicionaErro("Lote: " + std::to_string(lote) + " não tem DAV para importar");
      continue;
    }
    if (e.loteAtual != 0) continue;
    e.loteAtual = static_cast<std::int32_t>(lote);
    e.numeroMapas = static_cast<std::int32_t>(q.Campo("NO_MAPA").ComoInteiro(regiao));
    rotas = q.Campo("rotas").ComoTexto(regiao);
    linhaAtual = linha;
  }

  const RotasLote separadas = SeparaRotas(rotas);
  if (separadas.rota1) e.sMapa1 = *separadas.rota1;
  e.sMapa2 = separadas.rota2.value_or("");
  e.sMapa3 = separadas.rota3.value_or("");

  Controles& tela = c.controles;
  for (int k = 1; k <= 3; ++k) {
    tela.MostraMapa(k, false, k != 1);
  }
  tela.DefineRotuloMapa(1, "Informe o No do Mapa/Rota " + e.sMapa1 + ":");
  tela.DefineRotuloMapa(2, "Informe o No do Mapa/Rota " + e.sMapa2 + ":");
  tela.DefineRotuloMapa(3, "Informe o No do Mapa/Rota " + e.sMapa3 + ":");
  if (e.numeroMapas >= 1) tela.MostraMapa(1, true, true);
  if (e.numeroMapas >= 2) tela.MostraMapa(2, true, true);
  if (e.numeroMapas == 3) tela.MostraMapa(3, true, true);

  tela.LigaGrade(LeGrade(q, regiao));
  // The import reads the current batch's row: the query stays on it (past
  // its end when no batch can be imported).
  q.Primeiro();
  if (e.loteAtual == 0) {
    while (!q.Fim()) q.Proximo();
  } else {
    for (std::uint64_t k = 0; k < linhaAtual; ++k) q.Proximo();
  }
  return true;
}

bool ChecaMapaCadastrado(Contexto& c, std::int32_t mapa) {
  xbase::ConexaoLocal conexao(c.r.ambiente);
  conexao.DefineCaminho(c.r.ambiente.diretorio);
  xbase::ConsultaLocal q(conexao);
  // The number is formatted by the program (digits only): no text typed by
  // anyone reaches the statement.
  q.DefineTexto("select count(codigo_map) as codigo from simapa where codigo_map='" +
                StrZero(mapa, 6, 0) + "'");
  bool recusado = false;
  try {
    q.Abre();
    q.Primeiro();
    if (q.Inteiro("codigo") == 0) {
      c.r.interacao.MensagemErro("Mapa não cadatrado");
      recusado = true;
    }
  } catch (const std::exception& erro) {
    c.r.interacao.AdicionaErro(std::string(erro.what()) + "\r" + " Sql:" + q.TextoSql());
  }
  return recusado;
}

}  // namespace kv::headoffice
