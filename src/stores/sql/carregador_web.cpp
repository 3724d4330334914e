#include "stores/sql/carregador_web.h"

#include <mysql.h>
#include <mysqld_error.h>

#include <algorithm>
#include <cstring>
#include <exception>
#include <memory>
#include <span>
#include <vector>

#include "core/erro.h"
#include "stores/sql/comando_web.h"

namespace kv::sql {

// Rows to send, in posting order: the rows a buffer holds, or the rows a
// producer posts into the buffer while the load runs, taken out of it a
// slice at a time.
class CarregadorWeb::Origem {
 public:
  explicit Origem(const std::vector<LinhaEmCache>& linhas) : linhas_(linhas) {}
  Origem(ConsultaWeb& buffer, const Produtor& produz) : buffer_(&buffer), produz_(&produz) {}

  // The next row to send, made first when needed; null when none is left.
  const LinhaEmCache* Atual() {
    if (pos_ == linhas_.size() && !Reabastece()) return nullptr;
    return &linhas_[pos_];
  }
  void Avanca() {
    ++pos_;
    ++enviadas_;
  }
  // Every row in hand not sent yet, counted as sent; empty at the end. The
  // rows stay valid until the next call.
  std::span<const LinhaEmCache> Fatia() {
    if (pos_ == linhas_.size() && !Reabastece()) return {};
    const std::span<const LinhaEmCache> fatia = linhas_.subspan(pos_);
    pos_ = linhas_.size();
    enviadas_ += fatia.size();
    return fatia;
  }
  std::uint64_t Enviadas() const { return enviadas_; }

 private:
  // Rows made before they are sent: enough to fill many network packets.
  static constexpr size_t kLinhasPorFatia = 4096;

  bool Reabastece() {
    if (!produz_) return false;
    while (!esgotado_ && buffer_->LinhasEmCache().size() < kLinhasPorFatia)
      esgotado_ = !(*produz_)();
    fatia_ = buffer_->RetiraLinhasEmCache();
    linhas_ = fatia_;
    pos_ = 0;
    return !fatia_.empty();
  }

