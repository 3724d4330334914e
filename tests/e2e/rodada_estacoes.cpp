/*
 * Runs one round of many rep stations exporting at once against a single web database while the
 * head office imports, then checks the outcome. The constructor gives each station new DAVs and
 * records its pending DAV numbers; Executa publishes the reps from the head office, starts every
 * export as a child process with a thread waiting for each, and imports batches in a loop until
 * all exports have ended and none is pending. Exports that failed run once more, followed by
 * another import loop. Then each station's batch, the web rows, the head office's copies and the
 * LOTE counts are checked, with every problem collected as text in ResultadoRodada instead of
 * stopping the round.
 */
#include "rodada_estacoes.h"

#include <algorithm>
#include <atomic>
#include <map>
#include <set>
#include <sstream>
#include <thread>

#include "core/texto.h"

namespace kv::teste {
namespace {

using Relogio = std::chrono::steady_clock;

std::chrono::milliseconds Ms(Relogio::duration d) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(d);
}

// Counts matches of `trecho`, restarting the search one past each match, so overlaps count: "aa"
// in "aaa" gives 2.
int Conta(const std::string& texto, const std::string& trecho) {
  int n = 0;
  for (auto i = texto.find(trecho); i != std::string::npos; i = texto.find(trecho, i + 1)) ++n;
  return n;
}

// Milliseconds as seconds with one decimal, e.g. 1234 ms gives "1.2 s".
std::string Segundos(std::chrono::milliseconds t) {
  std::ostringstream s;
  s.precision(1);
  s << std::fixed << static_cast<double>(t.count()) / 1000.0 << " s";
  return s.str();
}

}  // namespace

struct RodadaEstacoes::Estacao {
  Estacao(const BancoWebTeste& web, int vendedor, const std::string& servidor)
      : e(web, vendedor, 7, "", servidor) {}
  EstacaoE2e e;
  std::set<std::string> pendentes;  // DAVs not sent before the round
  std::unique_ptr<ProcessoFilho> processo;
  std::vector<Execucao> exportacoes;  // the first, and the one run again after a failure
  // When the wait for this station's latest export ended; written by its waiting thread.
  Relogio::time_point fim;
};

std::string ResultadoRodada::Relato() const {
  std::ostringstream s;
  s << estacoes << " estações, " << davs << " DAVs: rodada em " << Segundos(duracao) << ", "
    << lotesRefeitos << " lotes refeitos após conflito (" << conflitos
    << " conflitos), exportação mais lenta " << Segundos(maisLenta) << ", " << reexportacoes
    << " exportações repetidas após falha, pico de " << conexoesPico << " conexões, " << importacoes
    << " importações, " << falhas.size() << " falhas";
  return s.str();
}

RodadaEstacoes::RodadaEstacoes(BancoWebTeste& web, int estacoes, OpcoesRodada opcoes)
    : web_(web), opcoes_(std::move(opcoes)), empresa_(web, 0) {
  const auto& servidores = opcoes_.servidores;
  // Representatives go 1, 2, 3, 1, ... by station index, and servers are taken round-robin: with
  // two servers, stations 0, 2, 4 use the first.
  for (int k = 0; k < estacoes; ++k) {
    // The small data has three representatives: the stations share them.
    auto s = std::make_unique<Estacao>(web, k % 3 + 1,
                                       servidores.empty() ? "" : servidores[k % servidores.size()]);
    // Each station passes its own round number k + 1 to NovosDAVs.
    s->e.NovosDAVs(opcoes_.davsProprios, static_cast<std::uint64_t>(k + 1));
    // Pending means every DAV not marked "S", the generated ones and the new ones alike.
    for (const auto& d : s->e.Registros("SIPVENDA")) {
      if (d.at("ST_SINC") != "S") s->pendentes.insert(d.at("CODIGO_PVE"));
    }
    estacoes_.push_back(std::move(s));
  }
}

// Defined here, where Estacao is complete, since destroying the unique_ptrs to it needs the full
// type.
RodadaEstacoes::~RodadaEstacoes() = default;

