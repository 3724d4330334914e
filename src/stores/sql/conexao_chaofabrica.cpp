/*
 * Opens and closes the Firebird attachment, keeps the one shared transaction handle in Estado, and
 * runs single statements. Conecta builds the parameter buffer and attaches. The transaction
 * methods require an open handle and zero it when the transaction ends, which is what EmTransacao
 * reads. Executa uses the shared transaction when there is one and otherwise a transaction of its
 * own. Desconecta closes the registered queries before it rolls back and detaches.
 */
#include "stores/sql/conexao_chaofabrica.h"

#include "core/erro.h"
#include "stores/sql/consulta_chaofabrica.h"
#include "stores/sql/firebird_interno.h"

namespace kv::sql {
namespace {

// Appends one item as its tag byte, a one-byte length and the bytes; for "UTF8" that adds 6 bytes.
// The length is cast to char, so Conecta rejects values over 255 bytes before calling this.
void AdicionaDpb(std::string& dpb, char item, const std::string& valor) {
  dpb += item;
  dpb += static_cast<char>(valor.size());
  dpb += valor;
}

}  // namespace

ConexaoChaoFabrica::ConexaoChaoFabrica(ConfiguracaoChaoFabrica configuracao, Regiao regiao)
    : configuracao_(std::move(configuracao)),
      regiao_(std::move(regiao)),
      estado_(std::make_unique<Estado>()) {}

ConexaoChaoFabrica::~ConexaoChaoFabrica() { Desconecta(); }

bool ConexaoChaoFabrica::Conectada() const { return estado_->banco != 0; }
bool ConexaoChaoFabrica::EmTransacao() const { return estado_->transacao != 0; }

void ConexaoChaoFabrica::Conecta() {
  if (Conectada()) return;
  if (antesDeConectar) antesDeConectar(*this);
  const auto& c = configuracao_;
  if (c.banco.empty()) throw Erro(TipoErro::Configuracao, "banco do chão de fábrica não informado");
  if (c.usuario.size() > 255 || c.senha.size() > 255) {
    throw Erro(TipoErro::Configuracao, "usuário ou senha do chão de fábrica longos demais");
  }
  std::string dpb(1, static_cast<char>(isc_dpb_version1));
  AdicionaDpb(dpb, isc_dpb_user_name, c.usuario);
  AdicionaDpb(dpb, isc_dpb_password, c.senha);
  AdicionaDpb(dpb, isc_dpb_lc_ctype, "UTF8");
  // The timeout goes as a 4-byte value, lowest byte first: 10 seconds gives 0x0A, 0, 0, 0.
  const unsigned t = c.tempoLimiteConexao;
  dpb += static_cast<char>(isc_dpb_connect_timeout);
  dpb += static_cast<char>(4);
  for (int i = 0; i < 4; ++i) dpb += static_cast<char>((t >> (8 * i)) & 0xFF);
  ISC_STATUS_ARRAY st;
  isc_db_handle banco = 0;
  if (ClienteFirebird().isc_attach_database(st, 0, c.banco.c_str(), &banco,
                                            static_cast<short>(dpb.size()), dpb.data())) {
    FalhaFirebird(st);
  }
  // The handle is stored only after the attach succeeded, so a failed attach leaves Conectada
  // false.
  estado_->banco = banco;
}

void ConexaoChaoFabrica::Desconecta() {
  if (!Conectada()) return;
  // Iterates a copy of the set, because each Fecha calls Esquece, which erases from consultas_
  // while the loop runs.
  for (auto* c : std::set<ConsultaChaoFabrica*>(consultas_)) c->Fecha();
  ISC_STATUS_ARRAY st;
  // A transaction still open here belongs to a run that did not finish:
  // it is rolled back, as detaching would refuse to leave it open.
  if (estado_->transacao) ClienteFirebird().isc_rollback_transaction(st, &estado_->transacao);
  estado_->transacao = 0;
  // A detach that fails (connection already lost) leaves nothing to undo:
  // the server drops the attachment and its transactions with it.
  ClienteFirebird().isc_detach_database(st, &estado_->banco);
  estado_->banco = 0;
}

void ConexaoChaoFabrica::IniciaTransacao() {
  Conecta();
  if (EmTransacao()) throw Erro(TipoErro::Uso, "transação do chão de fábrica já iniciada");
  IniciaTransacaoFirebird(&estado_->banco, &estado_->transacao);
}

namespace {
void ExigeTransacao(bool em) {
  if (!em) throw Erro(TipoErro::Uso, "sem transação aberta no chão de fábrica");
}
}  // namespace

// Commits but keeps the same handle, so estado_->transacao is not reset and EmTransacao stays
// true.
void ConexaoChaoFabrica::ConfirmaRetendo() {
  ExigeTransacao(EmTransacao());
  ISC_STATUS_ARRAY st;
  if (ClienteFirebird().isc_commit_retaining(st, &estado_->transacao)) FalhaFirebird(st);
}

void ConexaoChaoFabrica::DesfazRetendo() {
  ExigeTransacao(EmTransacao());
  ISC_STATUS_ARRAY st;
  if (ClienteFirebird().isc_rollback_retaining(st, &estado_->transacao)) FalhaFirebird(st);
}

void ConexaoChaoFabrica::Confirma() {
  ExigeTransacao(EmTransacao());
  ISC_STATUS_ARRAY st;
  if (ClienteFirebird().isc_commit_transaction(st, &estado_->transacao)) FalhaFirebird(st);
  estado_->transacao = 0;
}

void ConexaoChaoFabrica::Desfaz() {
  ExigeTransacao(EmTransacao());
  ISC_STATUS_ARRAY st;
  if (ClienteFirebird().isc_rollback_transaction(st, &estado_->transacao)) FalhaFirebird(st);
  estado_->transacao = 0;
}

std::uint64_t ConexaoChaoFabrica::Executa(std::string_view sql,
                                          const std::vector<Valor>& parametros) {
  Conecta();
  if (EmTransacao()) {
    ComandoFirebird comando(&estado_->banco, &estado_->transacao, sql);
    comando.Executa(parametros, regiao_);
    return comando.Afetadas();
  }
  // With no shared transaction, the statement gets one of its own, committed here once the
  // statement ends.
  isc_tr_handle propria = 0;
  IniciaTransacaoFirebird(&estado_->banco, &propria);
  ISC_STATUS_ARRAY st;
  try {
    std::uint64_t n = 0;
    {
      ComandoFirebird comando(&estado_->banco, &propria, sql);
      comando.Executa(parametros, regiao_);
      n = comando.Afetadas();
    }
    if (ClienteFirebird().isc_commit_transaction(st, &propria)) FalhaFirebird(st);
    return n;
  } catch (...) {
    // Any failure, including a failed commit, rolls back the transaction when its handle is still
    // set, then rethrows the original error; the rollback status is not checked.
    if (propria) ClienteFirebird().isc_rollback_transaction(st, &propria);
    throw;
  }
}

}  // namespace kv::sql
