/*
 * Drives kvsinc over a sales-rep station and a head office, both built from copies of the ERP
 * fixture and sharing one web database, then checks that no order was lost or duplicated. The
 * constructor empties the web batches, configures both folders, and records the baseline: which
 * station DAVs were pending and which head-office DAVs already existed. The checks measure
 * everything against that baseline. Executa kills runs by a timed SIGKILL or through KV_MORRE_EM.
 * From runs that are not killed, it learns the writing window that Sorteia's timed kills are drawn
 * from.
 */
#include "apoio/estrada_pedidos.h"

#include <signal.h>

#include <algorithm>
#include <ostream>
#include <sstream>
#include <thread>

#include "apoio/erp_fixture.h"
#include "apoio/ini_teste.h"
#include "apoio/pasta_temporaria.h"
#include "apoio/processo_filho.h"
#include "core/portas.h"
#include "core/relogio.h"
#include "core/texto.h"
#include "stores/sql/conexao_chaofabrica.h"
#include "stores/sql/consulta_chaofabrica.h"
#include "stores/web/esquema_web.h"

namespace kv::teste {
namespace {

using Clock = std::chrono::steady_clock;
using Ms = std::chrono::milliseconds;

// Written into both INI files and passed again on every command line.
const char kSenha[] = "s3nha";
// Decimal comma and Brazilian date/time formats, used to read shop-floor values as text and
// integers.
const Regiao kEstacao{',', "dd/mm/yyyy", "hh:mm:ss"};

// An item as both ERP tables and the comparison see it.
struct Item {
  std::string produto, qtde, valor, prven, desconto;
  // The defaulted comparison checks all five fields, so item lists match only in the same order.
  bool operator==(const Item&) const = default;
};

std::string Texto(const std::vector<Item>& itens) {
  std::ostringstream o;
  for (const Item& i : itens)
    o << "[" << i.produto << " " << i.qtde << " x " << i.valor << " " << i.prven << " -"
      << i.desconto << "]";
  return o.str();
}

struct DAV {
  std::string codigo, marca;
  std::map<std::string, std::string> campos;  // header fields compared end to end
  std::vector<Item> itens;
};

// Header fields that must agree between the station's DAV and its imported copy; REF_PVE and
// LOTE_WEB are read too but serve only as the import key.
const char* const kCamposComparados[] = {"CDCLI_PVE",  "CDCPG_PVE", "VRTOT_PVE",  "VRDES_PVE",
                                         "COD_TM_PVE", "DATA_PVE",  "COD_VE_PVE", "OBS_PVE"};

std::string Aparado(const xbase::Tabela& t, const char* campo) {
  return std::string(SemBrancosDireita(t.Texto(campo)));
}

// The DAVs of a data folder by code, with their items (in SIITPVEN order).
std::map<std::string, DAV> LeDAVs(const std::filesystem::path& pasta) {
  xbase::Ambiente a = AmbienteFixture(pasta);
  std::map<std::string, DAV> davs;
  xbase::Tabela t(a);
  t.DefineNome("SIPVENDA");
  t.Abre();
  for (t.Primeiro(); !t.Fim(); t.Proximo()) {
    DAV d;
    d.codigo = Aparado(t, "CODIGO_PVE");
    d.marca = Aparado(t, "ST_SINC");
    for (const char* campo : kCamposComparados) d.campos[campo] = Aparado(t, campo);
    for (const char* campo : {"REF_PVE", "LOTE_WEB"}) d.campos[campo] = Aparado(t, campo);
    // A repeated code keeps the last record read.
    davs[d.codigo] = std::move(d);
  }
  t.Fecha();
  t.DefineNome("SIITPVEN");
  t.Abre();
  for (t.Primeiro(); !t.Fim(); t.Proximo()) {
    // Items whose code has no header are skipped; the rest are appended in table order.
    auto it = davs.find(Aparado(t, "CODIGO_ITP"));
    if (it == davs.end()) continue;
    it->second.itens.push_back({std::string(SemBrancos(t.Texto("CODPRO_ITP"))),
                                Aparado(t, "QTDE_ITP"), Aparado(t, "VALOR_ITP"),
                                Aparado(t, "PRVEN_ITP"), Aparado(t, "DESC_ITP")});
  }
  return davs;
}

// Where a run writes: from its first journal line to a line shortly before
// its end (the export then only marks, the import only commits), and how
// much of the time to that line the kills spread over.
struct Janela {
  std::string inicio, fim;
  double fator;
};

// The factor stretches the observed span; an export seen taking 1000 ms spreads kills over 1300
// ms.
Janela JanelaDe(RotinaEstrada rotina) {
  switch (rotina) {
    case RotinaEstrada::Exportacao:
      return {"Exportando dados WEB", "Lote Exportado:1", 1.3};
    case RotinaEstrada::ImportacaoDAVs:
      return {"Importado dados WEB Lote:1", "Sincronizado", 1.0};
    case RotinaEstrada::ImportacaoColetas:
      // Collection import falls through to the return below.
      break;
  }
  return {"Importado dados WEB Lote:1", "Lote Importado:1", 1.0};
}

// Committed batches of the station: no_dav (6 digits) -> (batch, number of items).
std::multimap<std::string, std::pair<std::string, std::size_t>> NaWeb(BancoWebTeste& web) {
  std::multimap<std::string, std::pair<std::string, std::size_t>> r;
  for (const auto& l :
       web.Linhas("select p.no_dav, p.no_lote, (select count(*) from pedprod i where i.NO_LOTE = "
                  "p.no_lote "
                  "and i.NO_DAV = p.no_dav) from pedidos p join LOTE l on l.COD_LOTE = p.no_lote "
                  "where l.ST_EXPORTADO = 'S'")) {
    // Web DAV numbers are reformatted to the station's six-digit codes. A multimap keeps every
    // committed batch holding a DAV, so the count reveals duplicates.
    r.emplace(StrZero(std::stod(*l[0]), 6, 0), std::make_pair(*l[1], std::stoul(*l[2])));
  }
  return r;
}

// Records the message only when the condition is false.
void Falha(std::vector<std::string>& falhas, bool certo, const std::string& texto) {
  if (!certo) falhas.push_back(texto);
}

}  // namespace

std::string MorteRotina::Texto() const {
  // With neither a delay nor a point, this gives empty text.
  return apos ? std::to_string(apos->count()) + " ms" : ponto;
}

// Creates the tables through the program's own provisioning, then adds representative 1.
void PreparaWebEstrada(BancoWebTeste& web) {
  sql::ConexaoWeb c(web.Configuracao());
  PortaGravadora porta;
  RelogioSistema relogio;
  Interacao interacao(porta, relogio);
  web::CriaTabelasWeb(c, interacao);
  web.Administra("insert into VENDEDOR (CODIGO_VEN, NOME_VEN) values (1, 'RAIMUNDO')");
}

EstradaPedidos::EstradaPedidos(Programas programas, BancoWebTeste& web, bool coletas)
    : programas_(std::move(programas)), web_(web) {
  // Clears batches from earlier rounds so only this road's orders are counted.
  web_.Administra("delete from LOTE; delete from pedidos; delete from pedprod");
  vendedor_.CopiaFixture("erp-small");
  empresa_.CopiaFixture("erp-small");
  DefineDadosSis(Vendedor(), "BDWEB_PED", web_.Nome());
  DefineDadosSis(Empresa(), "BDWEB_PED", web_.Nome());
  AdicionaVendedor(Empresa());
  const std::string secaoWeb = SecaoWeb(web_.Configuracao().soquete);
  EscreveIni(config_.Caminho() / "vendedor.ini", kSenha, "SERVIDOR_DAV=dav\n", secaoWeb);
  std::string pneus;
  if (coletas) {
    // Collection mode gets a fresh shop-floor database, a billing type and a [PNEUS] section in
    // empresa.ini.
    chao_ = std::make_unique<BancoChaoFabricaTeste>();
    DefineDadosSis(Empresa(), "TIPOFAT", "SIFAT049");
    pneus = "[PNEUS]\nDB_CHAOFABRICA=" + chao_->Caminho() + "\nSENHA_CF=masterkey\n";
  }
  EscreveIni(config_.Caminho() / "empresa.ini", kSenha, "", secaoWeb + pneus);
  for (const auto& [codigo, dav] : LeDAVs(Vendedor())) {
    // Pending means not marked "S" in the fixture at the start.
    if (dav.marca != "S") pendentes_.insert(codigo);
  }
  // These are excluded later, so only DAVs created by imports are compared.
  for (const auto& [codigo, dav] : LeDAVs(Empresa())) davsDaEmpresa_.insert(codigo);
}

EstradaPedidos::~EstradaPedidos() = default;

RotinaEstrada EstradaPedidos::Importacao() const {
  return chao_ ? RotinaEstrada::ImportacaoColetas : RotinaEstrada::ImportacaoDAVs;
}

MorteRotina EstradaPedidos::Sorteia(std::mt19937_64& rng, RotinaEstrada rotina,
                                    const JanelasObservadas& janelas) const {
  // Timed kills fall between 0 and the widest observed window, or 200 ms before any run has
  // calibrated.
  if (rng() % 2 == 0) {
    const auto it = janelas.find(rotina);
    const Ms limite = it != janelas.end() ? it->second : Ms(200);
    return {Ms(std::uniform_int_distribution<long>(0, limite.count())(rng)), ""};
  }
  struct Ponto {
    const char* nome;
    long passagens;
  };
  // The passage number is drawn from 1 to the count, e.g. "importa-item:1" to "importa-item:110".
  static const std::map<RotinaEstrada, std::vector<Ponto>> pontos = {
      {RotinaEstrada::Exportacao,
       {{"exporta-dav", 30}, {"exporta-confirmado", 1}, {"exporta-marca-s", 28}}},
      {RotinaEstrada::ImportacaoDAVs, {{"importa-dav", 28}, {"importa-item", 110}}},
      {RotinaEstrada::ImportacaoColetas, {{"coletas-registradas", 1}, {"coletas-confirmadas", 1}}},
  };
  const auto& lista = pontos.at(rotina);
  const Ponto& p = lista[rng() % lista.size()];
  return {std::nullopt,
          std::string(p.nome) + ":" + std::to_string(1 + static_cast<long>(rng() % p.passagens))};
}

std::vector<std::string> EstradaPedidos::Comando(RotinaEstrada rotina) const {
  const bool exporta = rotina == RotinaEstrada::Exportacao;
  std::vector<std::string> args{
      programas_.kvsinc.string(), "--executa", exporta ? "exporta-pedidos" : "importa-lote",
      "--ini", (config_.Caminho() / (exporta ? "vendedor.ini" : "empresa.ini")).string()};
  // The code mappings are given only for the DAV import.
  if (rotina == RotinaEstrada::ImportacaoDAVs)
    args.insert(args.end(), {"--mapa", "1", "--mapa", "2", "--mapa", "3"});
  args.insert(args.end(), {(exporta ? Vendedor() : Empresa()).string(), "JOAO", kSenha});
  return args;
}

bool EstradaPedidos::Executa(RotinaEstrada rotina, const MorteRotina& morte,
                             JanelasObservadas& janelas, std::string& saida) {
  const Janela janela = JanelaDe(rotina);
  // Going through env sets KV_MORRE_EM for the child alone.
  std::vector<std::string> args{"/usr/bin/env"};
  if (!morte.ponto.empty()) args.push_back("KV_MORRE_EM=" + morte.ponto);
  for (auto& a : Comando(rotina)) args.push_back(std::move(a));
  ProcessoFilho p(args);
  // If the start line never appears within 120 s, the run is neither killed nor measured.
  const bool comecou = p.EsperaLinha(janela.inicio, 120);
  // The clock starts at the first journal line, so delays count from the first write.
  const auto comeco = Clock::now();
  if (comecou && morte.apos) {
    std::this_thread::sleep_until(comeco + *morte.apos);
    kill(static_cast<pid_t>(p.Pid()), SIGKILL);
  }
  // Only runs with neither a delay nor a point are used for calibration.
  const bool calibra = !morte.apos && morte.ponto.empty();
  if (comecou && calibra && p.EsperaLinha(janela.fim, 120)) {
    // An export taking 800 ms records 1040 ms; max keeps the longest window across rounds.
    const auto ate = std::chrono::duration_cast<Ms>((Clock::now() - comeco) * janela.fator);
    janelas[rotina] = std::max(janelas[rotina], ate);
  }
  const int status = p.Termina();
  saida = p.Saida() + p.Erros();
  // A status of -1 from Termina counts as the run having died.
  return status == -1;
}

void EstradaPedidos::Completa(JanelasObservadas& janelas, std::string& saida) {
  // The completing runs are never killed, so they also calibrate the windows.
  Executa(RotinaEstrada::Exportacao, {}, janelas, saida);
  // One batch per run; a few more runs than batches.
  for (int vez = 0; vez < 4; ++vez) {
    Executa(Importacao(), {}, janelas, saida);
    // saida holds only the last run's output, so the message comes from this import.
    if (saida.find("Não ha Lote para ser importado") != std::string::npos) break;
  }
}

std::vector<std::string> EstradaPedidos::ConfereEstacao(bool depois) const {
  std::vector<std::string> falhas;
  const auto web = NaWeb(web_);
  for (const auto& [codigo, dav] : LeDAVs(Vendedor())) {
    // Only DAVs pending at the start are checked.
    if (!pendentes_.contains(codigo)) continue;
    const auto n = web.count(codigo);
    const std::string nome =
        "DAV " + codigo + " (marca '" + dav.marca + "', " + std::to_string(n) + " vez(es) na web)";
    if (dav.itens.empty()) {
      // A DAV without items must neither reach the web nor be marked.
      Falha(falhas, n == 0 && dav.marca != "S", nome + ": sem itens, não devia ir");
      continue;
    }
    Falha(falhas, n <= 1, nome + ": duplicado na web");
    if (dav.marca == "S" || depois)
      Falha(falhas, dav.marca == "S" && n == 1, nome + ": marca e web não batem");
    if (n == 1) {
      // Checked only when n is 1, so the first entry is the only one.
      Falha(falhas, web.find(codigo)->second.second == dav.itens.size(),
            nome + ": itens faltando na web");
    }
  }
  return falhas;
}

std::vector<std::string> EstradaPedidos::ConfereEmpresa() const {
  std::vector<std::string> falhas;
  Falha(falhas,
        web_.Valor("select count(*) from LOTE l where ST_IMPORTADO <> 'S' and exists "
                   "(select 1 from pedidos p where p.no_lote = l.COD_LOTE)") == "0",
        "lote com pedidos ainda pendente");
  if (std::filesystem::exists(Empresa() / "lote")) {
    for (const auto& f : std::filesystem::directory_iterator(Empresa() / "lote")) {
      // Any Coletas_ file left in the batch folder counts as a failure.
      Falha(falhas, !f.path().filename().string().starts_with("Coletas_"),
            "registro de coletas deixado: " + f.path().filename().string());
    }
  }
  const auto web = NaWeb(web_);

  if (chao_) {
    // Multisets compare client codes with their counts, so each web order needs exactly one entry.
    std::multiset<std::string> pedidos, entradas;
    for (const auto& l :
         web_.Linhas("select cod_cli from pedidos p join LOTE l on l.COD_LOTE = p.no_lote "
                     "where l.ST_EXPORTADO = 'S'")) {
      pedidos.insert(*l[0]);
    }
    std::size_t itens = 0;
    for (const auto& [dav, lote] : web) itens += lote.second;
    sql::ConexaoChaoFabrica c(chao_->Configuracao(), kEstacao);
    sql::ConsultaChaoFabrica q(c);
    q.Texto("select COD_CLI, QTDPNEU from Op_EntPneu");
    q.Abre();
    std::int64_t pneus = 0;
    for (; !q.Fim(); q.Proximo()) {
      entradas.insert(q.Campo("COD_CLI").ComoTexto(kEstacao));
      pneus += q.Campo("QTDPNEU").ComoInteiro(kEstacao);
    }
    q.Fecha();
    q.Texto("select count(*) as N from Op_CadPneu");
    q.Abre();
    const std::int64_t cadastrados = q.Campo("N").ComoInteiro(kEstacao);
    q.Fecha();
    Falha(falhas, entradas == pedidos,
          "coletas: " + std::to_string(entradas.size()) + " entradas para " +
              std::to_string(pedidos.size()) + " pedidos na web");
    // Each web item must be one registered tyre, and the summed QTDPNEU must match that count.
    Falha(falhas, cadastrados == static_cast<std::int64_t>(itens) && pneus == cadastrados,
          "pneus: " + std::to_string(cadastrados) + " (QTDPNEU " + std::to_string(pneus) +
              ") para " + std::to_string(itens) + " itens na web");
    return falhas;
  }

  const auto origem = LeDAVs(Vendedor());
  const auto destino = LeDAVs(Empresa());
  // REF_PVE carries the station's code, so it is matched against the web's no_dav below.
  std::map<std::pair<std::string, std::string>, const DAV*> importados;  // (batch, REF_PVE)
  for (const auto& [codigo, dav] : destino) {
    if (davsDaEmpresa_.contains(codigo)) continue;
    const auto chave = std::make_pair(dav.campos.at("LOTE_WEB"), dav.campos.at("REF_PVE"));
    Falha(falhas, !importados.contains(chave),
          "DAV " + chave.second + " do lote " + chave.first + " duplicado");
    // A duplicate overwrites the earlier DAV, so the later one is compared.
    importados[chave] = &dav;
  }
  Falha(falhas, importados.size() == web.size(),
        std::to_string(importados.size()) + " DAVs importados para " + std::to_string(web.size()) +
            " na web");
  for (const auto& [codigo, lote] : web) {
    const std::string nome = "DAV " + codigo + " do lote " + lote.first;
    const auto it = importados.find({lote.first, codigo});
    if (it == importados.end()) {
      falhas.push_back(nome + ": perdido");
      continue;
    }
    // at throws if the station has no DAV with this code.
    const DAV& de = origem.at(codigo);
    for (const char* campo : kCamposComparados) {
      Falha(falhas, it->second->campos.at(campo) == de.campos.at(campo),
            nome + ": " + campo + " " + it->second->campos.at(campo) + " em vez de " +
                de.campos.at(campo));
    }
    Falha(falhas, it->second->itens == de.itens,
          nome + ": itens " + Texto(it->second->itens) + " em vez de " + Texto(de.itens));
  }
  return falhas;
}

std::vector<std::string> EstradaPedidos::Verifica(const std::filesystem::path& pasta) const {
  // The check runs in code page 850, the fixtures' page.
  ProcessoFilho p({programas_.kvdbf.string(), "--codepage", "850", "check", pasta.string()});
  const int status = p.Termina();
  if (status == 0) return {};
  std::vector<std::string> falhas{"kvdbf check " + pasta.string() + ": status " +
                                  std::to_string(status)};
  std::istringstream linhas(p.Saida() + p.Erros());
  for (std::string l; std::getline(linhas, l);) {
    // Lines reported OK are dropped, and the rest are indented under the status line.
    if (!l.starts_with("OK ")) falhas.push_back("  " + l);
  }
  return falhas;
}

}  // namespace kv::teste
