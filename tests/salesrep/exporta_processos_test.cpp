// The export through the real headless runner: one station, and two
// stations exporting at the same moment against the same web database.

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "apoio/ini_teste.h"
#include "apoio/processo_filho.h"
#include "apoio_exporta.h"
#include "core/portas.h"
#include "stores/web/esquema_web.h"
#include "stores/xbase/tabela.h"

namespace kv {
namespace {

using teste::Marca;
using teste::SoPendentes;
using Linhas = std::vector<std::vector<std::optional<std::string>>>;

const char kSenha[] = "s3nha-vendedor";

// A sales-rep station started by kvsinc: a copy of the ERP tables naming
// `banco` in DADOSSIS and a kvgest.ini that reaches it.
struct Estacao {
  // `extraIni`: whole sections appended to kvgest.ini.
  explicit Estacao(const teste::BancoWebTeste& banco, const std::string& extraIni = "") {
    dados.CopiaFixture("erp-small");
    teste::DefineDadosSis(dados.Caminho(), "BDWEB_PED", banco.Nome());
    teste::EscreveIni(config.Caminho() / "kvgest.ini", kSenha, "SERVIDOR_DAV=SERVIDOR-TESTE\n",
                      teste::SecaoWeb(banco.Configuracao().soquete) + extraIni);
  }

  // `interrupcao`: "KV_MORRE_EM=ponto" or "KV_FALHA_EM=ponto" for the run.
  std::unique_ptr<teste::ProcessoFilho> Exporta(const std::string& interrupcao = "") const {
    std::vector<std::string> args{"/usr/bin/env"};
    if (!interrupcao.empty()) args.push_back(interrupcao);
    args.insert(args.end(),
                {KV_KVSINC, "--executa", "exporta-pedidos", "--ini",
                 (config.Caminho() / "kvgest.ini").string(), dados.Texto(), "VENDEDOR1", kSenha});
    return std::make_unique<teste::ProcessoFilho>(args);
  }

