#include "salesrep/importa_tabelas.h"

#include <array>
#include <charconv>
#include <cstdint>
#include <exception>
#include <optional>
#include <string_view>
#include <utility>
#include <vector>

#include "core/erro.h"
#include "core/quadro_rotina.h"
#include "core/texto.h"
#include "salesrep/lotes_em_paralelo.h"
#include "stores/sql/consulta_web.h"
#include "stores/web/cadastros_web.h"
#include "stores/web/sinal_exportacao.h"
#include "stores/xbase/catalogo.h"
#include "stores/xbase/formato_registro.h"
#include "stores/xbase/recarga_local.h"

namespace kv::salesrep {
namespace {

// The catalogue tables a station takes from the web.
constexpr const char* kCadastros[] = {"SIESTEST", "SIESTUNI", "SIGRUPO",  "ITEM",     "SIGRUEMP",
                                      "SIESTCPG", "SIFICMOD", "SIFICDES", "SIFICMED", "SIFICPRO"};

bool Importavel(const std::string& name) {
  for (const char* t : kCadastros) {
    if (name == t) return true;
  }
  return false;
}

// The codes the tyre businesses keep blank-filled to 5 in every catalogue.
bool CodigoPneu(const std::string& coluna) {
  for (const char* c : {"CODIGO_MED", "CODIGO_PRO", "CODIGO_DES", "CODIGO_MOD"}) {
    if (sql::MesmoNome(coluna, c)) return true;
  }
  return false;
}

std::string Zeros(const Valor& v, int largura, const Regiao& r) {
  return StrZero(static_cast<double>(v.ComoInteiro(r)), largura, 0);
}
std::string Brancos(const Valor& v, int largura, const Regiao& r) {
  return StrBrancos(static_cast<double>(v.ComoInteiro(r)), largura, 0);
}

// Closes the web query and the table a step leaves open when it fails.
void FechaAoFalhar(sql::ConsultaWeb& web, xbase::Tabela& tabela) noexcept {
  web.Fecha();
  try {
    tabela.Fecha();
  } catch (const std::exception& e) {
    RegistroExcecoes::Registra(e, "Fecha " + tabela.Nome());
  }
}

// How a web value becomes a price table's field.
enum class Conversao { Zeros, Brancos, Real, Texto };

// Whole numbers below this are exact as doubles and written by StrZero and
// StrBrancos as their plain digits.
constexpr std::int64_t kMaiorCodigoExato = 1'000'000'000'000'000;
struct CampoPrecos {
  const char* nome;  // the same on both sides
  Conversao conversao;
  int largura = 0;  // Zeros and Brancos
};

// A code as Zeros and Brancos write it, built in `buf` without the trip
// through double and text they make; nullopt where that trip is not plain
// digits (a number too long to be exact) or the width is past `buf`.
std::optional<std::string_view> CodigoPreenchido(std::int64_t n, const CampoPrecos& campo,
                                                 std::array<char, 32>& buf) {
  if (n <= -kMaiorCodigoExato || n >= kMaiorCodigoExato || campo.largura > 16) return std::nullopt;
  char* const meio = buf.data() + 16;  // room for the digits after, for the filling before
  char* const fim = std::to_chars(meio, buf.data() + buf.size(), n).ptr;
  char* inicio = meio;
  const char enchimento = campo.conversao == Conversao::Zeros ? '0' : ' ';
  while (fim - inicio < campo.largura) *--inicio = enchimento;
  return std::string_view(inicio, static_cast<std::size_t>(fim - inicio));
}

Valor Converte(const Valor& v, const CampoPrecos& campo, const Regiao& r) {
  switch (campo.conversao) {
    case Conversao::Zeros:
      return Valor::Texto(Zeros(v, campo.largura, r));
    case Conversao::Brancos:
      return Valor::Texto(Brancos(v, campo.largura, r));
    case Conversao::Real:
      return Valor::Decimal(v.ComoReal(r));
    case Conversao::Texto:
      break;
  }
  return Valor::Texto(v.ComoTexto(r));
}

// One price table as the station takes it from the web.
struct TabelaPrecos {
  xbase::Tabela& local;
  const char* nome;  // the same on both sides
  const char* linhaInicio;
  const char* linhaFim;
  bool barraPorCentesimo;  // the bar moves once per hundredth of the rows, else once per row
  bool removeBrancos;
  std::vector<CampoPrecos> campos;
};

// Turns the web rows into the new table's records, batch by batch, on the
// reading thread: the columns and fields are found by name once, at the
// first row, and each record is built whole before the table takes it.
class LeitorPrecos {
 public:
  static constexpr std::size_t kRegistrosPorLote = 4096;

