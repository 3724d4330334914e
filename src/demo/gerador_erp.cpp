/*
 * Generates a demo ERP data directory, for the head office or one sales rep's station, and appends
 * pending DAVs to a station. GeraPastaErp writes the company row, catalogues, reps, clients,
 * products and price tables through CargaTabela bulk loads. Orders then go in one record at a time
 * through the open SIPVENDA and SIITPVEN, and the key counters come last. Each group draws from
 * its own Sorteio seeded by purpose, and every date derives from the fixed kHoje rather than the
 * running clock. AcrescentaDAVs reads a station back and continues its DAV numbering.
 */
#include "demo/gerador_erp.h"

#include <algorithm>
#include <cmath>
#include <utility>

#include "core/erro.h"
#include "core/relogio.h"
#include "core/texto.h"
#include "core/valor.h"
#include "demo/estruturas_erp.h"
#include "demo/nomes_demo.h"
#include "stores/xbase/tabela.h"

namespace kv::xbase {
namespace {

// The day the demo data describes: order dates fall in the month before it
// and every table header carries it, so that the bytes never depend on when
// the generator ran.
constexpr Data kHoje{2026, 3, 2};

// Row counts per size. A station writes the sent, deleted and pending orders, while the head
// office writes davsEmpresa. maxItens bounds the items drawn per DAV.
struct Dimensoes {
  int vendedores, clientes, produtos, tabelasPreco;
  int davsEmpresa;                                // the head office's own orders
  int davsPendentes, davsEnviados, davsApagados;  // a sales-rep station's
  int maxItens;
};

Dimensoes DimensoesDe(TamanhoDados t) {
  // Large: 12 reps, 6000 clients, 2500 products, 5 price tables. Small: 3, 60, 40 and 3, with 30
  // head-office orders, 20 pending, 6 sent and 2 deleted at a station, and at most 5 items each.
  if (t == TamanhoDados::Grande) return {12, 6000, 2500, 5, 3000, 1500, 300, 60, 8};
  return {3, 60, 40, 3, 30, 20, 6, 2, 5};
}

// Seeds by purpose (SementeDe).
enum Proposito : std::uint64_t { kVendedores = 1, kClientes, kProdutos, kPrecos, kPedidos };

using Campos = std::vector<std::pair<const char*, Valor>>;

Valor T(std::string s) { return Valor::Texto(std::move(s)); }
Valor N(double d) { return Valor::Decimal(d); }
Valor I(std::int64_t i) { return Valor::Inteiro(i); }
Valor D(const Data& d) { return Valor::DeData(d); }

// Zeros(7, 6) gives "000007". Brancos(7, 5) gives "    7", the blank-padded form of client and
// product codes.
std::string Zeros(std::int64_t n, int largura) {
  return StrZero(static_cast<double>(n), largura, 0);
}
std::string Brancos(std::int64_t n, int largura) {
  return StrBrancos(static_cast<double>(n), largura, 0);
}

// Writes one table from nothing: created empty, filled in one bulk load with
// the indexes built once, then the records meant as deleted are deleted.
class CargaTabela {
 public:
  // Each construction replaces the table and its index files with empty ones before opening
  // exclusively, so generating twice into one directory starts over.
  CargaTabela(Ambiente& a, const std::string& nome, CodePage cp) : t_(a) {
    CriaTabelaErp(a.diretorio, TabelaErpDeNome(nome), cp, kHoje);
    t_.DefineNome(nome);
    t_.AbreExclusivo();
    t_.IniciaCargaEmMassa();
  }

  // A record meant as deleted has its record number remembered rather than being deleted now.
  void Grava(const Campos& campos, bool apagado = false) {
    t_.Insere();
    for (const auto& [campo, valor] : campos) t_.DefineValor(campo, valor);
    t_.Grava();
    if (apagado) apagados_.push_back(t_.Recno());
  }

  // Must be called to finish every load. The remembered records are deleted only after the bulk
  // load has ended.
  void Termina() {
    t_.TerminaCargaEmMassa();
    for (std::uint32_t r : apagados_) {
      t_.VaiPara(r);
      t_.Apaga();
    }
    t_.Fecha();
  }

