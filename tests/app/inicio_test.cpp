// The start-up as the window and the runner do it, with the controls and
// the messages recorded.
#include "app/inicio.h"

#include <gtest/gtest.h>

#include "apoio_app.h"
#include "core/portas.h"

namespace kv {
namespace {

// Each test prepares its station first (ini, sellers, DADOSSIS fields) and then calls Inicia.
// Inicia runs FormCreate and FormActivate against recording doubles: porta_ keeps messages and
// lines, tela_ the state of the controls and skin_ the skin that was applied.
class InicioTest : public ::testing::Test {
 protected:
  Ativacao Inicia(const std::string& usuario = "JOAO", const std::string& senha = "s3nha") {
    GanchosInicio g;
    // The hooks capture this, so an internet_ set before Inicia is what the start-up reads.
    g.temConexaoInternet = [this] { return internet_; };
    g.aplicaSkin = [this](const std::string& skin) { skin_ = skin; };
    // Kept in inicio_, so tests can look at R() afterwards or call FormActivate and FormClose
    // again.
    inicio_ = std::make_unique<Inicio>(porta_, relogio_, tela_, g);
    inicio_->FormCreate({estacao_.dados.Texto(), usuario, senha},
                        estacao_.config.Caminho() / "kvgest.ini");
    return inicio_->FormActivate();
  }