  std::span<const LinhaEmCache> linhas_;
  size_t pos_ = 0;
  std::uint64_t enviadas_ = 0;
  ConsultaWeb* buffer_ = nullptr;
  const Produtor* produz_ = nullptr;
  bool esgotado_ = false;
  std::vector<LinhaEmCache> fatia_;
};

namespace {

// What every statement of a load shares: target, columns and the rows to send.
struct Lote {
  MYSQL* m;
  std::string tabela;
  std::vector<size_t> colunas;  // indexes into the buffer's columns
  const std::vector<ColunaSql>* descricao;
  std::span<const LinhaEmCache> linhas;
  std::uint64_t limiteBytes;  // per statement, for INSERTs
};

// The buffer's table columns that at least one of `linhas` set.
std::vector<size_t> ColunasDefinidas(const std::vector<ColunaSql>& descricao,
                                     std::span<const LinhaEmCache> linhas) {
  std::vector<size_t> colunas;
  for (size_t c = 0; c < descricao.size(); ++c) {
    if (descricao[c].origem.empty()) continue;
    for (const auto& linha : linhas) {
      if (linha.definidos[c]) {
        colunas.push_back(c);
        break;
      }
    }
  }
  return colunas;
}

std::uint64_t BytesDaLinha(const LinhaEmCache& l, const std::vector<size_t>& colunas) {
  std::uint64_t n = 8;
  for (size_t c : colunas) {
    const Valor& v = l.valores[c];
    n += 4 + (v.TipoValor() == Valor::Tipo::Texto ? v.ComoTexto(Regiao{}).size() : 20);
  }
  return n;
}

// [inicio, fim) rows whose size stays under the limit (at least one row).
size_t FimDoLote(const Lote& l, size_t inicio, size_t maxLinhas) {
  std::uint64_t bytes = 0;
  size_t fim = inicio;
  while (fim < l.linhas.size() && fim - inicio < maxLinhas) {
    bytes += BytesDaLinha(l.linhas[fim], l.colunas);
    if (bytes > l.limiteBytes && fim > inicio) break;
    ++fim;
  }
  return fim;
}

std::string InsertCabecalho(const Lote& l) {
  std::string sql = "INSERT INTO " + Crase(l.tabela) + " (";
  for (size_t i = 0; i < l.colunas.size(); ++i) {
    if (i) sql += ",";
    sql += Crase((*l.descricao)[l.colunas[i]].origem);
  }
  return sql + ") VALUES ";
}

// Rows per INSERT: large enough to amortise a round trip, small enough for
// the server to prepare quickly; never more than 65535 placeholders.
constexpr size_t kLinhasPorInsert = 1000;

// The INSERTs of one slice of rows; columns that no row of the slice set
// are left out.
void InsereFatia(const Lote& l) {
  const std::string cabecalho = InsertCabecalho(l);
  const size_t porInsert = std::clamp<size_t>(65535 / l.colunas.size(), 1, kLinhasPorInsert);
  // Full batches whose rows set every column share one prepared statement.
  std::unique_ptr<ComandoWeb> cheio;
  std::vector<Valor> valores;
  for (size_t inicio = 0; inicio < l.linhas.size();) {
    const size_t fim = FimDoLote(l, inicio, porInsert);
    bool todasDefinidas = fim - inicio == porInsert;
    std::string sql = cabecalho;
    valores.clear();
    for (size_t r = inicio; r < fim; ++r) {
      const auto& linha = l.linhas[r];
      sql += r == inicio ? "(" : ",(";
      for (size_t i = 0; i < l.colunas.size(); ++i) {
        if (i) sql += ",";
        const size_t c = l.colunas[i];
        if (linha.definidos[c]) {
          sql += "?";
          valores.push_back(linha.valores[c]);
        } else {
          sql += "DEFAULT";
          todasDefinidas = false;
        }
      }
      sql += ")";
    }
    if (todasDefinidas) {
      if (!cheio) cheio = std::make_unique<ComandoWeb>(l.m, sql);
      cheio->Executa(valores);
    } else {
      ComandoWeb comando(l.m, sql);
      comando.Executa(valores);
    }
    inicio = fim;
  }
}

void CarregaInsercaoMultipla(Lote& l, CarregadorWeb::Origem& origem) {
  for (auto fatia = origem.Fatia(); !fatia.empty(); fatia = origem.Fatia()) {
    l.linhas = fatia;
    l.colunas = ColunasDefinidas(*l.descricao, fatia);
    if (l.colunas.empty())
      throw Erro(TipoErro::Uso, "carga em " + l.tabela + " sem nenhuma coluna definida");
    InsereFatia(l);
  }
}

// The rows of a run of equal column sets as LOAD DATA text: fields by tab,
// rows by line feed, backslash escapes, \N for NULL. The rows are taken
// from the origin as the server asks for more; the run ends before the
// first row that set other columns.
class TextoCarga {
  static constexpr char kEspeciais[] = {'\\', '\t', '\n', '\r', '\0'};

 public:
  TextoCarga(const Lote& l, CarregadorWeb::Origem& origem, std::vector<bool> mascara)
      : l_(l), origem_(origem), mascara_(std::move(mascara)) {}

  size_t Le(char* destino, size_t maximo) {
    try {
      while (pendente_.size() - usado_ < maximo && !acabou_) {
        pendente_.erase(0, usado_);
        usado_ = 0;
        for (int k = 0; k < 1024 && !acabou_; ++k) {
          const LinhaEmCache* linha = origem_.Atual();
          if (!linha || linha->definidos != mascara_) {
            acabou_ = true;
          } else {
            Escreve(*linha);
            origem_.Avanca();
            ++linhas_;
          }
        }
      }
    } catch (...) {
      erro_ = std::current_exception();
      throw;
    }
    const size_t n = std::min(maximo, pendente_.size() - usado_);
    std::memcpy(destino, pendente_.data() + usado_, n);
    usado_ += n;
    return n;
  }