ResultadoRodada RodadaEstacoes::Executa(std::chrono::seconds limite) {
  ResultadoRodada r;
  r.estacoes = static_cast<int>(estacoes_.size());
  auto falha = [&](std::string texto) { r.falhas.push_back(std::move(texto)); };

  // The pending-batch lookup names each batch's representative: the head
  // office publishes them first.
  const Execucao cadastros = empresa_.Executa("exporta-cadastros", {"--marca", "cVendedores"});
  if (!cadastros.Limpa()) {
    falha("exporta-cadastros: " + cadastros.Relato());
    return r;
  }
  web_.Administra("flush status");  // the peak of connections, from here

  const auto inicio = Relogio::now();
  // Incremented on this thread before each start and decremented by the waiting thread once the
  // result is read.
  std::atomic<int> exportando = 0;
  std::vector<std::thread> esperas;
  auto exporta = [&](Estacao& s) {
    ++exportando;
    s.processo = s.e.Inicia("exporta-pedidos");
    // The thread holds `s` by reference; the stations live behind unique_ptrs, so their addresses
    // do not move.
    esperas.emplace_back([&exportando, &s] {
      // exportacoes grows by one per run; back() is always the latest.
      s.exportacoes.push_back(EstacaoE2e::Resultado("exporta-pedidos", *s.processo));
      s.fim = Relogio::now();
      --exportando;
    });
  };
  for (auto& s : estacoes_) exporta(*s);

  // The head office imports batch after batch while the stations export,
  // and until none is left once they are all done.
  auto pendentes = [&] {
    return std::stoi(web_.Valor("select count(*) from LOTE where ST_EXPORTADO='S' and "
                                "ST_IMPORTADO<>'S'")
                         .value_or("0"));
  };
  std::thread interrupcao;
  bool interrompida = false;
  auto fimImportacoes = inicio;
  auto importaTudo = [&] {
    for (;;) {
      const bool terminaram = exportando == 0;  // before the count: no batch comes after it
      // The limit is measured from the round's start, so the second import loop shares what is
      // left of it.
      if (Relogio::now() > inicio + limite) {
        falha("tempo esgotado com " + std::to_string(exportando) + " exportações e " +
              std::to_string(pendentes()) + " lotes pendentes");
        return false;
      }
      const int lotes = pendentes();
      // The optional interruption starts once, on its own thread, the first time a complete batch
      // is waiting.
      if (lotes > 0 && opcoes_.interrupcao && !interrompida) {
        interrompida = true;
        interrupcao = std::thread(opcoes_.interrupcao);
      }
      // Nothing pending ends the loop only if every export had ended before the count; otherwise
      // poll again in 100 ms.
      if (lotes == 0) {
        if (terminaram) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        continue;
      }
      const Execucao importacao = empresa_.Executa("importa-lote", kTresMapas);
      ++r.importacoes;
      fimImportacoes = Relogio::now();
      // A run that is not clean or names no imported batch is recorded as a failure, and the loop
      // goes on.
      if (!importacao.Limpa() || !importacao.Lote("Lote Importado:")) {
        falha("importa-lote: " + importacao.Relato());
      }
    }
  };
  // A timeout skips the reruns and the second import loop.
  bool noTempo = importaTudo();
  if (opcoes_.interrupcao && !interrompida) {
    falha("nenhum lote ficou completo: a interrupção não aconteceu");
  }
  if (interrupcao.joinable()) interrupcao.join();
  // The stations whose export failed send again, as their next scheduled
  // run would.
  for (auto& s : estacoes_) {
    // Only the latest run is judged; exporta adds one more waiting thread to esperas.
    if (noTempo && !s->exportacoes.back().Limpa()) {
      ++r.reexportacoes;
      exporta(*s);
    }
  }
  if (noTempo && r.reexportacoes > 0) importaTudo();
  // After the joins every station's fim and exportacoes are final.
  for (auto& t : esperas) t.join();

  // The round ends at the later of the last import and the last export; maisLenta is the slowest
  // export measured from the round's start.
  auto fim = fimImportacoes;
  for (const auto& s : estacoes_) {
    fim = std::max(fim, s->fim);
    r.maisLenta = std::max(r.maisLenta, Ms(s->fim - inicio));
  }
  r.duracao = Ms(fim - inicio);
  const auto pico = web_.Linhas("show global status like 'Max_used_connections'");
  // The value is in the status row's second column and is read only when present.
  if (!pico.empty() && pico[0].size() > 1 && pico[0][1]) r.conexoesPico = std::stol(*pico[0][1]);

  // Each station: its batch, its DAVs marked and carried once.
  std::map<std::pair<std::string, std::string>, DAVErp> enviados;  // (batch, rep's number)
  for (std::size_t k = 0; k < estacoes_.size(); ++k) {
    const Estacao& s = *estacoes_[k];
    const std::string nome = "estação " + std::to_string(k + 1) + ": ";
    int conflitos = 0;
    // Conflicts are summed over both runs; a station with any counts once in lotesRefeitos.
    for (const Execucao& x : s.exportacoes) conflitos += Conta(x.saida, "Conflito no banco web");
    r.conflitos += conflitos;
    r.lotesRefeitos += conflitos > 0;
    const Execucao& x = s.exportacoes.back();
    // An export that failed may still have committed its batch before the
    // link went; the next run then has nothing to send and names none.
    const auto lote = x.Lote("Lote Exportado:");
    // With a single run the export must name its batch; after a rerun, a run naming none is
    // accepted.
    if (!x.Limpa() || (s.exportacoes.size() == 1 && !lote)) {
      falha(nome + x.Relato());
      continue;
    }
    auto davs = DAVs(s.e);
    std::set<std::string> lotesDosDAVs;
    for (const auto& d : davs) {
      if (s.pendentes.contains(d.cabecalho.at("CODIGO_PVE")))
        lotesDosDAVs.insert(d.cabecalho.at("LOTE_WEB"));
    }
    // All pending DAVs must carry one LOTE_WEB, and it must equal the number the export printed
    // when it printed one.
    if (lotesDosDAVs.size() != 1 || (lote && std::to_string(*lote) != *lotesDosDAVs.begin())) {
      std::string nomes;
      for (const auto& l : lotesDosDAVs) nomes += " " + l;
      falha(nome + "DAVs nos lotes" + nomes + ", exportação disse " +
            (lote ? std::to_string(*lote) : "nenhum"));
      continue;
    }
    const std::string numero = *lotesDosDAVs.begin();
    std::set<std::string> naWeb;
    for (const auto& l : web_.Linhas(
             "select no_dav, count(*) from pedidos where no_lote=" + numero + " group by no_dav")) {
      // no_dav is read as a number and rendered with StrZero to six places, so it compares with
      // the CODIGO_PVE numbers in pendentes.
      const std::string dav = StrZero(std::stod(l[0].value_or("0")), 6, 0);
      // A count other than 1 means the DAV is in the batch more than once.
      if (l[1] != "1") falha(nome + "DAV " + dav + " " + l[1].value_or("?") + " vezes no lote");
      naWeb.insert(dav);
    }
    // The web batch must hold exactly the pending DAVs, none missing and none extra.
    if (naWeb != s.pendentes) falha(nome + "o lote " + numero + " não leva os DAVs pendentes");
    for (auto& d : davs) {
      const std::string codigo = d.cabecalho.at("CODIGO_PVE");
      if (!s.pendentes.contains(codigo)) continue;
      if (d.cabecalho.at("ST_SINC") != "S") {
        falha(nome + "DAV " + codigo + " com marca " + d.cabecalho.at("ST_SINC"));
      }
      // Keyed by batch as well as number, since stations sharing a representative can hold the
      // same DAV numbers.
      enviados.emplace(std::make_pair(numero, codigo), std::move(d));
    }
  }

  r.davs = static_cast<int>(enviados.size());

  // The head office: every DAV sent arrived once, unchanged.
  std::map<std::pair<std::string, std::string>, int> vezes;
  for (const auto& d : DAVs(empresa_)) {
    const std::string lote = d.cabecalho.at("LOTE_WEB");
    // DAVs with no batch number did not arrive by a batch; REF_PVE holds the rep's number.
    if (lote.empty() || lote == "0") continue;
    const auto chave = std::make_pair(lote, d.cabecalho.at("REF_PVE"));
    ++vezes[chave];
    const auto e = enviados.find(chave);
    if (e == enviados.end()) {
      falha("DAV " + chave.second + " do lote " + lote + " importado sem ter sido enviado");
    } else if (const std::string dif = Diferencas(e->second, d); !dif.empty()) {
      falha("DAV " + chave.second + " do lote " + lote + ": " + dif);
    }
  }
  // Indexing vezes inserts 0 for a DAV never imported, so it is reported too.
  for (const auto& [chave, d] : enviados) {
    if (vezes[chave] != 1) {
      falha("DAV " + chave.second + " do lote " + chave.first + " importado " +
            std::to_string(vezes[chave]) + " vezes");
    }
  }

  // No batch half-made, and one per station.
  struct Contagem {
    const char* nome;
    const char* sql;
    std::string esperado;
  };
  // One batch per station, each both exported and imported, and no order or item row pointing at a
  // batch that does not exist.
  const Contagem contagens[] = {
      {"lotes", "select count(*) from LOTE", std::to_string(r.estacoes)},
      {"lotes por completar ou importar",
       "select count(*) from LOTE where ST_EXPORTADO<>'S' or ST_IMPORTADO<>'S'", "0"},
      {"pedidos fora de um lote",
       "select count(*) from pedidos p left join LOTE l on l.COD_LOTE=p.no_lote "
       "where l.COD_LOTE is null",
       "0"},
      {"itens fora de um lote",
       "select count(*) from pedprod p left join LOTE l on l.COD_LOTE=p.NO_LOTE "
       "where l.COD_LOTE is null",
       "0"}};
  for (const Contagem& c : contagens) {
    // A missing value reads as "?", which never equals the expected count.
    const std::string n = web_.Valor(c.sql).value_or("?");
    if (n != c.esperado) falha(std::string(c.nome) + ": " + n + " (esperado " + c.esperado + ")");
  }
  return r;
}

}  // namespace kv::teste