  teste::PastaTemporaria dados;
  teste::PastaTemporaria config;
};

// Where the machine has no default route the run warns and goes on: the
// only message it may show is that one. A run that journalled an error
// (`comErros`) exits 1 whatever the note.
void EsperaSemMensagemAlemDaInternet(teste::ProcessoFilho& p, int status, bool comErros = false) {
  std::string erros = p.Erros();
  const std::string internet = "MENSAGEM: Você esta sem conexão com a Internet Sem Internet\n";
  if (const auto i = erros.find(internet); i != std::string::npos) erros.erase(i, internet.size());
  EXPECT_EQ(erros, "");
  if (comErros) {
    EXPECT_EQ(status, 1) << p.Saida();
  } else {
    EXPECT_TRUE(status == 0 || (status == 1 && p.Erros() == internet)) << status << "\n"
                                                                       << p.Erros();
  }
}

bool Contem(const std::string& texto, const std::string& linha) {
  return texto.find(linha + "\n") != std::string::npos;
}

TEST(ExportaPedidosKvsinc, ExportaUmLotePeloExecutorSemJanela) {
  teste::BancoWebTeste banco;
  Estacao e(banco);
  SoPendentes(e.dados.Caminho(), {"000102", "000141"});
  auto p = e.Exporta();
  const int status = p->Termina();
  EsperaSemMensagemAlemDaInternet(*p, status);

  for (const char* linha :
       {"Exportando dados WEB", "Lote:1", "Registro:000102", "Registro:000141", "Lote Exportado:1",
        "Registros DAV processados:2", "Registros DAV-Produtos processados:3", "No de Mapas:2"}) {
    EXPECT_TRUE(Contem(p->Saida(), linha)) << linha << "\n" << p->Saida();
  }
  EXPECT_EQ(
      banco.Linhas(
          "select COD_LOTE, NO_PEDIDOS, NO_PED_PRODUTOS, NO_MAPA, ROTAS, ST_EXPORTADO from LOTE"),
      (Linhas{{"1", "2", "3", "2", "1/3/", "S"}}));
  EXPECT_EQ(Marca(e.dados.Caminho(), "000102"), "S");
  EXPECT_EQ(Marca(e.dados.Caminho(), "000141"), "S");

  // One log file, whose last line is its own name.
  std::vector<std::filesystem::path> logs;
  for (const auto& f : std::filesystem::directory_iterator(e.dados.Caminho() / "lote"))
    logs.push_back(f.path());
  ASSERT_EQ(logs.size(), 1u);
  EXPECT_TRUE(logs[0].filename().string().starts_with("Lote_00000001_")) << logs[0];
  const auto linhas = teste::LinhasDoArquivo(logs[0]);
  ASSERT_FALSE(linhas.empty());
  EXPECT_EQ(linhas.back(), logs[0].string());
}

// Damaged values through the real program: a number that is nan in one
// DAV and a LOTE_WEB of letters in a DAV at "2" each cost their own DAV,
// with an error line naming it; the others form the batch, and the run
// exits 1.
TEST(ExportaPedidosKvsinc, ValoresDanificadosCustamSoSeuDAVESai1) {
  teste::BancoWebTeste banco;
  Estacao e(banco);
  SoPendentes(e.dados.Caminho(), {"000101", "000102", "000103", "000141"},
              {{"000103", {{"ST_SINC", "2"}}}});
  teste::GravaBytesNoCampo(e.dados.Caminho(), "SIPVENDA", "CODIGO_PVE", "000101", 1, "VRTOT_PVE",
                           "nan");
  teste::GravaBytesNoCampo(e.dados.Caminho(), "SIPVENDA", "CODIGO_PVE", "000103", 1, "LOTE_WEB",
                           "AB12");
  auto p = e.Exporta();
  EsperaSemMensagemAlemDaInternet(*p, p->Termina(), true);
  const std::string saida = p->Saida();
  for (const char* dav : {"000101", "000103"}) {
    EXPECT_NE(saida.find(std::string("\rRegistro:") + dav), std::string::npos) << dav << "\n"
                                                                               << saida;
  }
  EXPECT_TRUE(Contem(saida, "Lote Exportado:1")) << saida;
  EXPECT_EQ(saida.find("Sem pedidos para exportar"), std::string::npos) << saida;
  EXPECT_EQ(banco.Linhas("select no_dav from pedidos order by no_dav"), (Linhas{{"102"}, {"141"}}));
  EXPECT_NE(Marca(e.dados.Caminho(), "000101"), "S");
  EXPECT_EQ(Marca(e.dados.Caminho(), "000103"), "2");
  EXPECT_EQ(Marca(e.dados.Caminho(), "000102"), "S");
}

// The run is killed at each point where the station and the web part ways
// (in the loop, right after the commit, among the final marks); the next
// run leaves every DAV on the web exactly once, with its items, and marked.
TEST(ExportaPedidosKvsinc, MortaEmQualquerPontoONovoEnvioNaoPerdeNemDuplica) {
  teste::BancoWebTeste banco;
  for (const char* ponto : {"exporta-dav:1", "exporta-confirmado", "exporta-marca-s:1"}) {
    SCOPED_TRACE(ponto);
    banco.Administra("delete from LOTE; delete from pedidos; delete from pedprod");
    Estacao e(banco);
    SoPendentes(e.dados.Caminho(), {"000102", "000141"});
    auto morta = e.Exporta(std::string("KV_MORRE_EM=") + ponto);
    EXPECT_EQ(morta->Termina(), -1) << morta->Saida() << morta->Erros();

    auto p = e.Exporta();
    EsperaSemMensagemAlemDaInternet(*p, p->Termina());
    EXPECT_EQ(banco.Linhas("select no_dav, count(*) from pedidos group by no_dav order by no_dav"),
              (Linhas{{"102", "1"}, {"141", "1"}}));
    EXPECT_EQ(banco.Linhas("select NO_DAV, count(*) from pedprod group by NO_DAV order by NO_DAV"),
              (Linhas{{"102", "2"}, {"141", "1"}}));
    EXPECT_EQ(Marca(e.dados.Caminho(), "000102"), "S");
    EXPECT_EQ(Marca(e.dados.Caminho(), "000141"), "S");
  }
}

// Two stations export at the same moment while a third holds the batch
// numbers longer than they may wait: both meet the lock-wait error, try
// again, and then take the next numbers one after the other. Each ends
// cleanly with one batch of its own DAVs.
TEST(ExportaPedidosKvsinc, DuasEstacoesAoMesmoTempoFicamCadaUmaComSeuLote) {
  teste::BancoWebTeste banco;
  // The provisioned tables exist already, as on any web database in use:
  // here only the batch number is contended.
  {
    sql::ConexaoWeb c(banco.Configuracao());
    PortaGravadora porta;
    RelogioSistema relogio;
    Interacao interacao(porta, relogio);
    web::CriaTabelasWeb(c, interacao);
  }
  banco.Administra("insert into LOTE (COD_LOTE, ST_EXPORTADO, ST_IMPORTADO) values (7, 'S', 'S')");
  // A lock is waited for four seconds at a time, five times at most:
  // starting a runner (the launch password check) can take a while on a
  // loaded machine, and the first to arrive must still be waiting when the
  // second does.
  const std::string espera = "[WEB]\nTEMPO_LIMITE=6\n";
  Estacao a(banco, espera), b(banco, espera);
  SoPendentes(a.dados.Caminho(), {"000102", "000141"});
  SoPendentes(b.dados.Caminho(), {"000104"});

  sql::ConexaoWeb segura(banco.Configuracao());
  segura.IniciaTransacao();
  segura.Executa("select COD_LOTE from LOTE order by COD_LOTE limit 1 for update");
  auto pa = a.Exporta();
  auto pb = b.Exporta();
  if (!banco.EsperaSessoesBloqueadas(2)) {
    // Not both at once within the first wait: one more, the longest.
    if (!banco.EsperaSessoesBloqueadas(2)) {
      pa->Encerra();
      pb->Encerra();
      FAIL() << "as duas estações não chegaram ao lote\n" << pa->Saida() << pb->Saida();
    }
  }
  // Past their wait, with room for a busy server to notice it: both give
  // a wait up.
  std::this_thread::sleep_for(std::chrono::milliseconds(5500));
  segura.Desfaz();

  const int sa = pa->Termina();
  const int sb = pb->Termina();
  EsperaSemMensagemAlemDaInternet(*pa, sa);
  EsperaSemMensagemAlemDaInternet(*pb, sb);
  for (const auto* p : {pa.get(), pb.get()}) {
    EXPECT_TRUE(Contem(p->Saida(),
                       "Conflito no banco web (Lock wait timeout exceeded; try restarting "
                       "transaction), tentando de novo (2 de 5)"))
        << p->Saida();
  }

  const bool aPrimeiro = Contem(pa->Saida(), "Lote Exportado:8");
  ASSERT_TRUE(Contem(aPrimeiro ? pb->Saida() : pa->Saida(), "Lote Exportado:9"))
      << pa->Saida() << "\n---\n"
      << pb->Saida();
  const int loteA = aPrimeiro ? 8 : 9;
  const int loteB = aPrimeiro ? 9 : 8;
  EXPECT_EQ(banco.Linhas("select COD_LOTE, ST_EXPORTADO from LOTE order by COD_LOTE"),
            (Linhas{{"7", "S"}, {"8", "S"}, {"9", "S"}}));
  auto davsDoLote = [&](int lote) {
    return banco.Valor("select group_concat(no_dav order by no_dav) from pedidos where no_lote=" +
                       std::to_string(lote));
  };
  EXPECT_EQ(davsDoLote(loteA), "102,141");
  EXPECT_EQ(davsDoLote(loteB), "104");
  EXPECT_EQ(banco.Linhas("select NO_DAV, NO_LOTE, count(*) from pedprod group by NO_DAV, NO_LOTE "
                         "order by NO_DAV"),
            (Linhas{{"102", std::to_string(loteA), "2"},
                    {"104", std::to_string(loteB), "3"},
                    {"141", std::to_string(loteA), "1"}}));
  for (const char* dav : {"000102", "000141"}) {
    EXPECT_EQ(Marca(a.dados.Caminho(), dav), "S") << dav;
    EXPECT_EQ(teste::LoteWeb(a.dados.Caminho(), dav), std::to_string(loteA)) << dav;
  }
  EXPECT_EQ(Marca(b.dados.Caminho(), "000104"), "S");
  EXPECT_EQ(teste::LoteWeb(b.dados.Caminho(), "000104"), std::to_string(loteB));
}

}  // namespace
}  // namespace kv