  LeitorPrecos(sql::ConsultaWeb& web, xbase::FormatoRegistro formato,
               const std::vector<CampoPrecos>& campos, const Regiao& regiao)
      : web_(web), formato_(std::move(formato)), campos_(campos), regiao_(regiao) {}

  bool Preenche(Lote& lote) {
    if (!web_.Fim() && colunas_.empty()) {
      for (const CampoPrecos& c : campos_) {
        colunas_.push_back(web_.IndiceColuna(c.nome));
        locais_.push_back(formato_.Campo(c.nome));
        codigoEmTexto_.push_back(
            (c.conversao == Conversao::Zeros || c.conversao == Conversao::Brancos) &&
            formato_.CampoTexto(locais_.back()));
      }
    }
    lote.registros.reserve(kRegistrosPorLote * formato_.TamanhoRegistro());
    for (; lote.quantidade < kRegistrosPorLote && !web_.Fim(); web_.Proximo()) {
      std::uint8_t* registro = formato_.NovoRegistro(lote.registros);
      ++lidos_;
      for (std::size_t k = 0; k < campos_.size(); ++k) {
        const Valor& v = web_.CampoNaColuna(colunas_[k]);
        if (codigoEmTexto_[k]) {
          std::array<char, 32> buf;
          if (const auto codigo = CodigoPreenchido(v.ComoInteiro(regiao_), campos_[k], buf)) {
            Avisa(lote, formato_.DefineAscii(registro, locais_[k], *codigo, lidos_));
            continue;
          }
        }
        Avisa(lote,
              formato_.Define(registro, locais_[k], Converte(v, campos_[k], regiao_), lidos_));
      }
      ++lote.quantidade;
    }
    return !web_.Fim();
  }

 private:
  // A text the field did not take as it was is told with its batch, by
  // the thread that journals.
  static void Avisa(Lote& lote, const xbase::dbf::AlteracaoTexto& alteracao) {
    if (alteracao) lote.avisos.push_back(xbase::dbf::Descreve(alteracao));
  }

