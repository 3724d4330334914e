#include "salesrep/davs_enviados.h"

#include <exception>
#include <map>

#include "core/erro.h"
#include "core/ponto_de_interrupcao.h"
#include "core/quadro_rotina.h"
#include "core/texto.h"
#include "salesrep/lote_da_estacao.h"
#include "stores/xbase/sql_local.h"

namespace kv::salesrep {
namespace {

void AvisaSemMarca(Recursos& r, const std::exception& e, const std::string& codigo,
                   std::int64_t lote) {
  r.interacao.AdicionaErro(EntradaErroDeRegistro(e.what(), codigo) +
                           "\rDAV enviado no Lote:" + std::to_string(lote) +
                           " sem a marca S: será marcado na próxima exportação");
}

void MarcaS(xbase::Tabela& aDAV) {
  aDAV.Edita();
  aDAV.DefineTexto("ST_SINC", "S");
  aDAV.Grava();
}

// Drops the station's record of `lote` once no DAV left pending names it.
// A record that stays only costs a look-up: its error is journalled.
void EsqueceLote(Recursos& r, std::int32_t lote) {
  try {
    LoteDaEstacao(r.ambiente.diretorio, lote).Remove();
  } catch (const std::exception& e) {
    r.interacao.Adiciona(e.what());
  }
}

// The DAVs at "1" or "2": code -> the batch their LOTE_WEB names (those
// that name one), and the codes of those whose LOTE_WEB does not read as a
// number, each journalled as an error.
struct DAVsComMarca {
  std::map<std::string, std::int64_t> porLote;
  std::set<std::string> semLoteLegivel;
};

DAVsComMarca DAVsComMarcaIntermediaria(Recursos& r) {
  xbase::ConexaoLocal conexao(r.ambiente);
  conexao.DefineCaminho(r.ambiente.diretorio);
  xbase::ConsultaLocal q(conexao);
  q.DefineTexto("select * from sipvenda where st_sinc='1' or st_sinc='2'");
  q.Abre();  // on the first row: walking from Primeiro would read the table twice
  DAVsComMarca davs;
  for (; !q.Fim(); q.Proximo()) {
    const std::string codigo = q.Texto("codigo_pve");
    std::int64_t n = 0;
    try {
      const Valor lote = q.Variante("LOTE_WEB");
      if (lote.Nulo()) continue;
      n = lote.ComoInteiro(r.Regiao());
    } catch (const std::exception& e) {
      // Whether its batch reached the web cannot be told: sent again it
      // could reach the head office twice. It waits for a person.
      r.interacao.AdicionaErro(EntradaErroDeRegistro(e.what(), codigo) +
                               "\rDAV não exportado: o Lote que o levou não pode ser lido");
      davs.semLoteLegivel.insert(codigo);
      continue;
    }
    if (n > 0) davs.porLote.emplace(codigo, n);
  }
  return davs;
}

// The DAV numbers (no_dav) that committed batch `lote` holds when it is the
// batch this station created (its representative and the creation moment
// of the station's record); none when the station has no record of it.
std::set<std::int64_t> DAVsNoLoteWeb(Recursos& r, std::int64_t lote) {
  const auto momento =
      LoteDaEstacao(r.ambiente.diretorio, static_cast<std::int32_t>(lote)).Momento();
  if (!momento) return {};
  sql::ConsultaWeb q(r.UC);
  q.Texto(
      "select p.no_dav from pedidos p join LOTE l on l.COD_LOTE = p.no_lote "
      "where p.no_lote = ? and l.COD_VENDEDOR = ? and l.data = ? and l.ST_EXPORTADO = 'S'");
  q.Parametros({Valor::Inteiro(lote), Valor::Inteiro(r.aVendedor.Inteiro("CODIGO_VEN")),
                Valor::DeDataHora(*momento)});
  q.Abre();
  std::set<std::int64_t> davs;
  for (q.Primeiro(); !q.Fim(); q.Proximo()) {
    const Valor& v = q.Campo("no_dav");
    if (!v.Nulo()) davs.insert(v.ComoInteiro(r.Regiao()));
  }
  return davs;
}

}  // namespace

void MarcaDAVsEnviados(Recursos& r, const std::vector<DAVCopiado>& copiados) {
  bool todos = true;
  xbase::Tabela& aDAV = r.aDAV;
  // Reached by record number: in physical order, so that going to a record
  // does not have to find it among the many equal route keys; each is
  // read once, under its lock.
  aDAV.DefineOrdem("");
  for (const DAVCopiado& d : copiados) {
    try {
      if (!aDAV.EditaRegistro(d.recno) || aDAV.Texto("codigo_pve") != d.codigo) {
        throw Erro(TipoErro::NaoEncontrado, "DAV não encontrado em " + aDAV.Nome());
      }
      aDAV.DefineTexto("ST_SINC", "S");
      aDAV.Grava();
      PontoDeInterrupcao("exporta-marca-s");
    } catch (const std::exception& e) {
      if (aDAV.EmEdicao()) aDAV.Cancela();
      AvisaSemMarca(r, e, d.codigo, r.estado.loteAtual);
      todos = false;
    }
  }
  // Every DAV of the batch has its mark: nothing will look the batch up.
  if (todos) EsqueceLote(r, r.estado.loteAtual);
}

std::set<std::string> ReconciliaDAVsEnviados(Recursos& r) {
  DAVsComMarca marcados = DAVsComMarcaIntermediaria(r);
  std::map<std::int64_t, std::vector<std::string>> porLote;
  for (const auto& [codigo, lote] : marcados.porLote) porLote[lote].push_back(codigo);

  std::set<std::string> enviados = std::move(marcados.semLoteLegivel);
  xbase::Tabela& aDAV = r.aDAV;
  for (const auto& [lote, codigos] : porLote) {
    const std::set<std::int64_t> noLote = DAVsNoLoteWeb(r, lote);
    bool semMarca = false;  // a DAV of the batch keeps naming it
    for (const std::string& codigo : codigos) {
      const auto numero = NumeroInteiro(codigo);
      if (!numero || !noLote.contains(*numero)) continue;
      enviados.insert(codigo);
      try {
        if (!aDAV.Localiza("codigo_pve", codigo)) {
          throw Erro(TipoErro::NaoEncontrado, "DAV não encontrado em " + aDAV.Nome());
        }
        MarcaS(aDAV);
        r.interacao.Adiciona("Registro:" + codigo + " já enviado no Lote:" + std::to_string(lote) +
                             ", marcado S sem enviar de novo");
      } catch (const std::exception& e) {
        if (aDAV.EmEdicao()) aDAV.Cancela();
        AvisaSemMarca(r, e, codigo, lote);
        semMarca = true;
      }
    }
    // The others are sent again, each naming its new batch.
    if (!semMarca) EsqueceLote(r, static_cast<std::int32_t>(lote));
  }
  return enviados;
}

}  // namespace kv::salesrep
