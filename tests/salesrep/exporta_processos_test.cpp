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
  explicit Estacao(const teste::BancoWebTeste& banco) {
    dados.CopiaFixture("erp-small");
    teste::DefineDadosSis(dados.Caminho(), "BDWEB_PED", banco.Nome());
    teste::EscreveIni(config.Caminho() / "kvgest.ini", kSenha, "SERVIDOR_DAV=SERVIDOR-TESTE\n",
                      teste::SecaoWeb(banco.Configuracao().soquete));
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

// Two stations take the same batch number: the first to store the row keeps
// it, the other's batch row is refused by the key and it sends nothing; its
// DAVs go with its next run. No batch mixes the two stations.
TEST(ExportaPedidosKvsinc, DuasEstacoesAoMesmoTempoUmaFicaComONumero) {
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
  Estacao a(banco), b(banco);
  SoPendentes(a.dados.Caminho(), {"000102", "000141"});
  SoPendentes(b.dados.Caminho(), {"000104"});

  // Hold number 1 in an open transaction, so that both stations read the
  // same highest number and both wait to store batch 1. Starting a runner
  // (the launch password check) can take long on a loaded machine: the first
  // station must not give up waiting before the second arrives.
  const std::string espera = *banco.Valor("select @@global.innodb_lock_wait_timeout");
  banco.Administra("set global innodb_lock_wait_timeout=600");
  struct Restaura {
    teste::BancoWebTeste& b;
    std::string v;
    ~Restaura() { b.Administra("set global innodb_lock_wait_timeout=" + v); }
  } restaura{banco, espera};
  sql::ConexaoWeb segura(banco.Configuracao());
  segura.IniciaTransacao();
  segura.Executa("insert into LOTE (COD_LOTE) values (1)");
  auto pa = a.Exporta();
  auto pb = b.Exporta();
  const auto limite = std::chrono::steady_clock::now() + std::chrono::seconds(90);
  while (banco.Valor("select count(*) from information_schema.processlist "
                     "where info like 'INSERT INTO `LOTE`%'") != "2") {
    if (std::chrono::steady_clock::now() > limite) {
      std::string lista;
      for (const auto& l : banco.Linhas(
               "select id, command, time, state, info from information_schema.processlist")) {
        for (const auto& v : l) lista += (v ? *v : "NULL") + " | ";
        lista += "\n";
      }
      pa->Encerra();
      pb->Encerra();
      FAIL() << "as duas estações não chegaram ao lote\n" << lista << pa->Saida() << pb->Saida();
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  segura.Desconecta();  // rolls back: both go on at once

  const int sa = pa->Termina();
  const int sb = pb->Termina();

  const bool aGanhou = Contem(pa->Saida(), "Lote:1");
  ASSERT_NE(aGanhou, Contem(pb->Saida(), "Lote:1")) << pa->Saida() << "\n---\n" << pb->Saida();
  EsperaSemMensagemAlemDaInternet(*pa, sa, !aGanhou);
  // The other sent nothing this time: no message, but its exit status says so.
  EsperaSemMensagemAlemDaInternet(*pb, sb, aGanhou);
  const Estacao& perdedora = aGanhou ? b : a;
  const std::string& saidaPerdedora = aGanhou ? pb->Saida() : pa->Saida();
  EXPECT_EQ(saidaPerdedora.find("Registro:"), std::string::npos) << saidaPerdedora;

  EXPECT_EQ(banco.Linhas("select COD_LOTE, ST_EXPORTADO from LOTE"), (Linhas{{"1", "S"}}));
  const std::string davsVencedora = aGanhou ? "102,141" : "104";
  EXPECT_EQ(banco.Valor("select group_concat(no_dav order by no_dav) from pedidos where no_lote=1"),
            davsVencedora);
  for (const char* dav : {"000102", "000141"}) {
    EXPECT_EQ(Marca(a.dados.Caminho(), dav), aGanhou ? "S" : "") << dav;
  }
  EXPECT_EQ(Marca(b.dados.Caminho(), "000104"), aGanhou ? "" : "S");

  // The station that lost sends its DAVs with its next run, as batch 2.
  auto de_novo = perdedora.Exporta();
  EsperaSemMensagemAlemDaInternet(*de_novo, de_novo->Termina());
  EXPECT_TRUE(Contem(de_novo->Saida(), "Lote:2")) << de_novo->Saida();
  EXPECT_EQ(banco.Valor("select group_concat(no_dav order by no_dav) from pedidos where no_lote=2"),
            aGanhou ? "104" : "102,141");
}

}  // namespace
}  // namespace kv