  sql::ConsultaWeb& web_;
  const xbase::FormatoRegistro formato_;
  const std::vector<CampoPrecos>& campos_;
  const Regiao& regiao_;
  std::vector<std::size_t> colunas_;
  std::vector<int> locais_;
  std::vector<bool> codigoEmTexto_;  // a code into a text field: written as its digits
  std::uint32_t lidos_ = 0;
};

std::uint64_t LinhasWeb(Contexto& c, const std::string& tabela) {
  sql::ConsultaWeb q(c.r.UC);
  q.Texto("Select Count(*) As Total From " + tabela);
  q.Abre();
  return static_cast<std::uint64_t>(q.Campo("Total").ComoInteiro(c.r.Regiao()));
}

// What both price-table refills share. The web rows are counted, for the
// progress bar, and then read as they arrive, in a thread of their own
// that converts them into records while this one appends the records
// already converted: the read, the conversion and the write overlap, and a
// table of a million lines is never held here. They fill a fresh copy of
// the local table that takes its place only when complete, so a failure
// (the web, a value that does not convert, the local files) leaves the
// table as it was; it is reported with a message, the "Erro:" line and the
// "Erro" log file.
void RecarregaPrecos(Contexto& c, const TabelaPrecos& t) {
  Recursos& r = c.r;
  Interacao& i = r.interacao;
  sql::ConsultaWeb web(r.UC);
  try {
    i.BarraMostra();
    i.BarraPosicao(0);
    const std::uint64_t linhas = LinhasWeb(c, t.nome);
    web.RemoveBrancosFinais(t.removeBrancos);
    web.LeituraContinua(true);
    web.Texto(std::string("Select * From ") + t.nome);
    web.Abre();
    const std::uint64_t passo = t.barraPorCentesimo ? web::PassoBarraPrecos(linhas) : 1;
    i.BarraMaximo(t.barraPorCentesimo ? 100 : static_cast<int>(linhas));
    i.Adiciona(t.linhaInicio);
    RecargaLocal recarga(t.local, r.ambiente);
    xbase::Tabela& nova = recarga.Nova();
    {
      // From here until `lotes` is gone only its thread touches `web`.
      web.Primeiro();
      xbase::FormatoRegistro formato = nova.Formato();
      const std::size_t tamanho = formato.TamanhoRegistro();
      LeitorPrecos leitor(web, std::move(formato), t.campos, r.Regiao());
      LotesEmParalelo lotes([&leitor](Lote& lote) { return leitor.Preenche(lote); });
      std::uint64_t n = 0;
      while (const Lote* lote = lotes.Proximo()) {
        for (const std::string& aviso : lote->avisos) i.Adiciona(aviso);
        for (std::size_t k = 0; k < lote->quantidade; ++k) {
          if (++n % passo == 0) i.BarraAvanca();
          nova.InsereRegistro({lote->registros.data() + k * tamanho, tamanho});
        }
      }
    }
    recarga.Conclui();
    i.Adiciona(t.linhaFim);
    web.Fecha();
  } catch (const std::exception& e) {
    FechaAoFalhar(web, t.local);
    ErroDeEtapaComLog(c.r.interacao, c.r.estado, c.r.Regiao(), e.what());
  }
}

void Finaliza(Contexto& c) {
  Recursos& r = c.r;
  Interacao& i = r.interacao;
  FechaTabelas(c);
  EncerraRotina(i, r.estado);
  GravaArquivoLog(i, r.estado, "ImpTabelas", r.Regiao());
}

}  // namespace

void ImportaPrecosTabelas(Contexto& c) {
  RecarregaPrecos(c, {.local = c.r.aSIESTTP,
                      .nome = "SIESTTP",
                      .linhaInicio = "Importando Cadastro das Tabelas/Produtos/Preços",
                      .linhaFim = "Cadastro das Tabelas/Produtos Importado",
                      .barraPorCentesimo = true,
                      .removeBrancos = false,
                      .campos = {{"controle", Conversao::Zeros, 6},
                                 {"CODCAD_TP", Conversao::Zeros, 5},
                                 {"CODITEM", Conversao::Brancos, 5},
                                 {"VENDANORM", Conversao::Real},
                                 {"DESCONTO", Conversao::Real}}});
}

void ImportaCadastroTabelas(Contexto& c) {
  RecarregaPrecos(c, {.local = c.r.aSICADTP,
                      .nome = "SICADTP",
                      .linhaInicio = "Importando Cadastro das Tabelas",
                      .linhaFim = "Cadastro das Tabelas Importado",
                      .barraPorCentesimo = false,
                      .removeBrancos = true,
                      .campos = {{"CODIGO_TP", Conversao::Zeros, 5},
                                 {"NOME_TP", Conversao::Texto},
                                 {"DATA_INI", Conversao::Texto},
                                 {"DATA_FIM", Conversao::Texto}}});
}

void ImportaCadastro(Contexto& c, const std::string& name) {
  Recursos& r = c.r;
  Interacao& i = r.interacao;
  const Regiao& regiao = r.Regiao();
  xbase::Tabela& tabela = r.aTabela;
  sql::ConsultaWeb web(r.UC);
  try {
    i.Adiciona("");
    i.BarraMostra();
    tabela.Fecha();
    tabela.LimpaIndices();
    if (!Importavel(name)) {
      throw Erro(TipoErro::NaoEncontrado, "A tabela " + name + " não pode ser importada");
    }
    tabela.DefineNome(name);
    tabela.DefineIndices(xbase::IndicesCatalogados(name));
    i.BarraPosicao(0);

    // The web rows first: a failed query leaves the local table as it is.
    web.RemoveBrancosFinais(true);
    web.Texto("Select * From " + name);
    web.Abre();
    i.BarraMaximo(static_cast<int>(web.Quantidade()));
    i.ProcessaEventos();
    i.Adiciona("Importando Cadastro:" + name);

    RecargaLocal recarga(tabela, r.ambiente);
    xbase::Tabela& nova = recarga.Nova();
    const bool pneus = r.estado.Pneus();
    // A row with a column that could not be copied counts as failed: the
    // table is replaced only by a copy without any.
    std::int64_t falhas = 0;
    for (web.Primeiro(); !web.Fim(); web.Proximo()) {
      i.BarraAvanca();
      nova.Insere();
      bool inteira = true;
      for (const sql::ColunaSql& coluna : web.Colunas()) {
        std::string texto;
        try {
          const Valor& v = web.Campo(coluna.nome);
          texto = v.ComoTexto(regiao);
          nova.DefineTexto(coluna.nome, texto);
          if (pneus && CodigoPneu(coluna.nome))
            nova.DefineTexto(coluna.nome, Brancos(v, 5, regiao));
        } catch (const std::exception& e) {
          i.AdicionaErro(web::LinhaErroCampo(e.what(), coluna.nome, texto));
          inteira = false;
        }
      }
      nova.Grava();
      if (!inteira) ++falhas;
    }
    if (recarga.ConcluiSemFalhas(falhas, i)) i.Adiciona("Cadastro:" + name + " Importado");
    web.Fecha();
  } catch (const std::exception& e) {
    FechaAoFalhar(web, tabela);
    ErroDeEtapa(i, e.what());
  }
}

void cxButton1Click(Contexto& c) {
  Recursos& r = c.r;
  Interacao& i = r.interacao;
  IniciaRotina(i, r.estado);
  i.Limpa();
  FechaTabelas(c);
  r.ambiente.diretorio = std::string(SemBrancos(c.controles.CaminhoDados(Modo::Vendedor)));

  try {
    if (!web::ChecaStatusImportaTabela(r.UC, i)) return Finaliza(c);
    r.aClientes.Abre();
    if (r.aClientes.ContaRegistros() == 0) {
      i.MensagemErro("Favor importar os Clientes primeiro");
      return Finaliza(c);
    }
    i.BarraMostra();
    if (r.estado.TIPONF != "SINF073") {
      i.Adiciona("Excluindo Registros Tabela de Preços");
      // Held exclusively from here until each is replaced.
      r.AbreExclusivoAguardando(r.aSICADTP);
      r.AbreExclusivoAguardando(r.aSIESTTP);
      i.Adiciona("");
      ImportaPrecosTabelas(c);
      i.Adiciona("");
      ImportaCadastroTabelas(c);
    } else {
      for (const char* nome : {"SIFICPRO", "SIFICMOD", "SIFICDES", "SIFICMED"})
        ImportaCadastro(c, nome);
    }
    for (const char* nome : {"SIGRUEMP", "SIESTEST", "SIESTUNI", "SIGRUPO", "ITEM", "SIESTCPG"}) {
      ImportaCadastro(c, nome);
    }
  } catch (const std::exception& e) {
    ErroDeEtapa(i, e.what());
  }
  Finaliza(c);
}

}  // namespace kv::salesrep
