// Kill workload of the order runs: the road of the fixture's pending DAVs
// from a sales-rep station to the head office through the real kvsinc, with
// each run SIGKILLed at a random moment and then run again to completion.
//
// After every kill: each DAV of the station is either still pending or on
// the web exactly once (in a committed batch of the station, with all its
// items); a DAV marked "S" is on the web. After the runs that follow: every
// DAV with items is marked "S" and on the web exactly once; after the
// import, exactly once in the head office's SIPVENDA with all its items and
// the same values (every third round the head office is a tyre company:
// exactly one shop-floor collection per order, one tyre per item), and no
// batch that carries orders is left pending. Both data folders pass
// `kvdbf check` (after the repair an open performs).
//
// KV_MORTES: how many runs to kill (default 10: a short series for the test
// command); each round kills at most two (its export, its import).
// KV_SEMENTE picks the seed (default: from the clock), printed, so that a
// failing round can be replayed. scripts/mortes-rotinas runs a long series.
#if defined(KV_KVSINC) && defined(KV_KVDBF) && !defined(_WIN32)

#include <gtest/gtest.h>

#include <signal.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <map>
#include <optional>
#include <ostream>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "apoio/bancos_teste.h"
#include "apoio/pasta_temporaria.h"
#include "apoio/processo_filho.h"
#include "apoio_kvsinc.h"
#include "shell/contexto/senha_acesso.h"
#include "shell/core/portas.h"
#include "shell/core/relogio.h"
#include "shell/core/texto.h"
#include "stores/sql/conexao_chaofabrica.h"
#include "stores/sql/consulta_chaofabrica.h"
#include "stores/web/esquema_web.h"
#include "stores/xbase/tabela.h"

namespace kv {
namespace {

using Clock = std::chrono::steady_clock;
using Ms = std::chrono::milliseconds;

const char kSenha[] = "s3nha";
const Regiao kEstacao{',', "dd/mm/yyyy", "hh:mm:ss"};

const std::string& Hash() {
  static const std::string h = GeraHashSenha(kSenha);
  return h;
}

long Ambiente(const char* nome, long padrao) {
  const char* v = std::getenv(nome);
  return v != nullptr && *v != '\0' ? std::strtol(v, nullptr, 10) : padrao;
}

// An item as both ERP tables and the comparison see it.
struct Item {
  std::string produto, qtde, valor, prven, desconto;
  bool operator==(const Item&) const = default;
  friend std::ostream& operator<<(std::ostream& o, const Item& i) {
    return o << i.produto << " " << i.qtde << " x " << i.valor << " (" << i.prven << ", -" << i.desconto << ")";
  }
};

struct DAV {
  std::string codigo, marca;
  std::map<std::string, std::string> campos;  // header fields compared end to end
  std::vector<Item> itens;
};

std::string Aparado(const xbase::Tabela& t, const char* campo) {
  return std::string(SemBrancosDireita(t.Texto(campo)));
}

// The DAVs of a data folder by code, with their items (in SIITPVEN order).
std::map<std::string, DAV> LeDAVs(const std::filesystem::path& pasta) {
  xbase::Ambiente a = teste::AmbienteFixture(pasta);
  std::map<std::string, DAV> davs;
  xbase::Tabela t(a);
  t.DefineNome("SIPVENDA");
  t.Abre();
  for (t.Primeiro(); !t.Fim(); t.Proximo()) {
    DAV d;
    d.codigo = Aparado(t, "CODIGO_PVE");
    d.marca = Aparado(t, "ST_SINC");
    for (const char* campo : {"CDCLI_PVE", "CDCPG_PVE", "VRTOT_PVE", "VRDES_PVE", "COD_TM_PVE", "DATA_PVE",
                              "COD_VE_PVE", "OBS_PVE", "REF_PVE", "LOTE_WEB"}) {
      d.campos[campo] = Aparado(t, campo);
    }
    davs[d.codigo] = std::move(d);
  }
  t.Fecha();
  t.DefineNome("SIITPVEN");
  t.Abre();
  for (t.Primeiro(); !t.Fim(); t.Proximo()) {
    auto it = davs.find(Aparado(t, "CODIGO_ITP"));
    if (it == davs.end()) continue;
    it->second.itens.push_back({std::string(SemBrancos(t.Texto("CODPRO_ITP"))), Aparado(t, "QTDE_ITP"),
                                Aparado(t, "VALOR_ITP"), Aparado(t, "PRVEN_ITP"), Aparado(t, "DESC_ITP")});
  }
  return davs;
}

class MortesDasRotinas : public ::testing::Test {
 protected:
  void SetUp() override {
    {
      // The tables the program provisions on its first connection.
      sql::ConexaoWeb c(web_.Configuracao());
      PortaGravadora porta;
      RelogioSistema relogio;
      Interacao interacao(porta, relogio);
      web::CriaTabelasWeb(c, interacao);
    }
    web_.Administra("insert into VENDEDOR (CODIGO_VEN, NOME_VEN) values (1, 'RAIMUNDO')");
    std::ofstream(config_.Caminho() / "vendedor.ini")
        << "[GERAL]\nCODEPAGE=850\nSERVIDOR_DAV=dav\nSENHA_ACESSO=" << Hash()
        << "\n[WEB]\nSOQUETE=" << web_.Configuracao().soquete << "\n";
    std::ofstream(config_.Caminho() / "empresa.ini")
        << "[GERAL]\nCODEPAGE=850\nSENHA_ACESSO=" << Hash() << "\n[WEB]\nSOQUETE="
        << web_.Configuracao().soquete << "\n";
  }

