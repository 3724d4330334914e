/*
 * Implements the web query's read and edit cycle. Abre builds a ComandoWeb, and AbreCom keeps its
 * column layout, flags the first column of each name, executes unless in cached mode, and reads
 * the first row. LeLinha fetches rows into atual_, trims texts when asked, and lays rows already
 * edited here (alteradas_, keyed by position) over what was fetched. Insere and Edita fill
 * edicao_, Define converts values into it, and Grava buffers an inserted row in cached mode or
 * sends an INSERT or UPDATE with bound parameters.
 */
#include "stores/sql/consulta_web.h"

#include "core/erro.h"
#include "core/texto.h"
#include "stores/sql/comando_web.h"

namespace kv::sql {

ConsultaWeb::ConsultaWeb(ConexaoWeb& conexao) : conexao_(conexao) {}

ConsultaWeb::~ConsultaWeb() = default;

void ConsultaWeb::Limpa() {
  Fecha();
  sql_.clear();
  parametros_.clear();
}

void ConsultaWeb::Adiciona(std::string linha) {
  Fecha();
  // Lines are joined by a newline, with none before the first: "select *" then "from t" gives
  // "select *\nfrom t".
  if (!sql_.empty()) sql_ += '\n';
  sql_ += linha;
}

void ConsultaWeb::Texto(std::string sql) {
  Limpa();
  Adiciona(std::move(sql));
}

void ConsultaWeb::Parametros(std::vector<Valor> parametros) {
  Fecha();
  parametros_ = std::move(parametros);
}

void ConsultaWeb::AtualizacoesEmCache(bool sim) {
  // AbreCom reads this flag to decide whether to execute and fetch, so it may only change while
  // closed.
  if (aberta_) throw Erro(TipoErro::Uso, "modo de atualização mudado com a consulta aberta");
  emCache_ = sim;
}

void ConsultaWeb::LeituraContinua(bool sim) {
  if (aberta_) throw Erro(TipoErro::Uso, "modo de leitura mudado com a consulta aberta");
  continua_ = sim;
}

void ConsultaWeb::Fecha() {
  comando_.reset();
  aberta_ = false;
  colunas_.clear();
  primeiraDoNome_.clear();
  atual_.clear();
  alteradas_.clear();
  posicao_ = 0;
  // Fecha also drops cache_, so any posted rows not yet handed over are lost.
  modo_ = Modo::Navegando;
  cache_.clear();
}

void ConsultaWeb::Abre() {
  Fecha();
  conexao_.Conecta();
  AbreCom(std::make_unique<ComandoWeb>(conexao_.Nativa(), sql_));
}

void ConsultaWeb::AbreCom(std::unique_ptr<ComandoWeb> comando) {
  comando_ = std::move(comando);
  colunas_ = comando_->Colunas();
  primeiraDoNome_.assign(colunas_.size(), true);
  for (size_t i = 0; i < colunas_.size(); ++i) {
    for (size_t j = 0; j < i && primeiraDoNome_[i]; ++j) {
      // For names a, b, A this gives true, true, false, so the shortcut in Indice can never return
      // a later duplicate that a full scan would skip.
      if (MesmoNome(colunas_[j].nome, colunas_[i].nome)) primeiraDoNome_[i] = false;
    }
  }
  dica_ = 0;
  if (colunas_.empty()) {
    // A statement without columns cannot be walked; the command is released before throwing,
    // leaving the query closed.
    comando_.reset();
    throw Erro(TipoErro::Uso, "o comando não devolve registros: " + sql_);
  }
  // In cached mode the statement is never executed; only the layout of the prepared command is
  // used.
  if (!emCache_) {
    comando_->Executa(parametros_,
                      continua_ ? ComandoWeb::Leitura::Continua : ComandoWeb::Leitura::Armazenada);
  }
  aberta_ = true;
  // Reading the first row here makes Fim and Campo valid right after Abre; an empty result leaves
  // atual_ empty, so Fim is true.
  if (!emCache_) LeLinha();
}

std::uint64_t ConsultaWeb::Executa() {
  Fecha();
  conexao_.Conecta();
  auto comando = std::make_unique<ComandoWeb>(conexao_.Nativa(), sql_);
  // A statement with a result layout is opened as by Abre, and Quantidade is returned, which is 0
  // in cached or continuous mode. Any other statement runs once, and the local command is
  // discarded on return, so the query stays closed.
  if (!comando->Colunas().empty()) {
    AbreCom(std::move(comando));
    return Quantidade();
  }
  comando->Executa(parametros_);
  return comando->Afetadas();
}

void ConsultaWeb::ExigeAberta() const {
  if (!aberta_) throw Erro(TipoErro::Uso, "consulta fechada: " + sql_);
}

void ConsultaWeb::LeLinha() {
  atual_.clear();
  // In cached mode nothing is fetched, so atual_ stays empty and Fim is true.
  if (emCache_ || !comando_->Busca(atual_)) {
    atual_.clear();
    return;
  }
  if (removeBrancos_) {
    for (auto& v : atual_) {
      if (v.TipoValor() == Valor::Tipo::Texto) {
        v = Valor::Texto(std::string(SemBrancosDireita(v.ComoTexto(Regiao{}))));
      }
    }
  }
  // An edited row replaces the fetched values at its position, so a walk coming back here shows
  // what Grava sent.
  if (auto it = alteradas_.find(posicao_); it != alteradas_.end()) atual_ = it->second;
}

void ConsultaWeb::Primeiro() {
  ExigeAberta();
  Cancela();
  // Continuous reading cannot rewind: Primeiro is accepted only at position 0, where there is
  // nothing to reread.
  if (continua_) {
    if (posicao_ != 0)
      throw Erro(TipoErro::Uso, "a leitura contínua não volta ao primeiro registro: " + sql_);
    return;
  }
  posicao_ = 0;
  if (emCache_) return;
  // Stored reading moves the command back to row 0 and rereads it, which also reapplies any edits
  // kept in alteradas_.
  comando_->Posiciona(0);
  LeLinha();
}

void ConsultaWeb::Proximo() {
  ExigeAberta();
  Cancela();
  // At the end posicao_ does not advance, so repeated calls stay put.
  if (Fim()) return;
  ++posicao_;
  LeLinha();
}

bool ConsultaWeb::Fim() const { return !aberta_ || atual_.empty(); }

std::uint64_t ConsultaWeb::Quantidade() const {
  return aberta_ && !emCache_ && !continua_ ? comando_->Linhas() : 0;
}

size_t ConsultaWeb::Indice(std::string_view nome) const {
  // Rows are filled and read column after column: the column after the one
  // found last is tried first (when no earlier column has its name).
  if (dica_ < colunas_.size() && primeiraDoNome_[dica_] && MesmoNome(colunas_[dica_].nome, nome)) {
    return dica_++;
  }
  // The full scan returns the lowest-indexed match and moves dica_ past it. With columns a, b, c,
  // finding c returns 2 and sets dica_ to 3, which is out of range, so the next lookup scans.
  for (size_t i = 0; i < colunas_.size(); ++i) {
    if (MesmoNome(colunas_[i].nome, nome)) {
      dica_ = i + 1;
      return i;
    }
  }
  throw Erro(TipoErro::NaoEncontrado, "campo " + std::string(nome) + " não encontrado em: " + sql_);
}

const Valor& ConsultaWeb::Campo(std::string_view nome) const {
  ExigeAberta();
  return CampoNaColuna(Indice(nome));
}

const Valor& ConsultaWeb::CampoNaColuna(std::size_t coluna) const {
  ExigeAberta();
  if (coluna >= colunas_.size())
    throw Erro(TipoErro::Uso, "coluna " + std::to_string(coluna) + " fora de: " + sql_);
  // While inserting or editing, the edit buffer is read, so values set with Define show before
  // Grava.
  if (modo_ != Modo::Navegando) return edicao_[coluna];
  if (atual_.empty()) throw Erro(TipoErro::Uso, "sem registro atual em: " + sql_);
  return atual_[coluna];
}

void ConsultaWeb::Insere() {
  ExigeAberta();
  Cancela();
  modo_ = Modo::Inserindo;
  edicao_.assign(colunas_.size(), Valor());
  definidos_.assign(colunas_.size(), false);
}

void ConsultaWeb::Edita() {
  ExigeAberta();
  // Calling Edita during an insert or an edit keeps the current buffer.
  if (modo_ != Modo::Navegando) return;
  if (atual_.empty()) throw Erro(TipoErro::Uso, "sem registro atual para editar em: " + sql_);
  modo_ = Modo::Editando;
  edicao_ = atual_;
  definidos_.assign(colunas_.size(), false);
}

void ConsultaWeb::Define(std::string_view nome, const Valor& valor) {
  if (modo_ == Modo::Navegando)
    throw Erro(TipoErro::Uso, "campo definido fora de edição: " + std::string(nome));
  const size_t i = Indice(nome);
  // The value is stored only after ParaColuna returns, so a value the column refuses throws and
  // leaves the buffer unchanged.
  edicao_[i] = ParaColuna(valor, colunas_[i], conexao_.RegiaoEstacao());
  definidos_[i] = true;
}

void ConsultaWeb::Cancela() {
  modo_ = Modo::Navegando;
  edicao_.clear();
  definidos_.clear();
}

void ConsultaWeb::Grava() {
  if (modo_ == Modo::Navegando) return;
  // Cached mode accepts only insertions. The buffers are moved into cache_ and nothing reaches the
  // server; Cancela then clears the moved-from vectors.
  if (emCache_) {
    if (modo_ != Modo::Inserindo) throw Erro(TipoErro::Uso, "edição de registro em modo de cache");
    cache_.push_back(LinhaEmCache{std::move(edicao_), std::move(definidos_)});
  } else if (modo_ == Modo::Inserindo) {
    GravaInsercao();
  } else {
    GravaEdicao();
  }
  Cancela();
}

std::string ConsultaWeb::TabelaUnica() const {
  std::string tabela;
  for (const auto& c : colunas_) {
    // Every column must name the same non-empty table, so a computed column or a join throws.
    if (c.tabela.empty() || (!tabela.empty() && c.tabela != tabela)) {
      throw Erro(TipoErro::Uso, "a consulta não é de uma só tabela: " + sql_);
    }
    tabela = c.tabela;
  }
  return tabela;
}

void ConsultaWeb::GravaInsercao() {
  std::string colunas, marcas;
  std::vector<Valor> valores;
  for (size_t i = 0; i < colunas_.size(); ++i) {
    // Only defined columns enter the statement: defining b and d of a..d gives (b, d) VALUES (?,
    // ?).
    if (!definidos_[i]) continue;
    if (!valores.empty()) {
      colunas += ",";
      marcas += ",";
    }
    colunas += Crase(colunas_[i].origem);
    marcas += "?";
    valores.push_back(edicao_[i]);
  }
  const std::string sql =
      "INSERT INTO " + Crase(TabelaUnica()) + " (" + colunas + ") VALUES (" + marcas + ")";
  conexao_.Executa(sql, valores);
}

void ConsultaWeb::GravaEdicao() {
  std::string sets;
  std::vector<Valor> valores;
  for (size_t i = 0; i < colunas_.size(); ++i) {
    if (!definidos_[i]) continue;
    if (!valores.empty()) sets += ", ";
    sets += Crase(colunas_[i].origem) + "=?";
    valores.push_back(edicao_[i]);
  }
  // With no column defined nothing is sent, and Grava's Cancela still ends the edit.
  if (valores.empty()) return;
  bool temChave = false;
  // The row is located by its key columns when any exist, otherwise by all columns. Original
  // values come from atual_, <=> lets NULL match NULL, and LIMIT 1 limits a keyless update to one
  // row.
  for (const auto& c : colunas_) temChave = temChave || c.chavePrimaria;
  std::string onde;
  for (size_t i = 0; i < colunas_.size(); ++i) {
    if (temChave && !colunas_[i].chavePrimaria) continue;
    if (!onde.empty()) onde += " AND ";
    onde += Crase(colunas_[i].origem) + "<=>?";
    valores.push_back(atual_[i]);
  }
  const std::string sql = "UPDATE " + Crase(TabelaUnica()) + " SET " + sets + " WHERE " + onde +
                          (temChave ? "" : " LIMIT 1");
  // Zero rows changed is taken to mean the row no longer exists. The throw comes before alteradas_
  // is updated, and the query stays in edit mode.
  if (conexao_.Executa(sql, valores) == 0) {
    throw Erro(TipoErro::NaoEncontrado, "registro alterado não existe mais em " + TabelaUnica());
  }
  // The edit is recorded by position so that LeLinha shows it when the walk returns here.
  alteradas_[posicao_] = edicao_;
  atual_ = edicao_;
}

}  // namespace kv::sql