  teste::EstacaoTeste estacao_;
  PortaGravadora porta_;
  RelogioSistema relogio_;
  ControlesMemoria tela_;
  std::unique_ptr<Inicio> inicio_;
  std::string skin_;
  bool internet_ = true;
};

TEST_F(InicioTest, EmpresaComUmVendedorAvisaEContinua) {
  estacao_.Ini("s3nha");
  // The fixture's single live seller triggers the company warning, but the start-up still
  // completes.
  ASSERT_EQ(Inicia(), Ativacao::Concluida);
  const EstadoPrograma& e = inicio_->R().estado;
  EXPECT_EQ(e.modo, Modo::Empresa);
  EXPECT_EQ(skin_, "Office2007Black");
  EXPECT_EQ(porta_.mensagens,
            std::vector<std::string>{
                "KV Sincronismo Empresa\r\rDeve haver mais de um vendedor configurado"});
  EXPECT_EQ(tela_.abaVisivel, Modo::Empresa);
  EXPECT_TRUE(tela_.maximizada);
  EXPECT_FALSE(tela_.BotaoHabilitado(Botao::btnImportaweb));
  EXPECT_TRUE(tela_.BotaoVisivel(Botao::btnImportaweb));
  EXPECT_TRUE(tela_.BotaoHabilitado(Botao::btnBuscaLote));
  EXPECT_TRUE(tela_.BotaoHabilitado(Botao::btnExportaClientes));
  EXPECT_FALSE(tela_.BotaoVisivel(Botao::bImportaCF));
  EXPECT_EQ(tela_.caixas[static_cast<int>(Caixa::cTabPrecos)].legenda, "Tabela de Preços");
  EXPECT_EQ(tela_.caminhoEmpresa, estacao_.dados.Texto());
  EXPECT_EQ(tela_.caminhoVendedor, "");
  EXPECT_FALSE(tela_.rotulosEmpresaVisiveis);
  // Status bar.
  EXPECT_EQ(tela_.paineis[0], "KV COMÉRCIO DE PNEUS E SERVIÇOS LTDA");
  EXPECT_EQ(tela_.paineis[1], "Empresa");
  EXPECT_EQ(tela_.paineis[2], "BD:" + estacao_.web.Nome());
  EXPECT_EQ(tela_.paineis[3], estacao_.dados.Texto());
  EXPECT_EQ(tela_.paineis[4], "");
  EXPECT_EQ(e.TIPOFAT, "SIFAT001");
  EXPECT_EQ(e.TIPONF, "SINF001");
  EXPECT_TRUE(inicio_->R().UC.Conectada());
  EXPECT_FALSE(inicio_->R().aVendedor.Aberta());
  EXPECT_FALSE(inicio_->R().aDadosSis.Aberta());
  // Online: the pending-batch lookup ran as if its button had been pressed.
  EXPECT_EQ(porta_.linhas, std::vector<std::string>{"Não ha Lotes para importar"});
  EXPECT_TRUE(tela_.gradeVisivel);
}

TEST_F(InicioTest, EmpresaComDoisVendedoresSemAviso) {
  estacao_.AdicionaVendedor("00007", "ANA");
  estacao_.Ini("s3nha");
  ASSERT_EQ(Inicia(), Ativacao::Concluida);
  EXPECT_TRUE(porta_.mensagens.empty());
}

TEST_F(InicioTest, VendedorEmpacotaEMostraSoSuaAba) {
  estacao_.Ini("s3nha", "SERVIDOR_DAV=dav.exemplo:8080\n");
  // The fixture VENDEDOR holds three physical records, one of them live, and the seller start-up
  // packs it down to one.
  ASSERT_EQ(estacao_.RegistrosFisicosVendedor(), 3u);  // one live, two deleted
  ASSERT_EQ(Inicia(), Ativacao::Concluida);
  EXPECT_TRUE(porta_.mensagens.empty());
  // A seller station writes its DAV server as the only line, and no batch lookup appears.
  EXPECT_EQ(porta_.linhas, std::vector<std::string>{"Servidor DAV:dav.exemplo:8080"});
  EXPECT_EQ(inicio_->R().estado.modo, Modo::Vendedor);
  EXPECT_EQ(tela_.abaVisivel, Modo::Vendedor);
  EXPECT_EQ(tela_.paineis[1], "Vendedor");
  EXPECT_EQ(tela_.caminhoVendedor, estacao_.dados.Texto());
  EXPECT_TRUE(tela_.BotaoHabilitado(Botao::btnExportaPedidosWeb));
  EXPECT_TRUE(tela_.BotaoHabilitado(Botao::btnImportaClientes));
  EXPECT_EQ(estacao_.RegistrosFisicosVendedor(), 1u);  // packed
  EXPECT_TRUE(inicio_->R().vendedorExclusivo);
  EXPECT_FALSE(inicio_->R().aVendedor.Aberta());
}

TEST_F(InicioTest, VendedorComDoisVendedoresEncerra) {
  estacao_.AdicionaVendedor("00007", "ANA");
  // SERVIDOR_DAV together with two live sellers ends the seller start-up and closes the window.
  estacao_.Ini("s3nha", "SERVIDOR_DAV=x\n");
  EXPECT_EQ(Inicia(), Ativacao::Encerrada);
  EXPECT_EQ(porta_.mensagens,
            std::vector<std::string>{
                "KV Sincronismo Vendedor\r\rNão pode haver mais de um vendedor configurado"});
  EXPECT_TRUE(tela_.fechada);
  EXPECT_FALSE(tela_.abaVisivel);
}

TEST_F(InicioTest, BancoWebVazioEncerraSemConectar) {
  // An empty BDWEB_PED ends the start-up before any connection is tried.
  estacao_.DefineDadosSis("BDWEB_PED", "");
  estacao_.Ini("s3nha");
  EXPECT_EQ(Inicia(), Ativacao::Encerrada);
  EXPECT_EQ(porta_.mensagens,
            std::vector<std::string>{"Favor configurar nos dados da empresa o BD"});
  EXPECT_TRUE(tela_.fechada);
  EXPECT_FALSE(inicio_->R().UC.Conectada());
}

TEST_F(InicioTest, ServidorWebInalcancavelEncerra) {
  // The socket path names a file that was never created in the config folder, so the connection
  // fails.
  teste::EscreveIni(estacao_.config.Caminho() / "kvgest.ini", "s3nha", "",
                    "[WEB]\nSOQUETE=" + estacao_.config.Texto() + "/nao-ha.sock\n");
  // Offline as well, so the no-Internet note comes first and the connection error follows it.
  internet_ = false;
  EXPECT_EQ(Inicia(), Ativacao::Encerrada);
  ASSERT_EQ(porta_.mensagens.size(), 2u);
  EXPECT_EQ(porta_.mensagens[0], "Você esta sem conexão com a Internet Sem Internet");
  const std::string& m = porta_.mensagens[1];
  EXPECT_NE(m.find("nao-ha.sock"), std::string::npos) << m;  // the client library's text
  EXPECT_TRUE(m.ends_with("\r\rTente mais tarde")) << m;
  EXPECT_TRUE(tela_.fechada);
}

TEST_F(InicioTest, SemInternetMasComServidorCompleta) {
  estacao_.AdicionaVendedor("00007", "ANA");
  estacao_.Ini("s3nha");
  // Offline, but the server is still reached through its socket, so only the note is shown.
  internet_ = false;
  ASSERT_EQ(Inicia(), Ativacao::Concluida);
  EXPECT_EQ(porta_.mensagens,
            std::vector<std::string>{"Você esta sem conexão com a Internet Sem Internet"});
  EXPECT_FALSE(tela_.gradeVisivel);  // no lookup
}

TEST_F(InicioTest, PneusMudaLegendasEMostraColetas) {
  // With TIPOFAT SIFAT049 two legends change and the bImportaCF button appears.
  estacao_.DefineDadosSis("TIPOFAT", "SIFAT049");
  estacao_.Ini("s3nha");
  ASSERT_EQ(Inicia(), Ativacao::Concluida);
  EXPECT_EQ(tela_.caixas[static_cast<int>(Caixa::cTabPrecos)].legenda,
            "Tabelas Medida/Desenho/Mod:");
  EXPECT_EQ(tela_.caixas[static_cast<int>(Caixa::cVendedores)].legenda, "Vendedores/Coletadores:");
  EXPECT_TRUE(tela_.BotaoVisivel(Botao::bImportaCF));
}

TEST_F(InicioTest, AtivacaoSoUmaVez) {
  estacao_.Ini("s3nha");
  ASSERT_EQ(Inicia(), Ativacao::Concluida);
  const auto mensagens = porta_.mensagens;
  // Reset, so the test can tell whether a repeated activation maximises the window again.
  tela_.maximizada = false;
  EXPECT_EQ(inicio_->FormActivate(), Ativacao::JaFeita);
  EXPECT_EQ(inicio_->FormActivate(), Ativacao::JaFeita);
  EXPECT_EQ(porta_.mensagens, mensagens);
  EXPECT_FALSE(tela_.maximizada);
}

TEST_F(InicioTest, SenhaCertaNaoFicaEmLugarNenhum) {
  estacao_.Ini("s3nha-secreta");
  ASSERT_EQ(Inicia("JOAO", "s3nha-secreta"), Ativacao::Concluida);
  // The right password must appear in no line and no message.
  for (const auto& l : porta_.linhas) EXPECT_EQ(l.find("s3nha-secreta"), std::string::npos);
  for (const auto& m : porta_.mensagens) EXPECT_EQ(m.find("s3nha-secreta"), std::string::npos);
}

TEST_F(InicioTest, FormCloseFechaTudoMenosDadosSisEChaoFabrica) {
  estacao_.Ini("s3nha");
  ASSERT_EQ(Inicia(), Ativacao::Concluida);
  Recursos& r = inicio_->R();
  ASSERT_TRUE(r.aSIPEDW.Aberta());  // the start-up lookup holds it
  r.aDAV.Abre();
  r.aDadosSis.Abre();
  r.interacao.BarraMostra();
  // Each step here opens or shows something that FormClose has to undo, apart from DADOSSIS.
  tela_.LigaGrade({{{"1"}}});
  const int eventos = porta_.eventosProcessados;
  inicio_->FormClose();
  for (xbase::Tabela* t :
       {&r.aSIPEDW, &r.aSIIPEDW, &r.aDAV, &r.aItens, &r.aClientes, &r.aVendedor}) {
    EXPECT_FALSE(t->Aberta()) << t->Nome();
  }
  EXPECT_TRUE(r.aDadosSis.Aberta());  // left as it is
  EXPECT_FALSE(r.UC.Conectada());
  EXPECT_FALSE(r.interacao.Barra().visivel);
  EXPECT_FALSE(tela_.gradeLigada);
  // FormClose processes pending events, which shows up as a higher counter.
  EXPECT_GT(porta_.eventosProcessados, eventos);
}

}  // namespace
}  // namespace kv