  // The three runs of the road: the export at the station, the import at
  // a head office in DAV mode, and in collection mode (shop floor).
  enum class Rotina { Exportacao, ImportacaoDAVs, ImportacaoColetas };

  // Where a run writes: from its first journal line to a line shortly
  // before its end (the export then only marks, the import only commits),
  // and how much of the time to that line the kills spread over.
  struct Janela {
    std::string inicio, fim;
    double fator;
  };
  static Janela JanelaDe(Rotina rotina) {
    switch (rotina) {
      case Rotina::Exportacao:
        return {"Exportando dados WEB", "Lote Exportado:1", 1.3};
      case Rotina::ImportacaoDAVs:
        return {"Importado dados WEB Lote:1", "Sincronizado", 1.0};
      case Rotina::ImportacaoColetas:
        break;
    }
    return {"Importado dados WEB Lote:1", "Lote Importado:1", 1.0};
  }

  // How a run is killed: SIGKILL `apos` after its window opens, or by the
  // run itself at a named point (KV_MORRE_EM=ponto:N); neither: not killed.
  struct Morte {
    std::optional<Ms> apos;
    std::string ponto;
    std::string Texto() const { return apos ? std::to_string(apos->count()) + " ms" : ponto; }
  };

  // Half of the kills at a random moment, half at a random passage through
  // a point where the stores part ways (a passage beyond the last one lets
  // the run finish).
  Morte Sorteia(std::mt19937_64& rng, Rotina rotina) {
    if (rng() % 2 == 0) {
      const auto limite = duracao_.contains(rotina) ? duracao_[rotina] : Ms(200);
      return {Ms(std::uniform_int_distribution<long>(0, limite.count())(rng)), ""};
    }
    struct Ponto {
      const char* nome;
      long passagens;
    };
    static const std::map<Rotina, std::vector<Ponto>> pontos = {
        {Rotina::Exportacao, {{"exporta-dav", 30}, {"exporta-confirmado", 1}, {"exporta-marca-s", 28}}},
        {Rotina::ImportacaoDAVs, {{"importa-dav", 28}, {"importa-item", 110}}},
        {Rotina::ImportacaoColetas, {{"coletas-registradas", 1}, {"coletas-confirmadas", 1}}},
    };
    const auto& lista = pontos.at(rotina);
    const Ponto& p = lista[rng() % lista.size()];
    return {std::nullopt, std::string(p.nome) + ":" + std::to_string(1 + static_cast<long>(rng() % p.passagens))};
  }

