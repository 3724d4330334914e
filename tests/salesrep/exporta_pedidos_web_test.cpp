// "Exporta Pedidos WEb" on a copy of the ERP fixture tables and a fresh web
// database on the private server.
#include "salesrep/exporta_pedidos_web.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <thread>

#include "apoio/processo_filho.h"
#include "apoio_exporta.h"

namespace kv {
namespace {

using teste::LinhasDoArquivo;
using teste::LoteWeb;
using teste::Marca;
using teste::SoPendentes;
using Linhas = std::vector<std::vector<std::optional<std::string>>>;
using Textos = std::vector<std::string>;

std::string Junta(const Textos& linhas) {
  std::string s;
  for (const auto& l : linhas) s += l + "\n";
  return s;
}

class ExportaPedidos : public ::testing::Test, public teste::EstacaoExporta {
 protected:
  std::filesystem::path ArquivoLog(int lote) const {
    return dados.Caminho() / "lote" /
           ("Lote_" + std::string(8 - std::to_string(lote).size(), '0') + std::to_string(lote) +
            "_2013_07_1642.txt");
  }
  std::string Lotes() {
    std::string s;
    for (const auto& l :
         banco.Linhas("select COD_LOTE, NO_PEDIDOS, NO_PED_PRODUTOS, NO_MAPA, ROTAS, ST_EXPORTADO "
                      "from LOTE order by COD_LOTE")) {
      for (const auto& v : l) s += (v ? *v : "NULL") + " ";
      s += "| ";
    }
    return s;
  }
  bool TemLinha(const std::string& linha) const {
    return std::find(porta.linhas.begin(), porta.linhas.end(), linha) != porta.linhas.end();
  }
};

TEST_F(ExportaPedidos, NadaPendenteNaoCriaLoteNemLog) {
  SoPendentes(dados.Caminho(), {});
  Exporta();
  EXPECT_EQ(porta.linhas, (Textos{"Exportando dados WEB", "", "Sem pedidos para exportar", "",
                                  "Tempo Gasto:00:00:01"}));
  EXPECT_TRUE(porta.mensagens.empty());
  r.UC.Desconecta();
  EXPECT_EQ(banco.Valor("select count(*) from LOTE"), "0");
  EXPECT_FALSE(
      std::filesystem::exists(dados.Caminho() / "lote" / "Lote_00000000_2013_07_1642.txt"));
  EXPECT_TRUE(controles.BotaoHabilitado(Botao::btnExportaPedidosWeb));
  EXPECT_TRUE(controles.BotaoHabilitado(Botao::btnImportaClientes));
}

TEST_F(ExportaPedidos, DoisDAVsFormamUmLoteCompletoComLog) {
  // 000102: route 1, two items (the first 3 x 1.999 - 0.50 = 5.49);
  // 000141: route 3, one item. Totals match their items.
  SoPendentes(dados.Caminho(), {"000102", "000141"});
  Exporta();

  EXPECT_EQ(Lotes(), "1 2 3 2 1/3/ S | ");
  EXPECT_EQ(banco.Valor("select ST_IMPORTADO from LOTE"), "");
  EXPECT_EQ(banco.Linhas("select no_lote, no_dav, cod_mapa from pedidos order by id"),
            (Linhas{{"1", "102", "1"}, {"1", "141", "3"}}));
  EXPECT_EQ(banco.Linhas("select NO_DAV, vr_total from pedprod order by id"),
            (Linhas{{"102", "5.49"}, {"102", "1731.76"}, {"141", "5059.04"}}));
  for (const char* dav : {"000102", "000141"}) {
    EXPECT_EQ(Marca(dados.Caminho(), dav), "S") << dav;
    EXPECT_EQ(LoteWeb(dados.Caminho(), dav), "1") << dav;
  }

  const auto log = ArquivoLog(1);
  const Textos journal{"Exportando dados WEB",
                       "Lote:1",
                       "Registro:000102",
                       "Registro:000141",
                       "",
                       "Lote Exportado:1",
                       "Registros DAV processados:2",
                       "Registros DAV-Produtos processados:3",
                       "No de Mapas:2",
                       "",
                       log.string()};
  Textos completo = journal;
  completo.insert(completo.end(), {"", "Tempo Gasto:00:00:01"});
  EXPECT_EQ(porta.linhas, completo);
  EXPECT_EQ(LinhasDoArquivo(log), journal);
  EXPECT_TRUE(porta.mensagens.empty());
  EXPECT_FALSE(r.interacao.Barra().visivel);

  // Nothing left for the next run.
  Exporta();
  EXPECT_TRUE(TemLinha("Sem pedidos para exportar"));
  EXPECT_EQ(banco.Valor("select count(*) from LOTE"), "1");
}

TEST_F(ExportaPedidos, RotaZeroEhAUmQuatroSoContaMapaCincoNada) {
  // 000101 on route 0, 000105 on route 4, 000106 on route 5.
  SoPendentes(dados.Caminho(), {"000101", "000105", "000106"});
  Exporta();
  EXPECT_EQ(Lotes(), "1 3 11 2 1/ S | ");
  EXPECT_EQ(banco.Linhas("select no_dav, cod_mapa from pedidos order by no_dav"),
            (Linhas{{"101", "1"}, {"105", "4"}, {"106", "5"}}));
  EXPECT_TRUE(TemLinha("No de Mapas:2"));
}

TEST_F(ExportaPedidos, DiferencaEntreTotalEItensEhSoRelatada) {
  // 000112's total is 0.01 above its items, 000113's 0.05 below; the
  // loop meets 000113 (route 2) first.
  SoPendentes(dados.Caminho(), {"000112", "000113"});
  Exporta();
  const Textos esperadas{"Dif DAV: 000113 Dif: -0,05", " Vr DAV: 35647,11 Vr Soma: 35647,16",
                         "Dif DAV: 000112 Dif: 0,01", " Vr DAV: 23491,61 Vr Soma: 23491,6"};
  Textos achadas;
  for (const auto& l : porta.linhas) {
    if (l.starts_with("Dif DAV") || l.starts_with(" Vr DAV")) achadas.push_back(l);
  }
  EXPECT_EQ(achadas, esperadas);
  EXPECT_EQ(Marca(dados.Caminho(), "000112"), "S");
  EXPECT_EQ(Marca(dados.Caminho(), "000113"), "S");
}

// A DAV without items cannot be imported by the head office: it is not
// sent, stays pending and is reported as an error by every run, and it
// never makes a batch of its own.
TEST_F(ExportaPedidos, DAVSemItensNaoEhEnviadoNemFazLote) {
  // 000107 has no items; with a total of 10 the check reports it.
  SoPendentes(dados.Caminho(), {"000107", "000141"}, {{"000107", {{"VRTOT_PVE", "10"}}}});
  Exporta();
  EXPECT_EQ(Lotes(), "1 1 1 1 3/ S | ");
  EXPECT_EQ(banco.Valor("select count(*) from pedidos where no_dav=107"), "0");
  EXPECT_EQ(Marca(dados.Caminho(), "000107"), "1");
  EXPECT_TRUE(TemLinha("Dif DAV: 000107 Dif: 10"));
  EXPECT_TRUE(TemLinha(" Vr DAV: 10 Vr Soma: 0"));
  EXPECT_TRUE(TemLinha("DAV sem itens, não exportado\rRegistro:000107"));
  EXPECT_TRUE(TemLinha("Registros DAV processados:1"));

  porta.linhas.clear();
  Exporta();
  r.UC.Desconecta();
  EXPECT_EQ(Lotes(), "1 1 1 1 3/ S | ");
  EXPECT_EQ(Marca(dados.Caminho(), "000107"), "1");
  EXPECT_TRUE(TemLinha("DAV sem itens, não exportado\rRegistro:000107"));
  EXPECT_TRUE(TemLinha("Lote:2 não exportado: nenhum DAV pôde ser enviado"));
  EXPECT_FALSE(TemLinha("Lote Exportado:2"));
}

TEST_F(ExportaPedidos, DAVCujoCodigoIniciaOutroNaoLevaOsItensDele) {
  // 00014 has no items of its own, while 000141's items start with its code.
  SoPendentes(dados.Caminho(), {"000107", "000141"}, {{"000107", {{"CODIGO_PVE", "00014"}}}});
  Exporta();
  EXPECT_EQ(Lotes(), "1 1 1 1 3/ S | ");
  EXPECT_EQ(banco.Valor("select group_concat(no_dav) from pedidos"), "141");
  EXPECT_EQ(banco.Valor("select group_concat(distinct no_dav) from pedprod"), "141");
  EXPECT_EQ(Marca(dados.Caminho(), "00014"), "1");
  EXPECT_EQ(Marca(dados.Caminho(), "000141"), "S");
}

TEST_F(ExportaPedidos, SemColunasDePneuNaWebExportaSemElas) {
  banco.Administra(
      "alter table pedprod drop column PROC_ITP, drop column MEDI_ITP, drop column MODE_ITP, "
      "drop column DESEN_ITP, drop column NOFOGO_ITP;"
      "alter table pedidos drop column no_nf_col, drop column ser_nf_col, drop column dt_nf_col");
  SoPendentes(dados.Caminho(), {"000105"});  // a DAV with tyre and collection invoice fields
  Exporta();
  EXPECT_FALSE(r.estado.camposPneuPresentes);
  EXPECT_EQ(Lotes(), "1 1 3 1  S | ");
  EXPECT_EQ(Marca(dados.Caminho(), "000105"), "S");
}

TEST_F(ExportaPedidos, PedidosSemColunasDeNotaComPneusExportaSemElas) {
  banco.Administra(
      "alter table pedidos drop column no_nf_col, drop column ser_nf_col, drop column dt_nf_col");
  SoPendentes(dados.Caminho(), {"000105"});
  Exporta();
  EXPECT_TRUE(r.estado.camposPneuPresentes);
  EXPECT_EQ(Lotes(), "1 1 3 1  S | ");
  EXPECT_EQ(banco.Linhas("select PROC_ITP, MEDI_ITP, MODE_ITP, DESEN_ITP, NOFOGO_ITP from pedprod "
                         "where MEDI_ITP <> ''"),
            (Linhas{{"    3", "    7", "    5", "    5", "F450491"}}));
}

// The DAV stays pending: nothing in the journal may read as if there were
// none to export.
TEST_F(ExportaPedidos, FalhaAoAbrirAsBasesRelataOBlocoENaoCriaLote) {
  std::filesystem::remove(dados.Caminho() / "SIRBDOC.dbf");
  SoPendentes(dados.Caminho(), {"000102"});
  Exporta();
  ASSERT_EQ(porta.mensagens.size(), 1u);
  const Textos esperadas{
      "Exportando dados WEB",    "-------------------- ", " Erro: " + porta.mensagens[0],
      " Path: " + dados.Texto(), "---------- ",           "",
      "Tempo Gasto:00:00:01"};
  EXPECT_EQ(porta.linhas, esperadas);
  EXPECT_EQ(Marca(dados.Caminho(), "000102"), "");
}

// The id of the run's web session, for killing it from outside.
std::string IdConexao(sql::ConexaoWeb& uc) {
  sql::ConsultaWeb q(uc);
  q.Texto("select connection_id() as id");
  q.Abre();
  return q.Campo("id").ComoTexto(uc.RegiaoEstacao());
}

// The batch never reaches the server: every DAV it carried stays pending
// and goes with the next run's batch; nothing is lost.
TEST_F(ExportaPedidos, LoteQueNaoChegaAoServidorDeixaOsDAVsPendentes) {
  struct Caso {
    const char* nome;
    std::string falha;    // installed before the run
    std::string reparo;   // removed after it
    bool derrubaConexao;  // the server drops the session as the batch is completed
  };
  const Caso casos[] = {
      {"carga de pedprod recusada",
       "create trigger recusa before insert on pedprod for each row "
       "signal sqlstate '45000' set message_text='pedprod recusado'",
       "drop trigger recusa", false},
      {"conclusao do lote recusada",
       "create trigger recusa before update on LOTE for each row "
       "signal sqlstate '45000' set message_text='LOTE recusado'",
       "drop trigger recusa", false},
      {"conexao derrubada antes da conclusao", "", "", true},
  };
  for (const Caso& caso : casos) {
    SCOPED_TRACE(caso.nome);
    banco.Administra("delete from LOTE; delete from pedidos; delete from pedprod");
    SoPendentes(dados.Caminho(), {"000102", "000141"});
    if (!caso.falha.empty()) banco.Administra(caso.falha);
    if (caso.derrubaConexao) {
      gancho.aoAdicionar = [&](const std::string& linha) {
        if (linha.starts_with("No de Mapas:"))
          banco.Administra("kill connection " + IdConexao(r.UC));
      };
    }
    porta.linhas.clear();
    Exporta();
    gancho.aoAdicionar = nullptr;
    r.UC.Desconecta();  // what the next run's first step does
    if (!caso.reparo.empty()) banco.Administra(caso.reparo);

    EXPECT_EQ(banco.Valor("select count(*) from LOTE"), "0");
    EXPECT_EQ(banco.Valor("select count(*) from pedidos"), "0");
    EXPECT_EQ(Marca(dados.Caminho(), "000102"), "2");
    EXPECT_EQ(Marca(dados.Caminho(), "000141"), "2");
    // The error names the last DAV the loop walked.
    EXPECT_EQ(std::count_if(porta.linhas.begin(), porta.linhas.end(),
                            [](const std::string& l) { return l.ends_with("\rRegistro:000138"); }),
              1);
    EXPECT_TRUE(std::filesystem::exists(ArquivoLog(1)));

    Exporta();
    EXPECT_EQ(Lotes(), "1 2 3 2 1/3/ S | ");
    EXPECT_EQ(banco.Valor("select count(*) from pedprod"), "3");
    EXPECT_EQ(Marca(dados.Caminho(), "000102"), "S");
    EXPECT_EQ(Marca(dados.Caminho(), "000141"), "S");
  }
}

// Sets `campo` of the `n`-th item (from 1, in table order) of DAV `dav`.
void DefineItem(const std::filesystem::path& pasta, const std::string& dav, int n,
                const std::string& campo, const std::string& valor) {
  xbase::Ambiente a = teste::AmbienteErp(pasta);
  xbase::Tabela t(a);
  t.DefineNome("SIITPVEN");
  t.Abre();
  for (t.Primeiro(); !t.Fim(); t.Proximo()) {
    if (t.Texto("CODIGO_ITP") == dav && --n == 0) {
      t.Edita();
      t.DefineTexto(campo, valor);
      t.Grava();
      return;
    }
  }
  FAIL() << "item ausente";
}

// A DAV that fails among its items leaves no row in the batch: its mark
// stays pending and the next batch carries it whole, once.
TEST_F(ExportaPedidos, DAVQueFalhaNosItensNaoDeixaLinhaNoLote) {
  SoPendentes(dados.Caminho(), {"000102", "000141"});
  // The second item's product code is no number for the web's integer column.
  DefineItem(dados.Caminho(), "000102", 2, "CODPRO_ITP", "X1");
  Exporta();
  EXPECT_EQ(banco.Linhas("select no_lote, no_dav from pedidos order by id"),
            (Linhas{{"1", "141"}}));
  EXPECT_EQ(banco.Linhas("select NO_LOTE, NO_DAV from pedprod order by id"),
            (Linhas{{"1", "141"}}));
  // The batch announces only 000141: one DAV, one item, its route 3.
  EXPECT_EQ(Lotes(), "1 1 1 1 3/ S | ");
  EXPECT_TRUE(TemLinha("Registros DAV processados:1"));
  EXPECT_TRUE(TemLinha("No de Mapas:1"));
  EXPECT_EQ(Marca(dados.Caminho(), "000102"), "2");
  EXPECT_EQ(Marca(dados.Caminho(), "000141"), "S");
  EXPECT_EQ(std::count_if(porta.linhas.begin(), porta.linhas.end(),
                          [](const std::string& l) { return l.ends_with("\rRegistro:000102"); }),
            1);

  DefineItem(dados.Caminho(), "000102", 2, "CODPRO_ITP", "   44");
  Exporta();
  EXPECT_EQ(banco.Linhas("select no_lote, no_dav from pedidos order by id"),
            (Linhas{{"1", "141"}, {"2", "102"}}));
  EXPECT_EQ(banco.Linhas("select NO_LOTE, NO_DAV, codpro_ped from pedprod order by id"),
            (Linhas{{"1", "141", "6"}, {"2", "102", "15"}, {"2", "102", "44"}}));
  EXPECT_EQ(Marca(dados.Caminho(), "000102"), "S");
}

// A value the web cannot hold costs its own DAV, never the batch: the DAV
// is refused while it is built, with an error naming table, field and
// record, stays pending, and the other DAVs of the batch go.
TEST_F(ExportaPedidos, ValorQueAWebNaoGuardaCustaSoOSeuDAV) {
  struct Caso {
    const char* dav;
    const char* tabela;
    const char* chave;  // the field that names the DAV in `tabela`
    const char* campo;
    const char* bytes;
  };
  const Caso casos[] = {
      {"000101", "SIPVENDA", "CODIGO_PVE", "VRTOT_PVE", "nan"},
      {"000105", "SIPVENDA", "CODIGO_PVE", "VRDES_PVE", "-inf"},
      {"000106", "SIITPVEN", "CODIGO_ITP", "QTDE_ITP", "1e+300"},
      // Twelve whole digits: the field holds them, the web's DECIMAL(14,3) does not.
      {"000112", "SIITPVEN", "CODIGO_ITP", "VALOR_ITP", "999999999999"},
      // A day February does not have, copied as a date.
      {"000103", "SIPVENDA", "CODIGO_PVE", "DATA_PVE", "20230231"},
      // A field that only feeds the item total the run computes.
      {"000104", "SIITPVEN", "CODIGO_ITP", "DESC_ITP", "inf"},
      // A tyre field: a collection invoice dated on no day is not left behind
      // while its DAV goes.
      {"000108", "SIPVENDA", "CODIGO_PVE", "DT_NF_COL", "20230231"},
  };
  std::vector<std::string> pendentes{"000102", "000141"};
  for (const Caso& caso : casos) pendentes.push_back(caso.dav);
  SoPendentes(dados.Caminho(), pendentes);
  for (const Caso& caso : casos) {
    teste::GravaBytesNoCampo(dados.Caminho(), caso.tabela, caso.chave, caso.dav, 1, caso.campo,
                             caso.bytes);
  }
  Exporta();
  SCOPED_TRACE(Junta(porta.linhas));

  EXPECT_EQ(banco.Linhas("select no_lote, no_dav from pedidos order by no_dav"),
            (Linhas{{"1", "102"}, {"1", "141"}}));
  EXPECT_EQ(banco.Valor("select count(*) from pedprod"), "3");
  EXPECT_EQ(Lotes(), "1 2 3 2 1/3/ S | ");
  EXPECT_EQ(Marca(dados.Caminho(), "000102"), "S");
  EXPECT_EQ(Marca(dados.Caminho(), "000141"), "S");
  EXPECT_EQ(r.interacao.ErrosRelatados(), static_cast<int>(std::size(casos)));
  for (const Caso& caso : casos) {
    SCOPED_TRACE(caso.dav);
    EXPECT_NE(Marca(dados.Caminho(), caso.dav), "S");
    const auto erro = std::find_if(
        porta.linhas.begin(), porta.linhas.end(),
        [&](const std::string& l) { return l.ends_with(std::string("\rRegistro:") + caso.dav); });
    ASSERT_NE(erro, porta.linhas.end());
    // Refused by the table's reader (a damaged value) or by the web
    // column (one it cannot hold): either way table, field and record.
    const bool peloLeitor =
        erro->find(std::string("campo ") + caso.campo + " (") != std::string::npos &&
        erro->find(std::string("tabela ") + caso.tabela + ", registro ") != std::string::npos;
    const bool pelaColuna = erro->find(std::string(caso.tabela) + ", campo " + caso.campo +
                                       ", registro ") != std::string::npos;
    EXPECT_TRUE(peloLeitor || pelaColuna) << *erro;
    EXPECT_NE(erro->find(caso.bytes), std::string::npos) << *erro;
  }
}

// A DAV at "2" whose LOTE_WEB does not read as a number: whether its batch
// reached the web cannot be told, so it is reported and held back for a
// person, and the other DAVs go (nan or 1e+300 are no batch number either,
// and must not turn into one).
TEST_F(ExportaPedidos, DAVComLoteIlegivelEhRelatadoEOsOutrosVao) {
  SoPendentes(dados.Caminho(), {"000102", "000103", "000104", "000141"},
              {{"000102", {{"ST_SINC", "2"}}},
               {"000103", {{"ST_SINC", "2"}}},
               {"000104", {{"ST_SINC", "1"}}}});
  const std::pair<const char*, const char*> casos[] = {
      {"000102", "AB12"}, {"000103", "nan"}, {"000104", "1e+300"}};
  for (const auto& [dav, bytes] : casos) {
    teste::GravaBytesNoCampo(dados.Caminho(), "SIPVENDA", "CODIGO_PVE", dav, 1, "LOTE_WEB", bytes);
  }
  Exporta();
  SCOPED_TRACE(Junta(porta.linhas));
  EXPECT_EQ(banco.Linhas("select no_lote, no_dav from pedidos order by no_dav"),
            (Linhas{{"1", "141"}}));
  EXPECT_EQ(Lotes(), "1 1 1 1 3/ S | ");
  EXPECT_EQ(Marca(dados.Caminho(), "000102"), "2");
  EXPECT_EQ(Marca(dados.Caminho(), "000103"), "2");
  EXPECT_EQ(Marca(dados.Caminho(), "000104"), "1");
  EXPECT_EQ(Marca(dados.Caminho(), "000141"), "S");
  EXPECT_FALSE(TemLinha("Sem pedidos para exportar"));
  EXPECT_EQ(r.interacao.ErrosRelatados(), static_cast<int>(std::size(casos)));
  for (const auto& [dav, bytes] : casos) {
    EXPECT_TRUE(std::any_of(porta.linhas.begin(), porta.linhas.end(), [&](const std::string& l) {
      return l.find("LOTE_WEB") != std::string::npos && l.find(bytes) != std::string::npos &&
             l.find(std::string("\rRegistro:") + dav) != std::string::npos;
    })) << dav;
  }
}

// Every DAV fails (a client code the web cannot take): nothing went into the batch,
// so there is no batch at all, and the DAVs stay pending.
TEST_F(ExportaPedidos, LoteSemNenhumDAVNaoEhConcluido) {
  SoPendentes(dados.Caminho(), {"000102", "000141"},
              {{"000102", {{"cdcli_pve", "X1"}}}, {"000141", {{"cdcli_pve", "X1"}}}});
  Exporta();
  r.UC.Desconecta();
  EXPECT_EQ(banco.Valor("select count(*) from LOTE"), "0");
  EXPECT_TRUE(TemLinha("Lote:1 não exportado: nenhum DAV pôde ser enviado"));
  EXPECT_EQ(banco.Valor("select count(*) from pedidos"), "0");
  EXPECT_EQ(std::count_if(
                porta.linhas.begin(), porta.linhas.end(),
                [](const std::string& l) { return l.find("\rRegistro:000") != std::string::npos; }),
            2);
  EXPECT_NE(Marca(dados.Caminho(), "000102"), "S");
  EXPECT_NE(Marca(dados.Caminho(), "000141"), "S");
}

// A run that died (or met an ERP user) between the commit of its batch and
// the final marks leaves DAVs at "2" (or "1") with LOTE_WEB naming the
// batch. The next run marks those that a committed batch of this station
// carries, without sending them again, and sends the others.
TEST_F(ExportaPedidos, DAVsDeLoteConfirmadoSemMarcaNaoSaoReenviados) {
  struct Caso {
    const char* nome;
    std::string web;    // what the web holds of batch 1 after the first run
    std::string lotes;  // LOTE after the second run
    Linhas pedidos;     // no_lote, no_dav after the second run
    Textos marcados;    // DAVs the second run marks without sending
  };
  const Caso casos[] = {
      {"o lote carrega os dois",
       "",
       "1 2 3 2 1/3/ S | ",
       {{"1", "102"}, {"1", "141"}},
       {"000102", "000141"}},
      {"o lote perdeu o 141",
       "delete from pedidos where no_dav=141",
       "1 2 3 2 1/3/ S | 2 1 1 1 3/ S | ",
       {{"1", "102"}, {"2", "141"}},
       {"000102"}},
      {"o lote 1 e de outra estacao",
       "update LOTE set COD_VENDEDOR=9999",
       "1 2 3 2 1/3/ S | 2 2 3 2 1/3/ S | ",
       {{"1", "102"}, {"1", "141"}, {"2", "102"}, {"2", "141"}},
       {}},
      {"o lote 1 nunca chegou",
       "delete from LOTE; delete from pedidos; delete from pedprod",
       "1 2 3 2 1/3/ S | ",
       {{"1", "102"}, {"1", "141"}},
       {}},
  };
  const auto registro = dados.Caminho() / "lote" / "Estacao_Lote_00000001.txt";
  for (const Caso& caso : casos) {
    SCOPED_TRACE(caso.nome);
    banco.Administra("delete from LOTE; delete from pedidos; delete from pedprod");
    SoPendentes(dados.Caminho(), {"000102", "000141"});
    // The run dies between its commit and its marks: its record of the
    // batch is still there (the marks would have dropped it).
    std::string copia;
    gancho.aoAdicionar = [&](const std::string& linha) {
      if (!linha.starts_with("No de Mapas:")) return;
      std::ifstream in(registro);
      copia.assign(std::istreambuf_iterator<char>(in), {});
    };
    Exporta();
    gancho.aoAdicionar = nullptr;
    ASSERT_FALSE(copia.empty());
    std::ofstream(registro) << copia;
    ASSERT_EQ(LoteWeb(dados.Caminho(), "000141"), "1");
    if (!caso.web.empty()) banco.Administra(caso.web);
    SoPendentes(dados.Caminho(), {},
                {{"000102", {{"ST_SINC", "2"}}}, {"000141", {{"ST_SINC", "1"}}}});

    porta.linhas.clear();
    Exporta();
    EXPECT_EQ(Lotes(), caso.lotes);
    EXPECT_EQ(banco.Linhas("select no_lote, no_dav from pedidos order by no_lote, no_dav"),
              caso.pedidos);
    Textos marcados;
    for (const auto& l : porta.linhas) {
      if (l.ends_with(" já enviado no Lote:1, marcado S sem enviar de novo"))
        marcados.push_back(l.substr(9, 6));
    }
    EXPECT_EQ(marcados, caso.marcados);
    EXPECT_EQ(TemLinha("Sem pedidos para exportar"), caso.marcados.size() == 2);
    EXPECT_EQ(Marca(dados.Caminho(), "000102"), "S");
    EXPECT_EQ(Marca(dados.Caminho(), "000141"), "S");
  }
}

// Two stations share a representative's code. This one's run dies before
// its commit and leaves its DAVs at "2" naming batch 1; the other station
// then commits a batch 1 of its own that holds DAVs of the same numbers.
// Those are not this station's DAVs: they go out again, in batch 2.
TEST_F(ExportaPedidos, LoteDeOutraEstacaoDoMesmoVendedorNaoMarcaOsDAVs) {
  SoPendentes(dados.Caminho(), {"000102", "000141"});
  banco.Administra(
      "create trigger recusa before update on LOTE for each row "
      "signal sqlstate '45000' set message_text='LOTE recusado'");
  Exporta();
  r.UC.Desconecta();
  banco.Administra("drop trigger recusa");
  ASSERT_EQ(banco.Valor("select count(*) from LOTE"), "0");
  ASSERT_EQ(Marca(dados.Caminho(), "000102"), "2");
  ASSERT_EQ(LoteWeb(dados.Caminho(), "000141"), "1");

  xbase::Ambiente a = teste::AmbienteErp(dados.Caminho());
  xbase::Tabela vendedor(a);
  vendedor.DefineNome("VENDEDOR");
  vendedor.Abre();
  vendedor.Primeiro();
  const std::string codigo = std::to_string(vendedor.Inteiro("CODIGO_VEN"));
  vendedor.Fecha();
  banco.Administra(
      "insert into LOTE (COD_LOTE, data, COD_VENDEDOR, NO_PEDIDOS, NO_PED_PRODUTOS, NO_MAPA, "
      "ROTAS, "
      "ST_EXPORTADO, ST_IMPORTADO) values (1, '2013-07-03 16:40:00', " +
      codigo +
      ", 2, 0, 1, '1/', 'S', ''); "
      "insert into pedidos (no_lote, no_dav) values (1, 102), (1, 141)");

  porta.linhas.clear();
  Exporta();
  EXPECT_FALSE(std::any_of(porta.linhas.begin(), porta.linhas.end(), [](const std::string& l) {
    return l.ends_with("marcado S sem enviar de novo");
  }));
  EXPECT_EQ(banco.Linhas("select no_lote, no_dav from pedidos order by no_lote, no_dav"),
            (Linhas{{"1", "102"}, {"1", "141"}, {"2", "102"}, {"2", "141"}}));
  EXPECT_EQ(Marca(dados.Caminho(), "000102"), "S");
  EXPECT_EQ(LoteWeb(dados.Caminho(), "000102"), "2");
  EXPECT_EQ(LoteWeb(dados.Caminho(), "000141"), "2");
}

// Another station holds the place where this batch's items go in (a range
// of pedprod) and then waits for the batch number this run holds: a
// deadlock, which the server ends by rolling this run back (the other did
// more). The other station then commits a batch of that number, and the run
// makes its batch again under the next one: the web holds it once, the
// DAVs carry its number and are marked once, and the station's record of
// the rolled-back batch was gone before the number was taken again.
TEST_F(ExportaPedidos, DeadlockComOutraEstacaoRefazOLoteComOutroNumero) {
  SoPendentes(dados.Caminho(), {"000102", "000141"});
  banco.Administra("create table peso (id int auto_increment primary key, x int)");
  const auto registro = [&](int lote) {
    return dados.Caminho() / "lote" / ("Estacao_Lote_0000000" + std::to_string(lote) + ".txt");
  };
  sql::ConexaoWeb outra(banco.Configuracao());
  std::thread outraEstacao;
  std::string erroOutra;
  bool registroNaNovaTentativa = true;
  gancho.aoAdicionar = [&](const std::string& linha) {
    if (linha == "Lote:1" && !outraEstacao.joinable()) {
      outra.IniciaTransacao();
      outra.Executa("insert into peso (x) select seq from seq_1_to_200");
      outra.Executa("select * from pedprod where NO_LOTE = 1 for update");
      outraEstacao = std::thread([&] {
        try {
          outra.Executa("select COD_LOTE from LOTE order by COD_LOTE limit 1 for update");
          outra.Executa(
              "insert into LOTE (COD_LOTE, ST_EXPORTADO, ST_IMPORTADO) values (1, 'S', '')");
          outra.Confirma();
        } catch (const std::exception& e) {
          erroOutra = e.what();
        }
      });
    }
    if (linha.starts_with("Conflito no banco web")) {
      registroNaNovaTentativa = std::filesystem::exists(registro(1));
    }
  };
  Exporta();
  outraEstacao.join();
  gancho.aoAdicionar = nullptr;

  EXPECT_EQ(erroOutra, "");
  EXPECT_TRUE(
      TemLinha("Conflito no banco web (Deadlock found when trying to get lock; try restarting "
               "transaction), tentando de novo (2 de 5)"));
  EXPECT_FALSE(registroNaNovaTentativa);
  EXPECT_EQ(r.interacao.ErrosRelatados(), 0);
  EXPECT_TRUE(porta.mensagens.empty());
  EXPECT_EQ(Lotes(), "1 0 0 0  S | 2 2 3 2 1/3/ S | ");
  EXPECT_EQ(banco.Linhas("select no_lote, no_dav from pedidos order by id"),
            (Linhas{{"2", "102"}, {"2", "141"}}));
  EXPECT_EQ(banco.Valor("select concat(count(*), ' ', min(NO_LOTE)) from pedprod"), "3 2");
  for (const char* dav : {"000102", "000141"}) {
    EXPECT_EQ(Marca(dados.Caminho(), dav), "S") << dav;
    EXPECT_EQ(LoteWeb(dados.Caminho(), dav), "2") << dav;
  }
  EXPECT_EQ(std::count(porta.linhas.begin(), porta.linhas.end(), "Lote Exportado:2"), 1);
  EXPECT_TRUE(TemLinha(ArquivoLog(2).string()));
  EXPECT_FALSE(std::filesystem::exists(registro(1)));
  EXPECT_FALSE(std::filesystem::exists(registro(2)));
}

#if defined(KV_KVDBF)

// Position of DAV `codigo` in SIPVENDA (record number).
std::string RecnoDAV(const std::filesystem::path& pasta, const std::string& codigo) {
  xbase::Ambiente a = teste::AmbienteErp(pasta);
  xbase::Tabela t(a);
  t.DefineNome("SIPVENDA");
  t.Abre();
  if (!t.Localiza("CODIGO_PVE", codigo)) return "0";
  return std::to_string(t.Recno());
}

TEST_F(ExportaPedidos, DAVAbertoNoErpPorOutroProcessoVaiNumProximoLote) {
  SoPendentes(dados.Caminho(), {"000102", "000141"});
  auto erp = std::make_unique<teste::ProcessoFilho>(std::vector<std::string>{
      KV_KVDBF, "--codepage", "850", "lock", (dados.Caminho() / "SIPVENDA.dbf").string(),
      RecnoDAV(dados.Caminho(), "000102"), "120"});
  ASSERT_TRUE(erp->EsperaLinha("LOCKED")) << erp->Erros();
  Exporta();
  Textos erros;
  for (const auto& l : porta.linhas) {
    if (l.find("\rRegistro:") != std::string::npos) erros.push_back(l);
  }
  ASSERT_EQ(erros.size(), 1u);
  EXPECT_TRUE(erros[0].ends_with("\rRegistro:000102")) << erros[0];
  EXPECT_TRUE(porta.mensagens.empty());
  EXPECT_EQ(Lotes(), "1 1 1 1 3/ S | ");
  EXPECT_EQ(Marca(dados.Caminho(), "000102"), "");
  EXPECT_EQ(Marca(dados.Caminho(), "000141"), "S");

  erp.reset();  // the ERP user leaves the DAV
  Exporta();
  EXPECT_EQ(Lotes(), "1 1 1 1 3/ S | 2 1 2 1 1/ S | ");
  EXPECT_EQ(Marca(dados.Caminho(), "000102"), "S");
}

// An ERP user takes a DAV between the commit and its final mark: the batch
// stands, the DAV keeps "2" and the journal names it; the next run gives it
// its mark without sending it again.
TEST_F(ExportaPedidos, MarcaFinalQueNaoGravaEhRelatadaPeloNumero) {
  SoPendentes(dados.Caminho(), {"000102", "000141"});
  std::unique_ptr<teste::ProcessoFilho> erp;
  gancho.aoAdicionar = [&](const std::string& linha) {
    if (!linha.starts_with("No de Mapas:")) return;
    erp = std::make_unique<teste::ProcessoFilho>(std::vector<std::string>{
        KV_KVDBF, "--codepage", "850", "lock", (dados.Caminho() / "SIPVENDA.dbf").string(),
        RecnoDAV(dados.Caminho(), "000141"), "120"});
    ASSERT_TRUE(erp->EsperaLinha("LOCKED")) << erp->Erros();
  };
  Exporta();
  gancho.aoAdicionar = nullptr;
  EXPECT_EQ(Lotes(), "1 2 3 2 1/3/ S | ");
  EXPECT_EQ(Marca(dados.Caminho(), "000102"), "S");
  EXPECT_EQ(Marca(dados.Caminho(), "000141"), "2");
  const auto aviso =
      std::find_if(porta.linhas.begin(), porta.linhas.end(), [](const std::string& l) {
        return l.find("\rRegistro:000141\rDAV enviado no Lote:1 sem a marca S") !=
               std::string::npos;
      });
  EXPECT_NE(aviso, porta.linhas.end());
  EXPECT_TRUE(porta.mensagens.empty());

  erp.reset();
  Exporta();
  EXPECT_EQ(Lotes(), "1 2 3 2 1/3/ S | ");
  EXPECT_EQ(Marca(dados.Caminho(), "000141"), "S");
  EXPECT_TRUE(TemLinha("Registro:000141 já enviado no Lote:1, marcado S sem enviar de novo"));
  EXPECT_TRUE(TemLinha("Sem pedidos para exportar"));
}

#endif

}  // namespace
}  // namespace kv
