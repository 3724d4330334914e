// Kill workload of the order runs: the road of the fixture's pending DAVs
// from a sales-rep station to the head office through the real kvsinc, with
// each run SIGKILLed at a random moment and then run again to completion.
//
// After every kill: each DAV of the station is either still pending or on
// the web exactly once (in a committed batch of the station, with all its
// items); a DAV marked "S" is on the web. After the runs that follow: every
// DAV with items is marked "S" and on the web exactly once; after the
// import, exactly once in the head office's SIPVENDA with all its items and
// the same values, and no batch that carries orders is left pending. Both
// data folders pass `kvdbf check` (after the repair an open performs).
//
// KV_MORTES (default 2) rounds of two kills each (export, import);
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
#include "shell/core/texto.h"
#include "stores/xbase/tabela.h"

namespace kv {
namespace {

using Clock = std::chrono::steady_clock;
using Ms = std::chrono::milliseconds;

const char kSenha[] = "s3nha";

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
    web_.Administra("insert into VENDEDOR (CODIGO_VEN, NOME_VEN) values (1, 'RAIMUNDO')");
    std::ofstream(config_.Caminho() / "vendedor.ini")
        << "[GERAL]\nCODEPAGE=850\nSERVIDOR_DAV=dav\nSENHA_ACESSO=" << Hash()
        << "\n[WEB]\nSOQUETE=" << web_.Configuracao().soquete << "\n";
    std::ofstream(config_.Caminho() / "empresa.ini")
        << "[GERAL]\nCODEPAGE=850\nSENHA_ACESSO=" << Hash() << "\n[WEB]\nSOQUETE="
        << web_.Configuracao().soquete << "\n";
  }

  // A run of kvsinc on `pasta`, SIGKILLed `morte` after it journals `inicio`
  // (never when `morte` is empty). True when the kill found it running.
  bool Executa(const std::string& rotina, const std::string& ini, const std::filesystem::path& pasta,
               const std::string& inicio, std::optional<Ms> morte, std::string& saida) {
    std::vector<std::string> args{KV_KVSINC, "--executa", rotina, "--ini", (config_.Caminho() / ini).string()};
    if (rotina == "importa-lote") args.insert(args.end(), {"--mapa", "1", "--mapa", "2", "--mapa", "3"});
    args.insert(args.end(), {pasta.string(), "JOAO", kSenha});
    teste::ProcessoFilho p(args);
    bool morto = false;
    const bool comecou = p.EsperaLinha(inicio, 120);
    const auto comeco = Clock::now();
    if (comecou && morte) {
      std::this_thread::sleep_until(comeco + *morte);
      morto = kill(static_cast<pid_t>(p.Pid()), SIGKILL) == 0;
    }
    const int status = p.Termina();
    if (comecou && !morte) {
      duracao_[rotina] = std::max(duracao_[rotina], std::chrono::duration_cast<Ms>(Clock::now() - comeco));
    }
    saida = p.Saida() + p.Erros();
    return morto && status == -1;
  }

  Ms Sorteia(std::mt19937_64& rng, const std::string& rotina) {
    const auto limite = duracao_.contains(rotina) ? duracao_[rotina] : Ms(1500);
    return Ms(std::uniform_int_distribution<long>(0, limite.count())(rng));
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

  void Verifica(const std::filesystem::path& pasta) {
    teste::ProcessoFilho p({KV_KVDBF, "--codepage", "850", "check", pasta.string()});
    EXPECT_EQ(p.Termina(), 0) << p.Saida() << p.Erros();
  }

  teste::BancoWebTeste web_;
  teste::PastaTemporaria config_;
  std::map<std::string, Ms> duracao_;  // longest uninterrupted run, from its first line
};

TEST_F(MortesDasRotinas, PedidoNuncaSePerdeNemDuplica) {
  const long rodadas = Ambiente("KV_MORTES", 2);
  const auto semente = static_cast<std::uint64_t>(
      Ambiente("KV_SEMENTE", static_cast<long>(Clock::now().time_since_epoch().count() % 1000000007)));
  std::cout << "[ mortes   ] KV_SEMENTE=" << semente << " KV_MORTES=" << rodadas << std::endl;
  RecordProperty("semente", std::to_string(semente));
  int mortos = 0;

  for (long rodada = 0; rodada < rodadas; ++rodada) {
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
    const Ms exporta = Sorteia(rng, "exporta-pedidos");
    if (Executa("exporta-pedidos", "vendedor.ini", vendedor.Caminho(), "Exportando dados WEB", exporta, saida)) {
      ++mortos;
    }
    SCOPED_TRACE("exportação morta em " + std::to_string(exporta.count()) + " ms:\n" + saida);
    ConfereEstacao(vendedor.Caminho(), pendentes, false);
    Executa("exporta-pedidos", "vendedor.ini", vendedor.Caminho(), "Exportando dados WEB", std::nullopt, saida);
    SCOPED_TRACE("exportação seguinte:\n" + saida);
    ConfereEstacao(vendedor.Caminho(), pendentes, true);
    Verifica(vendedor.Caminho());

    const Ms importa = Sorteia(rng, "importa-lote");
    if (Executa("importa-lote", "empresa.ini", empresa.Caminho(), "Importado dados WEB Lote:1", importa, saida)) {
      ++mortos;
    }
    SCOPED_TRACE("importação morta em " + std::to_string(importa.count()) + " ms:\n" + saida);
    // One batch per click; a few more runs than batches.
    for (int vez = 0; vez < 4; ++vez) {
      Executa("importa-lote", "empresa.ini", empresa.Caminho(), "Importado dados WEB Lote:1", std::nullopt, saida);
      if (saida.find("Não ha Lote para ser importado") != std::string::npos) break;
    }
    SCOPED_TRACE("última importação:\n" + saida);
    ConfereEmpresa(vendedor.Caminho(), empresa.Caminho(), antes);
    Verifica(empresa.Caminho());
    if (HasFailure()) break;
  }
  std::cout << "[ mortes   ] " << mortos << " processos mortos em " << rodadas << " rodadas" << std::endl;
}

}  // namespace
}  // namespace kv

#endif