  // A run of kvsinc on `pasta` with the settings `ini`, killed as `morte`
  // says. True when it died.
  bool Executa(Rotina rotina, const std::string& ini, const std::filesystem::path& pasta, const Morte& morte,
               std::string& saida) {
    const Janela janela = JanelaDe(rotina);
    std::vector<std::string> args{"/usr/bin/env"};
    if (!morte.ponto.empty()) args.push_back("KV_MORRE_EM=" + morte.ponto);
    const char* nome = rotina == Rotina::Exportacao ? "exporta-pedidos" : "importa-lote";
    args.insert(args.end(), {KV_KVSINC, "--executa", nome, "--ini", (config_.Caminho() / ini).string()});
    if (rotina == Rotina::ImportacaoDAVs) args.insert(args.end(), {"--mapa", "1", "--mapa", "2", "--mapa", "3"});
    args.insert(args.end(), {pasta.string(), "JOAO", kSenha});
    teste::ProcessoFilho p(args);
    const bool comecou = p.EsperaLinha(janela.inicio, 120);
    const auto comeco = Clock::now();
    if (comecou && morte.apos) {
      std::this_thread::sleep_until(comeco + *morte.apos);
      kill(static_cast<pid_t>(p.Pid()), SIGKILL);
    }
    const bool calibra = !morte.apos && morte.ponto.empty();
    if (comecou && calibra && p.EsperaLinha(janela.fim, 120)) {
      const auto ate = std::chrono::duration_cast<Ms>((Clock::now() - comeco) * janela.fator);
      duracao_[rotina] = std::max(duracao_[rotina], ate);
    }
    const int status = p.Termina();
    saida = p.Saida() + p.Erros();
    return status == -1;
  }

  // Committed batches of the station: no_dav -> (batch, number of items).
  std::multimap<std::string, std::pair<std::string, std::size_t>> NaWeb() {
    std::multimap<std::string, std::pair<std::string, std::size_t>> r;
    for (const auto& l : web_.Linhas(
             "select p.no_dav, p.no_lote, (select count(*) from pedprod i where i.NO_LOTE = p.no_lote "
             "and i.NO_DAV = p.no_dav) from pedidos p join LOTE l on l.COD_LOTE = p.no_lote "
             "where l.ST_EXPORTADO = 'S'")) {
      r.emplace(StrZero(std::stod(*l[0]), 6, 0), std::make_pair(*l[1], std::stoul(*l[2])));
    }
    return r;
  }

  // After a kill of the export, and (depois = true) after the run that
  // followed; `pendentes`: the DAVs not yet sent when the road began.
  void ConfereEstacao(const std::filesystem::path& pasta, const std::set<std::string>& pendentes, bool depois) {
    const auto web = NaWeb();
    for (const auto& [codigo, dav] : LeDAVs(pasta)) {
      if (!pendentes.contains(codigo)) continue;
      SCOPED_TRACE("DAV " + codigo);
      const auto n = web.count(codigo);
      if (dav.itens.empty()) {
        EXPECT_EQ(n, 0u);
        EXPECT_NE(dav.marca, "S");
        continue;
      }
      EXPECT_LE(n, 1u);
      if (dav.marca == "S" || depois) {
        EXPECT_EQ(dav.marca, "S");
        ASSERT_EQ(n, 1u);
      }
      if (n == 1) {
        EXPECT_EQ(web.find(codigo)->second.second, dav.itens.size());
      }
    }
  }

  // Every DAV on the web is a DAV of the head office once, as the station has it.
  // `antes`: the head office's DAVs before the road began.
  void ConfereEmpresa(const std::filesystem::path& vendedor, const std::filesystem::path& empresa,
                      const std::set<std::string>& antes) {
    const auto origem = LeDAVs(vendedor);
    const auto web = NaWeb();
    std::map<std::pair<std::string, std::string>, const DAV*> importados;  // (batch, REF_PVE)
    const auto destino = LeDAVs(empresa);
    for (const auto& [codigo, dav] : destino) {
      if (antes.contains(codigo)) continue;
      const auto chave = std::make_pair(dav.campos.at("LOTE_WEB"), dav.campos.at("REF_PVE"));
      EXPECT_FALSE(importados.contains(chave)) << "DAV duplicado: lote " << chave.first << " " << chave.second;
      importados[chave] = &dav;
    }
    EXPECT_EQ(importados.size(), web.size());
    for (const auto& [codigo, lote] : web) {
      SCOPED_TRACE("DAV " + codigo + " lote " + lote.first);
      const auto it = importados.find({lote.first, codigo});
      ASSERT_NE(it, importados.end()) << "DAV perdido";
      const DAV& de = origem.at(codigo);
      for (const char* campo : {"CDCLI_PVE", "CDCPG_PVE", "VRTOT_PVE", "VRDES_PVE", "COD_TM_PVE", "DATA_PVE",
                                "COD_VE_PVE", "OBS_PVE"}) {
        EXPECT_EQ(it->second->campos.at(campo), de.campos.at(campo)) << campo;
      }
      EXPECT_EQ(it->second->itens, de.itens);
    }
    EXPECT_EQ(web_.Valor("select count(*) from LOTE l where ST_IMPORTADO <> 'S' and exists "
                         "(select 1 from pedidos p where p.no_lote = l.COD_LOTE)"),
              "0");
  }

