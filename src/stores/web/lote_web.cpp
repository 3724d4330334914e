/*
 * Creates and completes the web batch row. CriaLoteWeb queues stations on a lock over LOTE's first
 * row, reads the highest batch number under a share lock, then inserts the next number through
 * uqLote. ConcluiLoteWeb writes the final counts with one parameterized UPDATE. estado.loteAtual
 * carries the number between the two.
 */
#include "stores/web/lote_web.h"

#include <exception>

namespace kv::web {

bool CriaLoteWeb(sql::ConsultaWeb& uqLote, const xbase::Tabela& aVendedor, EstadoPrograma& estado,
                 Interacao& interacao, DataHora* criadoEm, const sql::RepeteEmConflito* repeticao) {
  // Reset first, so that a failure before the number is read leaves 0.
  estado.loteAtual = 0;
  DataHora momento = interacao.Relogio().Agora();
  // Cut to whole seconds: 742 ms becomes 0. The value handed back in criadoEm then equals the one
  // written.
  momento.ms -= momento.ms % 1000;
  try {
    sql::ConexaoWeb& conexao = uqLote.Conexao();
    const Regiao& regiao = conexao.RegiaoEstacao();
    // Its result is not read. The statement is there for the row lock it takes.
    conexao.Executa("select COD_LOTE from LOTE order by COD_LOTE limit 1 for update");
    // A locking read: the batches committed while this station waited.
    sql::ConsultaWeb uqLoteUltimo(conexao);
    uqLoteUltimo.Texto("select MAX(COD_LOTE) as cod_lote from LOTE lock in share mode");
    uqLoteUltimo.Abre();
    // The next number: a highest of 41 gives 42.
    estado.loteAtual =
        static_cast<std::int32_t>(uqLoteUltimo.Campo("cod_lote").ComoInteiro(regiao)) + 1;
    uqLoteUltimo.Fecha();

    // Opened on the new number only: the columns of the row to insert,
    // without reading the batches already there.
    uqLote.Texto("select * from LOTE where COD_LOTE=" + std::to_string(estado.loteAtual));
    uqLote.Abre();
    uqLote.Insere();
    // Cancels the pending insert before rethrowing, so the outer handler closes a query that is
    // not left mid-insert.
    try {
      uqLote.Define("COD_LOTE", Valor::Inteiro(estado.loteAtual));
      uqLote.Define("data", Valor::DeDataHora(momento));
      uqLote.Define("COD_VENDEDOR", Valor::Inteiro(aVendedor.Inteiro("CODIGO_VEN")));
      uqLote.Define("NO_PEDIDOS", Valor::Inteiro(0));
      uqLote.Define("NO_MAPA", Valor::Inteiro(0));
      uqLote.Define("NO_PED_PRODUTOS", Valor::Inteiro(0));
      uqLote.Define("ST_EXPORTADO", Valor::Texto(""));
      uqLote.Define("ST_IMPORTADO", Valor::Texto(""));
      uqLote.Define("ROTAS", Valor::Texto(""));
      uqLote.Grava();
    } catch (...) {
      uqLote.Cancela();
      throw;
    }
    uqLote.Fecha();
  } catch (const std::exception& e) {
    uqLote.Fecha();
    // A retryable conflict goes up so that the whole attempt, number included, is redone.
    // estado.loteAtual is reset at the start of each attempt.
    if (repeticao != nullptr && repeticao->Repete(e)) throw;
    interacao.AdicionaErro(e.what());
    return false;
  }
  interacao.Adiciona("Lote:" + std::to_string(estado.loteAtual));
  // Set only on success.
  if (criadoEm != nullptr) *criadoEm = momento;
  return true;
}

void ConcluiLoteWeb(sql::ConexaoWeb& conexao, const ConclusaoLote& c) {
  conexao.Executa(
      "update LOTE SET NO_PEDIDOS = ?, NO_PED_PRODUTOS=?, ST_EXPORTADO='S', NO_MAPA=?, ROTAS=? "
      "WHERE COD_LOTE=?",
      {Valor::Inteiro(c.pedidos), Valor::Inteiro(c.itens), Valor::Inteiro(c.mapas),
       Valor::Texto(c.rotas), Valor::Inteiro(c.lote)});
}

}  // namespace kv::web