  std::uint64_t Linhas() const { return linhas_; }
  // What stopped the rows from being made, if anything did.
  std::exception_ptr Erro() const { return erro_; }

 private:
  void Escreve(const LinhaEmCache& linha) {
    bool primeiro = true;
    for (size_t c : l_.colunas) {
      if (!linha.definidos[c]) continue;
      if (!primeiro) pendente_ += '\t';
      primeiro = false;
      const Valor& v = linha.valores[c];
      if (v.Nulo()) {
        pendente_ += "\\N";
        continue;
      }
      const std::string t = TextoCanonico(v);
      size_t feito = 0;
      for (size_t i = t.find_first_of(kEspeciais, 0, 5); i != std::string::npos;
           i = t.find_first_of(kEspeciais, i + 1, 5)) {
        pendente_.append(t, feito, i - feito);
        pendente_ += '\\';
        pendente_ += t[i] == '\t'   ? 't'
                     : t[i] == '\n' ? 'n'
                     : t[i] == '\r' ? 'r'
                     : t[i] == '\0' ? '0'
                                    : '\\';
        feito = i + 1;
      }
      pendente_.append(t, feito, std::string::npos);
    }
    pendente_ += '\n';
  }

  const Lote& l_;
  CarregadorWeb::Origem& origem_;
  const std::vector<bool> mascara_;
  std::string pendente_;
  size_t usado_ = 0;
  bool acabou_ = false;
  std::uint64_t linhas_ = 0;
  std::exception_ptr erro_;
};

// The server's warnings of the last statement, as one text.
std::string Avisos(MYSQL* m) {
  std::string texto;
  if (mysql_query(m, "SHOW WARNINGS LIMIT 5") != 0) return mysql_error(m);
  if (MYSQL_RES* r = mysql_store_result(m)) {
    while (MYSQL_ROW linha = mysql_fetch_row(r)) {
      if (linha[0] && std::string(linha[0]) == "Note") continue;
      if (!texto.empty()) texto += "\n";
      texto += linha[2] ? linha[2] : "";
    }
    mysql_free_result(r);
  }
  return texto;
}

bool LocalRecusado(unsigned erro) {
  // MariaDB: capability off / command not allowed; MySQL 8: local files disabled.
  return erro == ER_LOAD_INFILE_CAPABILITY_DISABLED || erro == ER_NOT_ALLOWED_COMMAND ||
         erro == 3948;
}

// False when the server refuses LOCAL INFILE (nothing was loaded).
bool CarregaArquivoLocal(Lote& l, CarregadorWeb::Origem& origem, ConexaoWeb& conexao) {
  while (const LinhaEmCache* primeira = origem.Atual()) {
    // One statement per run of rows that set the same columns.
    std::vector<bool> mascara = primeira->definidos;
    l.colunas.clear();
    std::string colunas;
    for (size_t c = 0; c < l.descricao->size(); ++c) {
      if (!mascara[c] || (*l.descricao)[c].origem.empty()) continue;
      l.colunas.push_back(c);
      if (!colunas.empty()) colunas += ",";
      colunas += Crase((*l.descricao)[c].origem);
    }
    const std::string sql = "LOAD DATA LOCAL INFILE 'kvsinc' INTO TABLE " + Crase(l.tabela) +
                            " CHARACTER SET utf8mb4 FIELDS TERMINATED BY '\\t' ESCAPED BY '\\\\' "
                            "LINES TERMINATED BY '\\n' (" +
                            colunas + ")";
    const bool primeiroComando = origem.Enviadas() == 0;
    TextoCarga texto(l, origem, std::move(mascara));
    conexao.DefineFonteArquivoLocal([&texto](char* d, size_t n) { return texto.Le(d, n); });
    const int r = mysql_real_query(l.m, sql.data(), static_cast<unsigned long>(sql.size()));
    conexao.DefineFonteArquivoLocal(nullptr);
    if (texto.Erro()) std::rethrow_exception(texto.Erro());
    if (r != 0) {
      if (primeiroComando && texto.Linhas() == 0 && LocalRecusado(mysql_errno(l.m))) return false;
      FalhaMysql(l.m);
    }
    const auto carregadas = mysql_affected_rows(l.m);
    if (mysql_warning_count(l.m) > 0 || carregadas != texto.Linhas()) {
      std::string avisos = Avisos(l.m);
      if (carregadas != texto.Linhas()) {
        avisos = std::to_string(texto.Linhas() - carregadas) + " linhas recusadas" +
                 (avisos.empty() ? "" : ": " + avisos);
      }
      if (!avisos.empty()) throw Erro(TipoErro::Servidor, "carga em " + l.tabela + ": " + avisos);
    }
  }
  return true;
}

std::uint64_t LimitePacote(MYSQL* m) {
  if (mysql_query(m, "SELECT @@max_allowed_packet") != 0) FalhaMysql(m);
  MYSQL_RES* r = mysql_store_result(m);
  if (!r) FalhaMysql(m);
  std::uint64_t limite = 1 << 20;
  if (MYSQL_ROW linha = mysql_fetch_row(r); linha && linha[0]) limite = std::stoull(linha[0]);
  mysql_free_result(r);
  // Room for the command's own framing and for our size estimate's slack.
  return limite / 10 * 7;
}

}  // namespace

std::uint64_t CarregadorWeb::Carrega(const ConsultaWeb& buffer) {
  if (tabela_.empty()) throw Erro(TipoErro::Uso, "carga sem tabela de destino");
  const auto& linhas = buffer.LinhasEmCache();
  if (linhas.empty()) return 0;
  if (ColunasDefinidas(buffer.Colunas(), linhas).empty()) {
    throw Erro(TipoErro::Uso, "carga em " + tabela_ + " sem nenhuma coluna definida");
  }
  Origem origem(linhas);
  return Envia(buffer, origem);
}

std::uint64_t CarregadorWeb::Carrega(ConsultaWeb& buffer, const Produtor& produz) {
  if (tabela_.empty()) throw Erro(TipoErro::Uso, "carga sem tabela de destino");
  Origem origem(buffer, produz);
  if (!origem.Atual()) return 0;
  return Envia(buffer, origem);
}

std::uint64_t CarregadorWeb::Envia(const ConsultaWeb& buffer, Origem& origem) {
  conexao_.Conecta();
  Lote l{conexao_.Nativa(), tabela_, {}, &buffer.Colunas(), {}, 0};

  // All or nothing: a savepoint inside the run's transaction, or a
  // transaction of the load's own.
  const bool propria = !conexao_.EmTransacao();
  if (propria)
    conexao_.IniciaTransacao();
  else
    conexao_.Executa("SAVEPOINT kvsinc_carga");
  try {
    Caminho caminho = forcado_;
    if (caminho == Caminho::Automatico) {
      caminho = CarregaArquivoLocal(l, origem, conexao_) ? Caminho::ArquivoLocal
                                                         : Caminho::InsercaoMultipla;
    } else if (caminho == Caminho::ArquivoLocal && !CarregaArquivoLocal(l, origem, conexao_)) {
      FalhaMysql(l.m);
    }
    if (caminho == Caminho::InsercaoMultipla) {
      l.limiteBytes = LimitePacote(l.m);
      CarregaInsercaoMultipla(l, origem);
    }
    ultimo_ = caminho;
  } catch (...) {
    try {
      if (propria)
        conexao_.Desfaz();
      else
        conexao_.Executa("ROLLBACK TO SAVEPOINT kvsinc_carga");
    } catch (const std::exception&) {
      // Rows of this load may remain in the transaction: closing the
      // session rolls it all back, so none of them is ever committed. The
      // load's own error is the one reported.
      conexao_.Desconecta();
    }
    throw;
  }
  if (propria)
    conexao_.Confirma();
  else
    conexao_.Executa("RELEASE SAVEPOINT kvsinc_carga");
  return origem.Enviadas();
}

}  // namespace kv::sql