  // Collection mode: every order on the web is one collection entry on the
  // shop floor, with one tyre per item, and its batch is marked.
  void ConfereChaoFabrica(const teste::BancoChaoFabricaTeste& chao, const std::filesystem::path& empresa) {
    std::multiset<std::string> pedidos, entradas;
    for (const auto& l : web_.Linhas("select cod_cli from pedidos p join LOTE l on l.COD_LOTE = p.no_lote "
                                     "where l.ST_EXPORTADO = 'S'")) {
      pedidos.insert(*l[0]);
    }
    sql::ConexaoChaoFabrica c(chao.Configuracao(), kEstacao);
    sql::ConsultaChaoFabrica q(c);
    q.Texto("select COD_CLI, QTDPNEU from Op_EntPneu");
    q.Abre();
    long pneus = 0;
    for (; !q.Fim(); q.Proximo()) {
      entradas.insert(q.Campo("COD_CLI").ComoTexto(kEstacao));
      pneus += q.Campo("QTDPNEU").ComoInteiro(kEstacao);
    }
    q.Fecha();
    EXPECT_EQ(entradas, pedidos);
    q.Texto("select count(*) as N from Op_CadPneu");
    q.Abre();
    const auto cadastrados = q.Campo("N").ComoInteiro(kEstacao);
    q.Fecha();
    const auto itens = std::stol(web_.Valor("select count(*) from pedprod i join LOTE l on l.COD_LOTE = i.NO_LOTE "
                                            "where l.ST_EXPORTADO = 'S'").value_or("-1"));
    EXPECT_EQ(cadastrados, itens);
    EXPECT_EQ(pneus, itens);
    EXPECT_EQ(web_.Valor("select count(*) from LOTE l where ST_IMPORTADO <> 'S' and exists "
                         "(select 1 from pedidos p where p.no_lote = l.COD_LOTE)"),
              "0");
    std::vector<std::string> registros;
    if (std::filesystem::exists(empresa / "lote")) {
      for (const auto& f : std::filesystem::directory_iterator(empresa / "lote")) {
        if (f.path().filename().string().starts_with("Coletas_")) registros.push_back(f.path().filename().string());
      }
    }
    EXPECT_EQ(registros, std::vector<std::string>{});
  }

  void Verifica(const std::filesystem::path& pasta) {
    teste::ProcessoFilho p({KV_KVDBF, "--codepage", "850", "check", pasta.string()});
    EXPECT_EQ(p.Termina(), 0) << p.Saida() << p.Erros();
  }

