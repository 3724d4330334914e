/*
 * Runs a SELECT on the shop-floor connection as a cursor that holds one current row. The text and
 * parameters are set first, and each setter closes an open cursor. Abre prepares, executes and
 * reads the first row; Proximo moves on, and an empty row means past the end. Without the
 * connection's transaction, the cursor has one of its own, committed by Fecha.
 */
#include "stores/sql/consulta_chaofabrica.h"

#include "core/erro.h"
#include "stores/sql/firebird_interno.h"

namespace kv::sql {

ConsultaChaoFabrica::ConsultaChaoFabrica(ConexaoChaoFabrica& conexao) : conexao_(conexao) {}

ConsultaChaoFabrica::~ConsultaChaoFabrica() {
  // Fecha can throw on the commit of its own transaction; the error is logged so that it does not
  // leave the destructor.
  try {
    Fecha();
  } catch (const std::exception& e) {
    RegistroExcecoes::Registra(e, "~ConsultaChaoFabrica");
  }
}

void ConsultaChaoFabrica::Limpa() {
  Fecha();
  sql_.clear();
  parametros_.clear();
}

void ConsultaChaoFabrica::Adiciona(std::string linha) {
  Fecha();
  if (!sql_.empty()) sql_ += '\n';
  sql_ += linha;
}

void ConsultaChaoFabrica::Texto(std::string sql) {
  Limpa();
  Adiciona(std::move(sql));
}

void ConsultaChaoFabrica::Parametros(std::vector<Valor> parametros) {
  Fecha();
  parametros_ = std::move(parametros);
}

void ConsultaChaoFabrica::Abre() {
  Fecha();
  conexao_.Conecta();
  auto& e = conexao_.Interno();
  isc_tr_handle* tr = &e.transacao;
  if (!conexao_.EmTransacao()) {
    propria_ = std::make_unique<TransacaoFirebird>();
    IniciaTransacaoFirebird(&e.banco, &propria_->h);
    tr = &propria_->h;
  }
  // Registered before the statement exists, so a Desconecta closes this cursor before it ends the
  // transaction and detaches.
  conexao_.Registra(this);
  try {
    comando_ = std::make_unique<ComandoFirebird>(&e.banco, tr, sql_);
    if (!comando_->EhSelect())
      throw Erro(TipoErro::Uso, "o comando não devolve registros: " + sql_);
    comando_->Executa(parametros_, conexao_.RegiaoEstacao());
    Proximo();
  } catch (...) {
    Fecha();
    throw;
  }
}

void ConsultaChaoFabrica::Fecha() {
  atual_.clear();
  // The statement is destroyed before its own transaction is committed.
  comando_.reset();
  conexao_.Esquece(this);
  if (propria_) {
    // Moved out first, so a failing commit leaves propria_ empty and a later Fecha does not commit
    // it again.
    auto propria = std::move(propria_);
    ISC_STATUS_ARRAY st;
    if (propria->h && ClienteFirebird().isc_commit_transaction(st, &propria->h)) FalhaFirebird(st);
  }
}

void ConsultaChaoFabrica::Proximo() {
  if (!comando_) throw Erro(TipoErro::Uso, "consulta fechada: " + sql_);
  if (!comando_->Busca(atual_)) atual_.clear();
}

const std::vector<ColunaSql>& ConsultaChaoFabrica::Colunas() const {
  if (!comando_) throw Erro(TipoErro::Uso, "consulta fechada: " + sql_);
  return comando_->Colunas();
}

const Valor& ConsultaChaoFabrica::Campo(std::string_view nome) const {
  const auto& colunas = Colunas();
  for (size_t i = 0; i < colunas.size(); ++i) {
    if (!MesmoNome(colunas[i].nome, nome)) continue;
    // A known column with no current row is a usage error, unlike an unknown name.
    if (atual_.empty()) throw Erro(TipoErro::Uso, "sem registro atual em: " + sql_);
    return atual_[i];
  }
  throw Erro(TipoErro::NaoEncontrado, "campo " + std::string(nome) + " não encontrado em: " + sql_);
}

}  // namespace kv::sql
