// The soak: twenty export/import cycles between two sales-rep stations and
// one head office. Each cycle both reps enter new DAVs and start their
// exports at the same moment; the head office then imports every pending
// batch. At the end every DAV a rep sent is present exactly once at the
// head office with the same values and items, and every run that named a
// log file left it in place.
#include <gtest/gtest.h>

#include <chrono>
#include <iostream>
#include <set>

#include "estacao_e2e.h"

namespace kv::teste {
namespace {

constexpr int kCiclos = 20;
constexpr int kDAVsPorCiclo = 3;

class Soak : public ::testing::Test {
 protected:
  void Roda(const EstacaoE2e& e, const std::string& rotina,
            const std::vector<std::string>& opcoes = {}) {
    Confere(e.Executa(rotina, opcoes));
  }

  void Confere(Execucao r) {
    EXPECT_TRUE(r.Limpa()) << r.Relato();
    execucoes_.push_back(std::move(r));
  }

  int LotesPendentes() {
    return std::stoi(web_.Valor("select count(*) from LOTE where ST_EXPORTADO='S' and "
                                "coalesce(ST_IMPORTADO, '') <> 'S'")
                         .value_or("0"));
  }

  void ImportaPendentes() {
    for (int limite = 0; LotesPendentes() > 0 && limite < 10; ++limite) {
      Roda(empresa_, "importa-lote", kTresMapas);
    }
    ASSERT_EQ(LotesPendentes(), 0);
  }

  static int DAVsPendentes(const EstacaoE2e& e) {
    int n = 0;
    for (const auto& d : e.Registros("SIPVENDA")) n += d.at("ST_SINC") != "S";
    return n;
  }

  BancoWebTeste web_;
  EstacaoE2e empresa_{web_, 0};
  EstacaoE2e vendedor1_{web_, 1};
  EstacaoE2e vendedor2_{web_, 2};
  std::vector<Execucao> execucoes_;
};

TEST_F(Soak, VinteCiclosComDuasExportacoesSimultaneas) {
  const auto inicio = std::chrono::steady_clock::now();
  Roda(empresa_, "exporta-cadastros", kTodosOsCadastros);
  for (const auto* v : {&vendedor1_, &vendedor2_}) {
    Roda(*v, "importa-clientes");
    Roda(*v, "importa-tabelas");
  }
  ASSERT_FALSE(HasFailure());

  const int pendentesIniciais = DAVsPendentes(vendedor1_) + DAVsPendentes(vendedor2_);
  int exportacoesRepetidas = 0;
  for (int ciclo = 1; ciclo <= kCiclos; ++ciclo) {
    vendedor1_.NovosDAVs(kDAVsPorCiclo, static_cast<std::uint64_t>(ciclo));
    vendedor2_.NovosDAVs(kDAVsPorCiclo, static_cast<std::uint64_t>(ciclo));
    auto p1 = vendedor1_.Inicia("exporta-pedidos");
    auto p2 = vendedor2_.Inicia("exporta-pedidos");
    for (auto* p : {p1.get(), p2.get()}) {
      auto r = EstacaoE2e::Resultado("exporta-pedidos", *p);
      // Each sends its batch: one waits for the other's number, or meets
      // it and makes its batch again.
      EXPECT_TRUE(r.Lote("Lote Exportado:")) << r.Relato();
      exportacoesRepetidas += r.saida.find("Conflito no banco web") != std::string::npos;
      Confere(std::move(r));
    }
    ImportaPendentes();
    ASSERT_FALSE(HasFailure()) << "ciclo " << ciclo;
  }
  EXPECT_EQ(DAVsPendentes(vendedor1_), 0);
  EXPECT_EQ(DAVsPendentes(vendedor2_), 0);

  // Every DAV sent in a batch is at the head office once, unchanged.
  std::map<std::pair<std::string, std::string>, DAVErp> enviados;  // (batch, rep's number)
  std::set<std::string> lotesDosVendedores;
  for (const auto* v : {&vendedor1_, &vendedor2_}) {
    for (auto& d : DAVs(*v)) {
      const std::string lote = d.cabecalho.at("LOTE_WEB");
      if (lote.empty() || lote == "0") continue;
      lotesDosVendedores.insert(lote);
      const bool novo =
          enviados.emplace(std::make_pair(lote, d.cabecalho.at("CODIGO_PVE")), std::move(d)).second;
      EXPECT_TRUE(novo) << "o lote " << lote << " leva DAVs das duas estações";
    }
  }
  std::map<std::pair<std::string, std::string>, int> vezes;
  int importados = 0;
  for (const auto& d : DAVs(empresa_)) {
    const std::string lote = d.cabecalho.at("LOTE_WEB");
    if (lote.empty() || lote == "0") continue;
    ++importados;
    const auto chave = std::make_pair(lote, d.cabecalho.at("REF_PVE"));
    ++vezes[chave];
    const auto e = enviados.find(chave);
    ASSERT_NE(e, enviados.end()) << "DAV " << chave.second << " do lote " << lote
                                 << " não foi enviado";
    EXPECT_EQ(Diferencas(e->second, d), "") << chave.second << " lote " << lote;
  }
  for (const auto& [chave, d] : enviados)
    EXPECT_EQ(vezes[chave], 1) << chave.second << " lote " << chave.first;
  const int esperados = pendentesIniciais + 2 * kCiclos * kDAVsPorCiclo;
  EXPECT_EQ(static_cast<int>(enviados.size()), esperados);
  EXPECT_EQ(importados, esperados);
  EXPECT_EQ(web_.Valor("select count(*) from LOTE where ST_IMPORTADO='S'"),
            std::to_string(lotesDosVendedores.size()));

  // Every run left its log file: the exports and imports of each batch,
  // the reference-data imports.
  int logs = 0;
  for (const auto& r : execucoes_) {
    SCOPED_TRACE(r.Relato());
    if (r.rotina == "importa-lote") {
      const auto lote = r.Lote("Lote Importado:");
      ASSERT_TRUE(lote);
      EXPECT_TRUE(LogContem(empresa_.LogDoLote(*lote), "Lote Importado:" + std::to_string(*lote)));
      ++logs;
    } else if (const auto lote = r.Lote("Lote Exportado:")) {
      EXPECT_TRUE(LogContem(r.ArquivoLog(), "Lote Exportado:" + std::to_string(*lote)));
      ++logs;
    } else if (r.rotina == "importa-clientes" || r.rotina == "importa-tabelas") {
      EXPECT_TRUE(std::filesystem::exists(r.ArquivoLog()));
      ++logs;
    }
  }

  const auto segundos =
      std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now() - inicio)
          .count();
  std::cout << "soak: " << kCiclos << " ciclos, " << enviados.size() << " DAVs em "
            << lotesDosVendedores.size() << " lotes, " << exportacoesRepetidas
            << " exportações refeitas após conflito, " << execucoes_.size() << " execuções, "
            << logs << " arquivos de log, " << segundos << " s\n";
}

}  // namespace
}  // namespace kv::teste
