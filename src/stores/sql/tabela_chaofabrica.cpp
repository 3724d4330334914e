/*
 * Inserts and updates rows of one shop-floor table through SQL built from quoted identifiers and
 * bound parameters. Abre reads the column layout with an empty select, then marks the primary-key
 * columns from the system tables. Insere and Edita fill valores_ and definidos_, and Grava sends
 * an INSERT or UPDATE and keeps the sent row in gravados_, which Edita and Campo then use. modo_
 * goes from Nenhum to Inserindo to Gravado, and from Gravado to Editando and back.
 */
#include "stores/sql/tabela_chaofabrica.h"

#include <cctype>

#include "core/erro.h"
#include "stores/sql/consulta_chaofabrica.h"

namespace kv::sql {
namespace {

std::string Aspas(std::string_view id) {
  // The identifier is wrapped in double quotes, with each embedded quote doubled: a"b becomes
  // "a""b".
  std::string r = "\"";
  for (char c : id) {
    if (c == '"') r += '"';
    r += c;
  }
  return r + "\"";
}

bool IdentificadorSimples(std::string_view s) {
  // PNEU_1 passes, while 1PNEU, an empty name and ITEM-X fail; tabela_ is spliced unquoted into
  // the select in Abre.
  if (s.empty() || std::isdigit(static_cast<unsigned char>(s[0]))) return false;
  for (char c : s) {
    if (!std::isalnum(static_cast<unsigned char>(c)) && c != '_' && c != '$') return false;
  }
  return true;
}

}  // namespace

TabelaChaoFabrica::TabelaChaoFabrica(ConexaoChaoFabrica& conexao, std::string tabela)
    : conexao_(conexao), tabela_(std::move(tabela)) {}

void TabelaChaoFabrica::Abre() {
  Fecha();
  if (!IdentificadorSimples(tabela_))
    throw Erro(TipoErro::Uso, "nome de tabela inválido: " + tabela_);
  ConsultaChaoFabrica consulta(conexao_);
  // where 1=0 returns no rows but still yields the column layout, including the table name as the
  // database stores it.
  consulta.Texto("select * from " + tabela_ + " where 1=0");
  consulta.Abre();
  auto colunas = consulta.Colunas();
  consulta.Texto(
      "select s.RDB$FIELD_NAME from RDB$RELATION_CONSTRAINTS c "
      "join RDB$INDEX_SEGMENTS s on s.RDB$INDEX_NAME = c.RDB$INDEX_NAME "
      "where c.RDB$RELATION_NAME = ? and c.RDB$CONSTRAINT_TYPE = 'PRIMARY KEY'");
  // The key lookup uses the stored name from the first column rather than tabela_; an empty layout
  // gives an empty name, and no column is marked.
  const std::string nome = colunas.empty() ? std::string() : colunas.front().tabela;
  consulta.Parametros({Valor::Texto(nome)});
  consulta.Abre();
  for (; !consulta.Fim(); consulta.Proximo()) {
    const std::string chave = consulta.Campo("RDB$FIELD_NAME").ComoTexto(Regiao{});
    // The comparison is exact, and a composite key marks several columns.
    for (auto& c : colunas) c.chavePrimaria = c.chavePrimaria || c.origem == chave;
  }
  // These are assigned only after both queries succeed, so a failure leaves the table closed,
  // since Fecha ran first.
  nomeReal_ = nome;
  colunas_ = std::move(colunas);
}

void TabelaChaoFabrica::Fecha() {
  colunas_.clear();
  modo_ = Modo::Nenhum;
  valores_.clear();
  gravados_.clear();
  definidos_.clear();
}

size_t TabelaChaoFabrica::Indice(std::string_view nome) const {
  for (size_t i = 0; i < colunas_.size(); ++i) {
    if (MesmoNome(colunas_[i].origem, nome)) return i;
  }
  throw Erro(TipoErro::NaoEncontrado,
             "campo " + std::string(nome) + " não encontrado em " + tabela_);
}

void TabelaChaoFabrica::Insere() {
  if (!Aberta()) throw Erro(TipoErro::Uso, "tabela fechada: " + tabela_);
  modo_ = Modo::Inserindo;
  valores_.assign(colunas_.size(), Valor());
  definidos_.assign(colunas_.size(), false);
}

void TabelaChaoFabrica::Edita() {
  // Calling Edita during an insert or an edit keeps the buffer; otherwise a stored row is
  // required.
  if (modo_ == Modo::Inserindo || modo_ == Modo::Editando) return;
  if (modo_ != Modo::Gravado)
    throw Erro(TipoErro::Uso, "nenhum registro gravado para editar em " + tabela_);
  modo_ = Modo::Editando;
  valores_ = gravados_;
  definidos_.assign(colunas_.size(), false);
}

void TabelaChaoFabrica::Define(std::string_view nome, const Valor& valor) {
  if (modo_ != Modo::Inserindo && modo_ != Modo::Editando) {
    throw Erro(TipoErro::Uso, "campo definido fora de edição: " + std::string(nome));
  }
  const size_t i = Indice(nome);
  valores_[i] = ParaColuna(valor, colunas_[i], conexao_.RegiaoEstacao());
  definidos_[i] = true;
}

const Valor& TabelaChaoFabrica::Campo(std::string_view nome) const {
  const size_t i = Indice(nome);
  if (modo_ == Modo::Inserindo || modo_ == Modo::Editando) return valores_[i];
  if (modo_ != Modo::Gravado) throw Erro(TipoErro::Uso, "sem registro atual em " + tabela_);
  return gravados_[i];
}

void TabelaChaoFabrica::Cancela() {
  // Cancela returns to the stored row if there is one, otherwise to no row.
  modo_ = gravados_.empty() ? Modo::Nenhum : Modo::Gravado;
  valores_.clear();
  definidos_.clear();
}

void TabelaChaoFabrica::Grava() {
  if (modo_ != Modo::Inserindo && modo_ != Modo::Editando) return;
  std::vector<Valor> parametros;
  std::string sql;
  if (modo_ == Modo::Inserindo) {
    std::string nomes, marcas;
    for (size_t i = 0; i < colunas_.size(); ++i) {
      if (!definidos_[i]) continue;
      // Defining A and C gives ("A","C") values (?,?); defining none throws.
      nomes += (parametros.empty() ? "" : ",") + Aspas(colunas_[i].origem);
      marcas += parametros.empty() ? "?" : ",?";
      parametros.push_back(valores_[i]);
    }
    if (parametros.empty()) throw Erro(TipoErro::Uso, "registro sem nenhum campo em " + tabela_);
    sql = "insert into " + Aspas(nomeReal_) + " (" + nomes + ") values (" + marcas + ")";
    conexao_.Executa(sql, parametros);
  } else {
    std::string sets, onde;
    for (size_t i = 0; i < colunas_.size(); ++i) {
      if (!definidos_[i]) continue;
      sets += (parametros.empty() ? "" : ", ") + Aspas(colunas_[i].origem) + "=?";
      parametros.push_back(valores_[i]);
    }
    // An edit with nothing defined sends no UPDATE but still becomes the stored row.
    if (!parametros.empty()) {
      for (size_t i = 0; i < colunas_.size(); ++i) {
        if (!colunas_[i].chavePrimaria) continue;
        onde += (onde.empty() ? "" : " and ") + Aspas(colunas_[i].origem) + "=?";
        // Key values come from gravados_, the row as last stored, so a key column changed in this
        // edit still locates the old row.
        parametros.push_back(gravados_[i]);
      }
      if (onde.empty())
        throw Erro(TipoErro::Uso, "tabela sem chave primária para alterar: " + tabela_);
      sql = "update " + Aspas(nomeReal_) + " set " + sets + " where " + onde;
      // Any count other than one throws before gravados_ is replaced, so the object stays in edit
      // mode with its values.
      if (conexao_.Executa(sql, parametros) != 1) {
        throw Erro(TipoErro::NaoEncontrado, "registro alterado não existe mais em " + tabela_);
      }
    }
  }
  gravados_ = std::move(valores_);
  valores_.clear();
  definidos_.clear();
  modo_ = Modo::Gravado;
}

}  // namespace kv::sql