 private:
  Tabela t_;
  std::vector<std::uint32_t> apagados_;
};

// A table of fixed rows, the last ones deleted.
void GravaFixa(Ambiente& a, CodePage cp, const std::string& nome, const std::vector<Campos>& linhas,
               std::size_t apagadas) {
  CargaTabela c(a, nome, cp);
  // Row i is deleted when it is among the last `apagadas` rows: with 8 rows and apagadas 1, only
  // row 7, the last, is.
  for (std::size_t i = 0; i < linhas.size(); ++i) c.Grava(linhas[i], i + apagadas >= linhas.size());
  c.Termina();
}

std::vector<Campos> Pares(const char* codigo, const char* nome,
                          const std::vector<std::pair<std::string, std::string>>& linhas) {
  std::vector<Campos> r;
  for (const auto& [c, n] : linhas) r.push_back({{codigo, T(c)}, {nome, T(n)}});
  return r;
}

std::vector<Campos> ParesNumericos(const char* codigo, const char* nome,
                                   const std::vector<std::pair<int, std::string>>& linhas) {
  std::vector<Campos> r;
  for (const auto& [c, n] : linhas) r.push_back({{codigo, I(c)}, {nome, T(n)}});
  return r;
}

void GravaCatalogos(Ambiente& a, CodePage cp) {
  GravaFixa(a, cp, "SIRBDOC",
            {{{"CODIGO_DOC", T("001")}, {"NOME_DOC", T("DUPLICATA")}, {"IMPCOB", T("S")}},
             {{"CODIGO_DOC", T("002")}, {"NOME_DOC", T("BOLETO BANCÁRIO")}, {"IMPCOB", T("S")}},
             {{"CODIGO_DOC", T("003")}, {"NOME_DOC", T("CHEQUE")}, {"IMPCOB", T("N")}},
             {{"CODIGO_DOC", T("004")}, {"NOME_DOC", T("DINHEIRO")}, {"IMPCOB", T("N")}},
             {{"CODIGO_DOC", T("005")}, {"NOME_DOC", T("CARTÃO DE CRÉDITO")}, {"IMPCOB", T("N")}},
             {{"CODIGO_DOC", T("006")}, {"NOME_DOC", T("PIX")}, {"IMPCOB", T("N")}},
             {{"CODIGO_DOC", T("007")}, {"NOME_DOC", T("NOTA PROMISSÓRIA")}, {"IMPCOB", T("S")}},
             {{"CODIGO_DOC", T("009")}, {"NOME_DOC", T("VALE (NÃO USAR)")}, {"IMPCOB", T("N")}}},
            1);
  GravaFixa(a, cp, "SIMAPA",
            Pares("CODIGO_MAP", "DESCR_MAP",
                  {{"000000", "SEM MAPA"},
                   {"000001", "ROTA 1 - CENTRO"},
                   {"000002", "ROTA 2 - ZONA NORTE"},
                   {"000003", "ROTA 3 - ZONA SUL"},
                   {"000004", "ROTA 4 - INTERIOR"},
                   {"000009", "ROTA ANTIGA (DESATIVADA)"}}),
            1);
  GravaFixa(a, cp, "SIESTEST",
            Pares("CODIGO_EST", "NOME_EST",
                  {{"AC", "ACRE"},
                   {"AL", "ALAGOAS"},
                   {"AP", "AMAPÁ"},
                   {"AM", "AMAZONAS"},
                   {"BA", "BAHIA"},
                   {"CE", "CEARÁ"},
                   {"DF", "DISTRITO FEDERAL"},
                   {"ES", "ESPÍRITO SANTO"},
                   {"GO", "GOIÁS"},
                   {"MA", "MARANHÃO"},
                   {"MT", "MATO GROSSO"},
                   {"MS", "MATO GROSSO DO SUL"},
                   {"MG", "MINAS GERAIS"},
                   {"PA", "PARÁ"},
                   {"PB", "PARAÍBA"},
                   {"PR", "PARANÁ"},
                   {"PE", "PERNAMBUCO"},
                   {"PI", "PIAUÍ"},
                   {"RJ", "RIO DE JANEIRO"},
                   {"RN", "RIO GRANDE DO NORTE"},
                   {"RS", "RIO GRANDE DO SUL"},
                   {"RO", "RONDÔNIA"},
                   {"RR", "RORAIMA"},
                   {"SC", "SANTA CATARINA"},
                   {"SP", "SÃO PAULO"},
                   {"SE", "SERGIPE"},
                   {"TO", "TOCANTINS"},
                   {"GB", "GUANABARA"}}),
            1);
  GravaFixa(a, cp, "SIESTUNI",
            Pares("CODIGO_UNI", "NOME_UNI",
                  {{"UN", "UNIDADE"},
                   {"PC", "PEÇA"},
                   {"JG", "JOGO"},
                   {"LT", "LITRO"},
                   {"KG", "QUILOGRAMA"},
                   {"SV", "SERVIÇO"},
                   {"DZ", "DÚZIA"}}),
            1);
  GravaFixa(a, cp, "SIGRUPO",
            Pares("CODIGO_GRU", "NOME_GRU",
                  {{"0001", "PNEUS DE PASSEIO"},
                   {"0002", "PNEUS DE CARGA"},
                   {"0003", "CÂMARAS DE AR"},
                   {"0004", "PROTETORES"},
                   {"0005", "RECAPAGEM"},
                   {"0006", "VÁLVULAS"},
                   {"0007", "ÓLEOS E LUBRIFICANTES"},
                   {"0099", "DIVERSOS (NÃO USAR)"}}),
            1);
  GravaFixa(a, cp, "SIGRUEMP",
            Pares("CODIGO_GEM", "NOME_GEM",
                  {{"0001", "GRUPO SÃO JORGE TRANSPORTES"},
                   {"0002", "REDE BOA VIAGEM"},
                   {"0003", "COOPERATIVA AGRÍCOLA ITAÚNA"},
                   {"0004", "FROTAS DO SUL"},
                   {"0005", "GRUPO ANTIGO"}}),
            1);
  std::vector<Campos> condicoes;
  const std::vector<std::pair<std::string, std::vector<std::string>>> prazos = {
      {"À VISTA", {"000"}},
      {"30 DIAS", {"030"}},
      {"30/60 DIAS", {"030", "060"}},
      {"30/60/90 DIAS", {"030", "060", "090"}},
      {"28 DIAS", {"028"}},
      {"ENTRADA + 30 DIAS", {"000", "030"}},
      {"CHEQUE PRÉ-DATADO 30", {"030"}},
      {"CARTÃO DE CRÉDITO", {"030"}},
      {"PRAZO ANTIGO", {"045"}}};
  for (std::size_t i = 0; i < prazos.size(); ++i) {
    // Codes run from 00001 to 00009 in list order. PARC_CPG is the number of days as text
    // ("30/60/90 DIAS" gives "3"). Only the last term is inactive, the same row GravaFixa deletes.
    Campos c = {{"CODIGO_CPG", T(Zeros(static_cast<std::int64_t>(i + 1), 5))},
                {"NOME_CPG", T(prazos[i].first)},
                {"PARC_CPG", T(std::to_string(prazos[i].second.size()))},
                {"STATUS", T(i + 1 == prazos.size() ? "I" : "A")},
                {"FIXO_CPG", T("N")},
                {"DIAF_CPG", T("N")}};
    // Only three day-field names are listed, so each term here has at most three days.
    static const char* const kDias[] = {"DIA1_CPG", "DIA2_CPG", "DIA3_CPG"};
    for (std::size_t k = 0; k < prazos[i].second.size(); ++k)
      c.push_back({kDias[k], T(prazos[i].second[k])});
    condicoes.push_back(std::move(c));
  }
  GravaFixa(a, cp, "SIESTCPG", condicoes, 1);
  GravaFixa(
      a, cp, "SIFICMOD",
      ParesNumericos("CODIGO_MOD", "NOME_MOD",
                     {{1, "BORRACHUDO"}, {2, "LISO"}, {3, "MISTO"}, {4, "TRAÇÃO"}, {9, "ANTIGO"}}),
      1);
  GravaFixa(
      a, cp, "SIFICDES",
      ParesNumericos(
          "CODIGO_DES", "NOME_DES",
          {{1, "BDR 1"}, {2, "BDL 2"}, {3, "BTR 3"}, {5, "LISO RODOVIÁRIO"}, {8, "FORA DE LINHA"}}),
      1);
  GravaFixa(a, cp, "SIFICMED",
            ParesNumericos("CODIGO_MED", "NOME_MED",
                           {{2, "185/65 R14"},
                            {6, "235/75 R17.5"},
                            {12, "275/80 R22.5"},
                            {13, "295/80 R22.5"},
                            {30, "900-20"},
                            {31, "1000-20"},
                            {40, "750-16"},
                            {41, "650-16"}}),
            1);
  GravaFixa(a, cp, "SIFICPRO",
            ParesNumericos("CODIGO_PRO", "NOME_PRO",
                           {{1, "RECAPAGEM A FRIO"},
                            {2, "RECAPAGEM A QUENTE"},
                            {5, "CONSERTO"},
                            {6, "VULCANIZAÇÃO"},
                            {7, "RECAUCHUTAGEM (ANTIGO)"}}),
            1);
}

// CodigoVendedor(3) gives "00003".
std::string CodigoVendedor(int v) { return Zeros(v, 5); }

// Clients are dealt to reps in turn: with 3 reps, client 1 goes to rep 1, client 3 to rep 3, and
// client 4 back to rep 1.
int VendedorDoCliente(int cliente, const Dimensoes& d) { return (cliente - 1) % d.vendedores + 1; }

void GravaVendedores(Ambiente& a, const OpcoesGerador& o, const Dimensoes& d) {
  Sorteio s(SementeDe(o.semente, kVendedores));
  CargaTabela c(a, "VENDEDOR", o.codePage);
  // One more than the reps in service: a former rep, deleted.
  for (int v = 1; v <= d.vendedores + 1; ++v) {
    // All draws happen before the station filter, so rep v gets the same name, city, phone and
    // commission whichever directory is generated.
    const std::string nome = NomePessoa(s);
    const std::string cidade = Cidade(s);
    const std::string fone = Telefone(s);
    const double comissao = s.Entre(100, 300) / 100.0;
    // The extra rep, number vendedores + 1, is inactive, and the skip below spares inactive reps,
    // so every station holds it too.
    const bool ativo = v <= d.vendedores;
    if (o.vendedor != 0 && ativo && v != o.vendedor) continue;  // a station keeps its own rep
    c.Grava({{"CODIGO_VEN", T(CodigoVendedor(v))},
             {"NOME_VEN", T(nome)},
             {"CIDADE_VEN", T(cidade)},
             {"ESTADO_VEN", T("SP")},
             {"FONE_VEN", T(fone)},
             {"EMAIL", T("vendedor" + std::to_string(v) + "@kvgest.com.br")},
             {"COMISSAO", N(comissao)}},
            !ativo);
  }
  c.Termina();
}

void GravaClientes(Ambiente& a, const OpcoesGerador& o, const Dimensoes& d) {
  Sorteio s(SementeDe(o.semente, kClientes));
  CargaTabela c(a, "CLIENTES", o.codePage);
  for (int i = 1; i <= d.clientes; ++i) {
    // As with reps, all of a client's draws come before the station filter, so a client is
    // identical in every directory that holds it.
    const bool empresa = s.Chance(45);
    const std::string nome = empresa ? NomeEmpresa(s) : NomePessoa(s);
    const std::string fantasia = empresa && s.Chance(70) ? NomeFantasia(s) : "";
    const std::string documento = empresa ? Cnpj(s) : Cpf(s);
    const int sorteioStatus = s.Entre(1, 100);
    // A draw up to 85 gives status A, 86 to 93 gives B, and anything higher gives I.
    const std::string status = sorteioStatus <= 85 ? "A" : sorteioStatus <= 93 ? "B" : "I";
    const std::string usuario = Usuario(s);
    const double limite = s.Entre(0, 5000000) / 100.0;
    const int documentoCobranca = s.Entre(0, 7);
    const std::string cidade = Cidade(s);
    const Data cadastro = kHoje.MaisDias(-s.Entre(30, 3000));
    const bool apagado = i % 25 == 7;  // spread over every rep
    if (o.vendedor != 0 && VendedorDoCliente(i, d) != o.vendedor) continue;
    // A company gets its document in CGC_CLI, a person in CPF_CLI. TP_DOC is "" or one of "001" to
    // "007", codes listed in SIRBDOC.
    c.Grava({{"CODIGO_CLI", T(Brancos(i, 5))},
             {"NOME_CLI", T(nome)},
             {"CGC_CLI", T(empresa ? documento : "")},
             {"FANT_CLI", T(fantasia)},
             {"CPF_CLI", T(empresa ? "" : documento)},
             {"STATUS_CLI", T(status)},
             {"USUARIO", T(usuario)},
             {"LIM_CRED", N(limite)},
             {"VENDEDOR", T(CodigoVendedor(VendedorDoCliente(i, d)))},
             {"TP_DOC", T(documentoCobranca == 0 ? "" : Zeros(documentoCobranca, 3))},
             {"CIDADE_CLI", T(cidade)},
             {"DTCAD_CLI", D(cadastro)}},
            apagado);
  }
  c.Termina();
}

// Products and price tables; the last control number of SIESTTP.
int GravaProdutosEPrecos(Ambiente& a, const OpcoesGerador& o, const Dimensoes& d) {
  // Every product's price is kept by position, inactive and deleted ones included, so that SIESTTP
  // finds product i at precos[i − 1].
  Sorteio s(SementeDe(o.semente, kProdutos));
  std::vector<double> precos;
  {
    CargaTabela c(a, "ITEM", o.codePage);
    for (int i = 1; i <= d.produtos; ++i) {
      const ProdutoDemo p = Produto(s);
      const int tipoCodigo = s.Entre(1, 10);
      // A draw of 1–6 gives an EAN-13, 7–8 a "REF-" reference, and 9–10 no code.
      const std::string barras = tipoCodigo <= 6   ? Ean13(s)
                                 : tipoCodigo <= 8 ? "REF-" + std::to_string(s.Entre(10000, 99999))
                                                   : "";
      // Adds up to 0.9999 so prices use all four decimals of PRECO.
      const double preco = p.preco + s.Entre(0, 9999) / 10000.0;
      const bool inativo = s.Chance(8);
      const bool apagado = i % 25 == 11;
      precos.push_back(preco);
      c.Grava({{"CODITEM", T(Brancos(i, 5))},
               {"DESCRICAO", T(p.descricao)},
               {"DESCNUM", T(barras)},
               {"STATUS_ITM", T(inativo ? "I" : "A")},
               {"CODIGO_UNI", T(p.unidade)},
               {"CODIGO_GRU", T(p.grupo)},
               {"PRECO", N(preco)}},
              apagado);
    }
    c.Termina();
  }

  static const char* const kTabelas[] = {"TABELA VAREJO", "TABELA ATACADO", "PROMOÇÃO DE INVERNO",
                                         "TABELA FROTISTAS", "TABELA REVENDAS"};
  {
    CargaTabela c(a, "SICADTP", o.codePage);
    for (int t = 1; t <= d.tabelasPreco; ++t) {
      // Table t starts 30·t days before kHoje and runs for 365 days. Names cycle through the five
      // in kTabelas.
      const Data inicio = kHoje.MaisDias(-30 * t);
      c.Grava({{"CODIGO_TP", T(Zeros(t, 5))},
               {"NOME_TP", T(kTabelas[(t - 1) % 5])},
               {"DATA_INI", D(inicio)},
               {"DATA_FIM", D(inicio.MaisDias(365))}});
    }
    // One more table after the live ones, closed in 2023, is written as deleted.
    c.Grava({{"CODIGO_TP", T(Zeros(d.tabelasPreco + 1, 5))},
             {"NOME_TP", T("TABELA 2023 (ENCERRADA)")},
             {"DATA_INI", D({2023, 1, 1})},
             {"DATA_FIM", D({2023, 12, 31})}},
            true);
    c.Termina();
  }

  Sorteio sp(SementeDe(o.semente, kPrecos));
  CargaTabela c(a, "SIESTTP", o.codePage);
  int controle = 0;
  for (int t = 1; t <= d.tabelasPreco; ++t) {
    for (int i = 1; i <= d.produtos; ++i) {
      // Each product enters each price table with a 60% chance, at 85% to 115% of its price,
      // rounded to four decimals.
      if (!sp.Chance(60)) continue;
      const double fator = sp.Entre(85, 115) / 100.0;
      const double desconto = sp.Chance(20) ? sp.Entre(100, 1500) / 100.0 : 0;
      // Uses the number about to be assigned, so control numbers 13, 43, 73 and so on are the
      // deleted entries.
      const bool apagado = (controle + 1) % 30 == 13;
      c.Grava({{"CONTROLE", T(Zeros(++controle, 6))},
               {"CODCAD_TP", T(Zeros(t, 5))},
               {"CODITEM", T(Brancos(i, 5))},
               {"VENDANORM",
                N(std::round(precos[static_cast<std::size_t>(i - 1)] * fator * 10000) / 10000)},
               {"DESCONTO", N(desconto)}},
              apagado);
    }
  }
  c.Termina();
  // The last control number is also the count of rows written, deleted ones included, and becomes
  // U_CONTROLE.
  return controle;
}

// What orders are made of, read back from the station's tables.
struct Cadastros {
  struct Cliente {
    std::string codigo, documento, vendedor;
  };
  struct Item {
    std::string codigo;
    double preco;
  };
  std::vector<Cliente> clientes;       // live, not inactive, of the rep (0: of every rep)
  std::vector<Item> produtos;          // live and active
  std::vector<std::string> condicoes;  // live and active payment terms
};

Cadastros LeCadastros(Ambiente& a, int vendedor) {
  Cadastros c;
  Tabela t(a);
  t.DefineNome("CLIENTES");
  t.Abre();
  for (t.Primeiro(); !t.Fim(); t.Proximo()) {
    if (t.Texto("STATUS_CLI") == "I" ||
        (vendedor != 0 && t.Texto("VENDEDOR") != CodigoVendedor(vendedor)))
      continue;
    c.clientes.push_back({t.Texto("CODIGO_CLI"), t.Texto("TP_DOC"), t.Texto("VENDEDOR")});
  }
  t.Fecha();
  t.DefineNome("ITEM");
  t.Abre();
  for (t.Primeiro(); !t.Fim(); t.Proximo()) {
    if (t.Texto("STATUS_ITM") == "A") c.produtos.push_back({t.Texto("CODITEM"), t.Real("PRECO")});
  }
  t.Fecha();
  t.DefineNome("SIESTCPG");
  t.Abre();
  for (t.Primeiro(); !t.Fim(); t.Proximo()) {
    if (t.Texto("STATUS") == "A") c.condicoes.push_back(t.Texto("CODIGO_CPG"));
  }
  t.Fecha();
  if (c.clientes.empty() || c.produtos.empty() || c.condicoes.empty()) {
    throw Erro(TipoErro::NaoEncontrado, "Faltam clientes do vendedor " + CodigoVendedor(vendedor) +
                                            ", produtos ativos ou condições de pagamento em " +
                                            a.diretorio.string());
  }
  return c;
}

enum class Situacao { Pendente, Enviado, Apagado, DaEmpresa };

// Writes one DAV and its items at the end of the open tables.
// `vendedor` 0: an order taken at the head office's counter.
void GravaDAV(Sorteio& s, const Cadastros& cad, int vendedor, int numero, Situacao situacao,
              int maxItens, Tabela& davs, Tabela& itens) {
  // Draws happen in a fixed order, header values first and then each item's, so a given seed and
  // given catalogues give the same DAV.
  const std::string codigo = Zeros(numero, 6);
  const auto& cliente = s.Um(cad.clientes);
  const std::string condicao = s.Um(cad.condicoes);
  const Data data = kHoje.MaisDias(-s.Entre(0, 30));
  const std::string hora =
      Zeros(s.Entre(7, 18), 2) + ":" + Zeros(s.Entre(0, 59), 2) + ":" + Zeros(s.Entre(0, 59), 2);
  const std::string obs = Observacao(s);
  const int mapa = s.Entre(1, 3);
  const int quantosItens = s.Entre(1, maxItens);

  std::int64_t totalCentavos = 0;
  double peso = 0;
  // Items are written before the header because the header's total and item count are known only
  // once all items are drawn.
  for (int k = 0; k < quantosItens; ++k) {
    const auto& produto = s.Um(cad.produtos);
    const double qtde = s.Chance(85) ? s.Entre(1, 12) : s.Entre(1000, 20000) / 1000.0;
    // Rounded to the three decimals VALOR_ITP holds. With a 25% chance the sold price is 90–99% of
    // it in cents: 12.345 × 95 = 1172.775, which rounds to 1173 and gives 11.73.
    const double valor = std::round(produto.preco * 1000) / 1000;
    const double vendido = s.Chance(25) ? std::round(valor * s.Entre(90, 99)) / 100 : valor;
    const double desconto = s.Chance(20) ? s.Entre(1, 5000) / 100.0 : 0;
    // The item total as the export checks it against the DAV's total.
    const double total = TruncarDescimal(TruncarDescimal(qtde * valor, 2) - desconto, 2);
    // Totals are summed in whole cents so the header total carries no float drift. Quantity 3 at
    // 12.345 is 37.035, truncated to 37.03; less a 1.50 discount that is 35.53, adding 3553 cents.
    totalCentavos += std::llround(total * 100);
    peso += s.Entre(500, 60000) / 1000.0;
    itens.Insere();
    itens.DefineTexto("CODIGO_ITP", codigo);
    itens.DefineTexto("CODPRO_ITP", produto.codigo);
    itens.DefineReal("QTDE_ITP", qtde);
    itens.DefineReal("VALOR_ITP", valor);
    itens.DefineReal("PRVEN_ITP", vendido);
    itens.DefineReal("DESC_ITP", desconto);
    itens.Grava();
    // A deleted DAV's items are deleted one by one right after each is written, and its header
    // likewise below.
    if (situacao == Situacao::Apagado) itens.Apaga();
  }

  davs.Insere();
  davs.DefineTexto("CODIGO_PVE", codigo);
  davs.DefineValor("DATA_PVE", Valor::DeData(data));
  davs.DefineTexto("CDCLI_PVE", cliente.codigo);
  davs.DefineTexto("CDCPG_PVE", condicao);
  davs.DefineReal("VRTOT_PVE", static_cast<double>(totalCentavos) / 100);
  davs.DefineReal("VRDES_PVE", 0);
  davs.DefineTexto("COD_TM_PVE", "0001");
  // The rep code comes from the client, so counter orders at the head office also carry the
  // client's rep.
  davs.DefineTexto("COD_VE_PVE", cliente.vendedor);
  davs.DefineTexto("OBS_PVE", obs);
  davs.DefineTexto("MAPA_PVE", Zeros(mapa, 6));
  // Only sent DAVs carry the "S" sync mark, and IMPRES_PVE is false only for pending ones.
  davs.DefineTexto("ST_SINC", situacao == Situacao::Enviado ? "S" : "");
  davs.DefineTexto("TP_COBRAN", "B");
  davs.DefineTexto("CODDOC_PVE", cliente.documento);
  davs.DefineTexto("HORA_PVE", hora);
  davs.DefineTexto("USUARIO", vendedor == 0 ? "BALCAO" : "VENDEDOR" + std::to_string(vendedor));
  davs.DefineValor("IMPRES_PVE", Valor::Logico(situacao != Situacao::Pendente));
  davs.DefineInteiro("QTITE_PVE", quantosItens);
  davs.DefineReal("PESO_PVE", peso);
  davs.Grava();
  if (situacao == Situacao::Apagado) davs.Apaga();
}

// The highest DAV number of the station (deleted DAVs count: their numbers
// are taken).
int MaiorDAV(Ambiente& a) {
  // Deleted records must be visited, so hiding is turned off for this scan and the caller's
  // setting is put back afterwards.
  const bool ocultava = a.ocultaApagados;
  a.ocultaApagados = false;
  Tabela t(a);
  t.DefineNome("SIPVENDA");
  t.Abre();
  int maior = 0;
  for (t.Primeiro(); !t.Fim(); t.Proximo())
    maior = std::max(maior, static_cast<int>(t.Inteiro("CODIGO_PVE")));
  t.Fecha();
  a.ocultaApagados = ocultava;
  return maior;
}

// The station's key counters after the DAVs written.
void GravaChaves(Ambiente& a, CodePage cp, int ultimoDAV, int clientes, int produtos,
                 int controle) {
  CargaTabela c(a, "SICHAVES", cp);
  // The live row goes first so that AtualizaChaveDAV, which edits the first record, finds it.
  // U_MAPA 4 is the highest live SIMAPA code. U_CLIENTE and U_ITEM are full counts, even at a
  // station holding only its rep's clients.
  c.Grava({{"U_PVVEN", I(ultimoDAV)},
           {"U_CLIENTE", I(clientes)},
           {"U_ITEM", I(produtos)},
           {"U_MAPA", I(4)},
           {"U_CONTROLE", I(controle)}});
  // A second row of ones, written as deleted.
  c.Grava({{"U_PVVEN", I(1)},
           {"U_CLIENTE", I(1)},
           {"U_ITEM", I(1)},
           {"U_MAPA", I(1)},
           {"U_CONTROLE", I(1)}},
          true);
  c.Termina();
}

// Edits the first record the scan meets, which GravaChaves made the live counter row. A table with
// no record throws NaoEncontrado.
void AtualizaChaveDAV(Ambiente& a, int ultimoDAV) {
  Tabela t(a);
  t.DefineNome("SICHAVES");
  t.Abre();
  t.Primeiro();
  if (t.Fim())
    throw Erro(TipoErro::NaoEncontrado, "SICHAVES sem registro em " + a.diretorio.string());
  t.Edita();
  t.DefineInteiro("U_PVVEN", ultimoDAV);
  t.Grava();
  t.Fecha();
}

struct Tabelas {
  // Opens SIPVENDA and SIITPVEN for this object's lifetime and closes both when it leaves scope,
  // which both callers let happen before touching SICHAVES.
  explicit Tabelas(Ambiente& a) : davs(a), itens(a) {
    davs.DefineNome("SIPVENDA");
    itens.DefineNome("SIITPVEN");
    davs.Abre();
    itens.Abre();
  }
  ~Tabelas() {
    davs.Fecha();
    itens.Fecha();
  }
  Tabela davs, itens;
};

// Noon of kHoje: 12 × 3600 × 1000 = 43,200,000 ms after midnight.
RelogioFixo RelogioDaDemo() { return RelogioFixo(DataHora{kHoje, 12 * 3600 * 1000}); }

}  // namespace

// Takes only the exact names "small" and "large". Anything else throws a Uso error, which is not
// the command line's own usage exception.
TamanhoDados TamanhoDeNome(const std::string& nome) {
  if (nome == "small") return TamanhoDados::Pequeno;
  if (nome == "large") return TamanhoDados::Grande;
  throw Erro(TipoErro::Uso, "Tamanho " + nome + " desconhecido (small ou large)");
}

void GeraPastaErp(const std::filesystem::path& pasta, const OpcoesGerador& o) {
  const Dimensoes d = DimensoesDe(o.tamanho);
  // 0 means the head office. A station number must be one of the size's reps: 1..3 when small,
  // 1..12 when large.
  if (o.vendedor < 0 || o.vendedor > d.vendedores) {
    throw Erro(TipoErro::Uso, "Vendedor " + std::to_string(o.vendedor) + " fora de 1.." +
                                  std::to_string(d.vendedores) + " neste tamanho");
  }
  std::filesystem::create_directories(pasta);
  const RelogioFixo relogio = RelogioDaDemo();
  Ambiente a;
  a.diretorio = pasta;
  a.codePage = o.codePage;
  // The clock points at a local that lives in the same scope as `a`.
  a.relogio = &relogio;

  // One live company row and an older deleted one; BDWEB_PED takes the --banco-web name.
  GravaFixa(a, o.codePage, "DADOSSIS",
            {{{"EMPRESA", T("KV COMÉRCIO DE PNEUS E SERVIÇOS LTDA")},
              {"BDWEB_PED", T(o.bancoWeb)},
              {"TIPONF", T("SINF001")},
              {"TIPOFAT", T("SIFAT001")}},
             {{"EMPRESA", T("EMPRESA ANTIGA (NÃO USAR)")},
              {"BDWEB_PED", T("bd_antigo")},
              {"TIPONF", T("SINF000")},
              {"TIPOFAT", T("SIFAT000")}}},
            1);
  GravaCatalogos(a, o.codePage);
  GravaVendedores(a, o, d);
  GravaClientes(a, o, d);
  const int controle = GravaProdutosEPrecos(a, o, d);
  // The order tables and their staging copies are created empty. The orders then go into SIPVENDA
  // and SIITPVEN outside any bulk load.
  for (const char* vazia : {"SIPEDW", "SIIPEDW", "SIPVENDA", "SIITPVEN"}) {
    CargaTabela(a, vazia, o.codePage).Termina();
  }

  // The orders, written as the ERP writes them: one at a time.
  Sorteio s(SementeDe(o.semente, kPedidos, static_cast<std::uint64_t>(o.vendedor)));
  // The order seed mixes in the rep number, so each station and the head office (0) draw different
  // orders. DAVs are numbered from 1 across all situations.
  int numero = 0;
  {
    Tabelas t(a);
    if (o.vendedor == 0) {
      // The head office's own counter orders; the ones it imported come
      // with the batches.
      const Cadastros cad = LeCadastros(a, 0);
      for (int k = 0; k < d.davsEmpresa; ++k) {
        // Of the counter orders, k = 9, 29, 49 and so on are deleted: one in twenty.
        const Situacao situacao = k % 20 == 9 ? Situacao::Apagado : Situacao::DaEmpresa;
        GravaDAV(s, cad, 0, ++numero, situacao, d.maxItens, t.davs, t.itens);
      }
    } else {
      // Orders sent before this data was taken, some deleted, then the
      // pending ones, the last.
      const Cadastros cad = LeCadastros(a, o.vendedor);
      // Spacing of the deleted sent orders. Small gives (6 + 2) / 2 = 4, deleting k = 3 and 7;
      // large gives (300 + 60) / 60 = 6, deleting every sixth. Pending DAVs then take the highest
      // numbers.
      const int cadaQuantos = (d.davsEnviados + d.davsApagados) / d.davsApagados;
      for (int k = 0; k < d.davsEnviados + d.davsApagados; ++k) {
        const bool apagado = k % cadaQuantos == cadaQuantos - 1;
        GravaDAV(s, cad, o.vendedor, ++numero, apagado ? Situacao::Apagado : Situacao::Enviado,
                 d.maxItens, t.davs, t.itens);
      }
      for (int k = 0; k < d.davsPendentes; ++k) {
        GravaDAV(s, cad, o.vendedor, ++numero, Situacao::Pendente, d.maxItens, t.davs, t.itens);
      }
    }
  }
  // U_PVVEN is the last DAV number written, deleted ones included.
  GravaChaves(a, o.codePage, numero, d.clientes, d.produtos, controle);
}

std::vector<std::string> AcrescentaDAVs(const std::filesystem::path& pasta, const OpcoesGerador& o,
                                        int quantidade, std::uint64_t rodada) {
  if (o.vendedor <= 0) throw Erro(TipoErro::Uso, "DAVs pendentes só numa estação de vendedor");
  Ambiente a;
  a.diretorio = pasta;
  a.codePage = o.codePage;
  const Cadastros cad = LeCadastros(a, o.vendedor);
  // The round is shifted 16 bits above the rep number in the seed, so each round draws new orders
  // for the same rep. Round 0 passes the same arguments GeraPastaErp used for this rep's orders.
  Sorteio s(
      SementeDe(o.semente, kPedidos, static_cast<std::uint64_t>(o.vendedor) + (rodada << 16)));
  // Numbering continues after the highest existing code, deleted DAVs included, so no number is
  // reused.
  int numero = MaiorDAV(a);
  std::vector<std::string> novos;
  {
    Tabelas t(a);
    for (int k = 0; k < quantidade; ++k) {
      // The size only bounds the item count here. Clients, products and terms come from the
      // station's own tables.
      GravaDAV(s, cad, o.vendedor, ++numero, Situacao::Pendente, DimensoesDe(o.tamanho).maxItens,
               t.davs, t.itens);
      novos.push_back(Zeros(numero, 6));
    }
  }
  // After the tables close, the last number goes into U_PVVEN. The returned codes are the
  // zero-padded numbers written, in order.
  AtualizaChaveDAV(a, numero);
  return novos;
}

}  // namespace kv::xbase
