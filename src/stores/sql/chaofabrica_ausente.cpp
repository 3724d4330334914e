// The shop-floor connection of a build without the Firebird client library
// (the Windows build, until the client is loaded at run time): the objects
// exist, so the rest of the program works, and every use of the database
// fails with one message that says what is missing.
#include "shell/core/erro.h"
#include "stores/sql/conexao_chaofabrica.h"
#include "stores/sql/consulta_chaofabrica.h"
#include "stores/sql/tabela_chaofabrica.h"

namespace kv::sql {

// Empty, since this build holds no Firebird state, but the constructor's make_unique<Estado> still
// needs a complete type.
struct ConexaoChaoFabrica::Estado {};
class ComandoFirebird {};
struct TransacaoFirebird {};

namespace {

// Every database operation ends here; [[noreturn]] lets functions that return a value or a
// reference call it without a return statement.
[[noreturn]] void SemCliente() {
  throw Erro(TipoErro::Configuracao,
             "esta versão do kvsinc não traz o cliente Firebird (fbclient): "
             "a conexão com o chão de fábrica não está disponível");
}

}  // namespace

// Construction never fails, so a connection object can exist and be configured; only its use
// throws.
ConexaoChaoFabrica::ConexaoChaoFabrica(ConfiguracaoChaoFabrica configuracao, Regiao regiao)
    : configuracao_(std::move(configuracao)), regiao_(std::move(regiao)), estado_(std::make_unique<Estado>()) {}
ConexaoChaoFabrica::~ConexaoChaoFabrica() = default;
void ConexaoChaoFabrica::Conecta() { SemCliente(); }
// Does nothing and never throws, like Fecha and Cancela, so closing an object that never opened
// still works.
void ConexaoChaoFabrica::Desconecta() {}
// Always false, as is EmTransacao: no connection or transaction can exist here.
bool ConexaoChaoFabrica::Conectada() const { return false; }
void ConexaoChaoFabrica::IniciaTransacao() { SemCliente(); }
void ConexaoChaoFabrica::ConfirmaRetendo() { SemCliente(); }
void ConexaoChaoFabrica::DesfazRetendo() { SemCliente(); }
void ConexaoChaoFabrica::Confirma() { SemCliente(); }
void ConexaoChaoFabrica::Desfaz() { SemCliente(); }
bool ConexaoChaoFabrica::EmTransacao() const { return false; }
std::uint64_t ConexaoChaoFabrica::Executa(std::string_view, const std::vector<Valor>&) { SemCliente(); }

ConsultaChaoFabrica::ConsultaChaoFabrica(ConexaoChaoFabrica& conexao) : conexao_(conexao) {}
ConsultaChaoFabrica::~ConsultaChaoFabrica() = default;
// Building the SQL text and its parameters works without the client; only running the query or
// reading its results fails.
void ConsultaChaoFabrica::Limpa() {
  sql_.clear();
  parametros_.clear();
}
// Joins lines with a line feed: Adiciona("SELECT 1") then Adiciona("FROM T") leaves "SELECT
// 1\nFROM T".
void ConsultaChaoFabrica::Adiciona(std::string linha) {
  if (!sql_.empty()) sql_ += '\n';
  sql_ += linha;
}
void ConsultaChaoFabrica::Texto(std::string sql) { sql_ = std::move(sql); }
void ConsultaChaoFabrica::Parametros(std::vector<Valor> parametros) { parametros_ = std::move(parametros); }
void ConsultaChaoFabrica::Abre() { SemCliente(); }
void ConsultaChaoFabrica::Fecha() {}
void ConsultaChaoFabrica::Proximo() { SemCliente(); }
// Throws rather than returning an empty column list.
const std::vector<ColunaSql>& ConsultaChaoFabrica::Colunas() const { SemCliente(); }
const Valor& ConsultaChaoFabrica::Campo(std::string_view) const { SemCliente(); }

TabelaChaoFabrica::TabelaChaoFabrica(ConexaoChaoFabrica& conexao, std::string tabela)
    : conexao_(conexao), tabela_(std::move(tabela)) {}
void TabelaChaoFabrica::Abre() { SemCliente(); }
void TabelaChaoFabrica::Fecha() {}
// Insere, Edita, Define and Grava all throw, so no row can be changed.
void TabelaChaoFabrica::Insere() { SemCliente(); }
void TabelaChaoFabrica::Edita() { SemCliente(); }
void TabelaChaoFabrica::Define(std::string_view, const Valor&) { SemCliente(); }
const Valor& TabelaChaoFabrica::Campo(std::string_view) const { SemCliente(); }
void TabelaChaoFabrica::Grava() { SemCliente(); }
void TabelaChaoFabrica::Cancela() {}

}  // namespace kv::sql