  teste::BancoWebTeste web_;
  teste::PastaTemporaria config_;
  std::map<Rotina, Ms> duracao_;  // longest window seen in an uninterrupted run
};

TEST_F(MortesDasRotinas, PedidoNuncaSePerdeNemDuplica) {
  const long mortes = Ambiente("KV_MORTES", 10);
  const auto semente = static_cast<std::uint64_t>(
      Ambiente("KV_SEMENTE", static_cast<long>(Clock::now().time_since_epoch().count() % 1000000007)));
  std::cout << "[ mortes   ] KV_SEMENTE=" << semente << " KV_MORTES=" << mortes << std::endl;
  RecordProperty("semente", std::to_string(semente));
  long mortos = 0;

  // A kill that comes after the run ended kills nothing; the rounds go on
  // until enough runs died (with a bound, should the runs outpace the kills).
  long rodada = 0;
  for (; mortos < mortes && rodada < 4 * mortes; ++rodada) {
    SCOPED_TRACE("KV_SEMENTE=" + std::to_string(semente) + " rodada " + std::to_string(rodada));
    std::mt19937_64 rng(semente + static_cast<std::uint64_t>(rodada));
    web_.Administra("delete from LOTE; delete from pedidos; delete from pedprod");
    teste::PastaTemporaria vendedor, empresa;
    vendedor.CopiaFixture("erp-small");
    teste::DefineDadosSis(vendedor.Caminho(), "BDWEB_PED", web_.Nome());
    empresa.CopiaFixture("erp-small");
    teste::DefineDadosSis(empresa.Caminho(), "BDWEB_PED", web_.Nome());
    teste::AdicionaVendedor(empresa.Caminho());
    std::set<std::string> pendentes, antes;
    for (const auto& [codigo, dav] : LeDAVs(vendedor.Caminho())) {
      if (dav.marca != "S") pendentes.insert(codigo);
    }
    for (const auto& [codigo, dav] : LeDAVs(empresa.Caminho())) antes.insert(codigo);

    std::string saida;
    const Morte exporta = Sorteia(rng, Rotina::Exportacao);
    const bool exportacaoMorta = Executa(Rotina::Exportacao, "vendedor.ini", vendedor.Caminho(), exporta, saida);
    mortos += exportacaoMorta;
    SCOPED_TRACE("exportação morta em " + exporta.Texto() + ":\n" + saida);
    ConfereEstacao(vendedor.Caminho(), pendentes, false);
    Executa(Rotina::Exportacao, "vendedor.ini", vendedor.Caminho(), Morte{}, saida);
    SCOPED_TRACE("exportação seguinte:\n" + saida);
    ConfereEstacao(vendedor.Caminho(), pendentes, true);
    Verifica(vendedor.Caminho());

    // Every third round the head office is a tyre company (collection mode).
    const Rotina importacao = rodada % 3 == 2 ? Rotina::ImportacaoColetas : Rotina::ImportacaoDAVs;
    std::optional<teste::BancoChaoFabricaTeste> chao;
    std::string ini = "empresa.ini";
    if (importacao == Rotina::ImportacaoColetas) {
      chao.emplace();
      teste::DefineDadosSis(empresa.Caminho(), "TIPOFAT", "SIFAT049");
      ini = "empresa-coletas.ini";
      std::ofstream(config_.Caminho() / ini)
          << "[GERAL]\nCODEPAGE=850\nSENHA_ACESSO=" << Hash() << "\n[WEB]\nSOQUETE="
          << web_.Configuracao().soquete << "\n[PNEUS]\nDB_CHAOFABRICA=" << chao->Caminho()
          << "\nSENHA_CF=masterkey\n";
    }
    const Morte importa = Sorteia(rng, importacao);
    const bool importacaoMorta = Executa(importacao, ini, empresa.Caminho(), importa, saida);
    mortos += importacaoMorta;
    std::cout << "[ mortes   ] rodada " << rodada << ": exportação " << (exportacaoMorta ? "morta" : "viva")
              << " em " << exporta.Texto() << ", importação"
              << (importacao == Rotina::ImportacaoColetas ? " de coletas " : " ") << (importacaoMorta ? "morta" : "viva")
              << " em " << importa.Texto() << std::endl;
    SCOPED_TRACE("importação morta em " + importa.Texto() + ":\n" + saida);
    // One batch per click; a few more runs than batches.
    for (int vez = 0; vez < 4; ++vez) {
      Executa(importacao, ini, empresa.Caminho(), Morte{}, saida);
      if (saida.find("Não ha Lote para ser importado") != std::string::npos) break;
    }
    SCOPED_TRACE("última importação:\n" + saida);
    if (chao) {
      ConfereChaoFabrica(*chao, empresa.Caminho());
    } else {
      ConfereEmpresa(vendedor.Caminho(), empresa.Caminho(), antes);
    }
    Verifica(empresa.Caminho());
    if (HasFailure()) break;
  }
  std::cout << "[ mortes   ] " << mortos << " processos mortos em " << rodada << " rodadas" << std::endl;
  EXPECT_GE(mortos, mortes);
}

}  // namespace
}  // namespace kv

#endif
