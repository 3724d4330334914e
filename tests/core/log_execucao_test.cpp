/*
 * Tests the run-log helpers against a fixed clock and a recording port: calculatempo's
 * elapsed-time text, the dated log file name, and the journal written in a single-byte code page
 * with CR LF endings. It also tests error reporting to the journal, the message and the program
 * state, and how the console port writes journal lines and messages. Interacao takes its lines
 * through a port and a clock, so each test builds a PortaGravadora or PortaConsole with a
 * RelogioFixo and inspects what reached the port.
 */
#include "core/log_execucao.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <sstream>
#include <thread>

#include "apoio/pasta_temporaria.h"
#include "core/erro.h"
#include "core/portas.h"
#include "core/quadro_rotina.h"

namespace kv {
namespace {

// Time of day is stored as milliseconds since midnight, and seconds default to zero; 14:32 is
// (14*3600 + 32*60) * 1000 = 52320000.
DataHora Momento(int ano, int mes, int dia, int h, int m, int s = 0) {
  return {{ano, mes, dia}, (h * 3600LL + m * 60 + s) * 1000};
}

TEST(calculatempo, LimitesDeMinutoEHora) {
  const DataHora inicio = Momento(2013, 5, 5, 0, 0);
  struct Caso {
    long long segundos;
    const char* texto;
  };
  // The shown seconds are always one more than the whole elapsed seconds: 59 s reads 00:00:60,
  // 3600 s reads 01:00:01, and hours are not capped at two digits.
  const Caso casos[] = {{0, "00:00:01"},    {59, "00:00:60"},   {60, "00:01:01"},
                        {3599, "00:59:60"}, {3600, "01:00:01"}, {100 * 3600, "100:00:01"}};
  for (const auto& c : casos) {
    DataHora fim = inicio;
    // Whole days move onto the date, so ms stays within one day; for 100 hours that is 4 days plus
    // 14400 s in milliseconds.
    fim.data = fim.data.MaisDias(static_cast<int>(c.segundos / 86400));
    fim.ms += (c.segundos % 86400) * 1000 + 999;  // the fraction is dropped
    SCOPED_TRACE(c.segundos);
    EXPECT_EQ(calculatempo(fim, inicio), c.texto);
    EXPECT_EQ(calculatempo(inicio, fim), c.texto);  // order does not matter
  }
}

// The whole seconds of the time between the moments, not between their
// whole seconds: 10.9 s to 11.1 s is 0.2 s, shown as 00:00:01.
TEST(calculatempo, FracoesDosDoisMomentos) {
  struct Caso {
    long long inicioMs, fimMs;
    const char* texto;
  };
  // 10900 to 12800 ms is 1.9 s, one whole second, shown as 00:00:02; 500 to 60499 ms is 59.999 s,
  // 59 whole seconds, shown as 00:00:60.
  const Caso casos[] = {{10900, 11100, "00:00:01"},
                        {10900, 12800, "00:00:02"},
                        {59999, 60000, "00:00:01"},
                        {500, 60499, "00:00:60"}};
  for (const auto& c : casos) {
    SCOPED_TRACE(std::to_string(c.inicioMs) + " " + std::to_string(c.fimMs));
    const DataHora inicio{{2013, 5, 5}, c.inicioMs}, fim{{2013, 5, 5}, c.fimMs};
    EXPECT_EQ(calculatempo(fim, inicio), c.texto);
    EXPECT_EQ(calculatempo(inicio, fim), c.texto);
  }
  // Across midnight.
  EXPECT_EQ(calculatempo(DataHora{{2013, 5, 6}, 200}, DataHora{{2013, 5, 5}, 86399900}),
            "00:00:01");
}

TEST(NomeArquivoLog, PosicoesDaDataEHora) {
  Regiao r;
  // The name is the prefix, the batch number padded to eight digits, then characters 7-10 and 4-5
  // of the formatted date, then hour and minute; "31/12/2013" gives "2013" and "12".
  EXPECT_EQ(NomeArquivoLog("/d", "Lote", 123, Momento(2013, 5, 5, 14, 32), r).filename(),
            "Lote_00000123_2013_05_1432.txt");
  EXPECT_EQ(NomeArquivoLog("/d", "Lote", 0, Momento(2013, 12, 31, 9, 5), r).filename(),
            "Lote_00000000_2013_12_0905.txt");
  // Spaces around the folder are trimmed, and a "lote" subfolder is placed under it.
  EXPECT_EQ(NomeArquivoLog(" /d ", "ImpClientes", 0, Momento(2013, 12, 31, 9, 5), r),
            std::filesystem::path("/d/lote/ImpClientes_00000000_2013_12_0905.txt"));
  // Other station formats: the same character positions of what they produce.
  Regiao iso;
  // The date text becomes "2013-12-31", whose characters 7-10 and 4-5 are "2-31" and "3-".
  iso.formatoData = "yyyy-mm-dd";
  EXPECT_EQ(NomeArquivoLog("/d", "Lote", 1, Momento(2013, 12, 31, 9, 5), iso).filename(),
            "Lote_00000001_2-31_3-_0905.txt");
}

TEST(GravaArquivoLog, UltimaLinhaEhOProprioNomeECrLf) {
  teste::PastaTemporaria pasta;
  PortaGravadora porta;
  RelogioFixo relogio(Momento(2013, 12, 31, 9, 5));
  Interacao interacao(porta, relogio);
  EstadoPrograma estado;
  // sDiretorio and loteAtual supply the folder and the eight-digit number in the file name.
  estado.sDiretorio = pasta.Texto();
  estado.loteAtual = 15;
  interacao.Adiciona("Exportando dados WEB");
  interacao.Adiciona("Observação");
  const auto nome = GravaArquivoLog(interacao, estado, "Lote", Regiao{});
  EXPECT_EQ(nome.filename(), "Lote_00000015_2013_12_0905.txt");
  std::ifstream in(nome, std::ios::binary);
  const std::string conteudo((std::istreambuf_iterator<char>(in)), {});
  // Accented text is stored as single bytes and each line ends in CR LF. The file's own path is
  // added as a journal line before the write, so it is both the file's last line and the port's
  // last line.
  EXPECT_EQ(conteudo, "Exportando dados WEB\r\nObserva\xE7\xE3o\r\n" + nome.string() + "\r\n");
  EXPECT_EQ(porta.linhas.back(), nome.string());
}

TEST(GravaArquivoLog, PastaQueNaoPodeSerCriadaDaErro) {
  teste::PastaTemporaria pasta;
  PortaGravadora porta;
  RelogioFixo relogio(Momento(2013, 12, 31, 9, 5));
  Interacao interacao(porta, relogio);
  EstadoPrograma estado;
  // Two nested folders, neither of which exists; the test expects GravaArquivoLog to throw Erro
  // for this path.
  estado.sDiretorio = (pasta.Caminho() / "nao-existe" / "nem-esta").string();
  EXPECT_THROW(GravaArquivoLog(interacao, estado, "Erro", Regiao{}), Erro);
}

TEST(RegistraErro, DiarioMensagemEBandeira) {
  PortaGravadora porta;
  RelogioFixo relogio(Momento(2013, 1, 1, 0, 0));
  Interacao interacao(porta, relogio);
  EstadoPrograma estado;
  // One call writes a journal line prefixed "Erro:", sends a message through the port, sets the
  // program's error flag and counts one reported error.
  RegistraErro(interacao, estado, "falhou");
  EXPECT_EQ(porta.linhas, std::vector<std::string>{"Erro:falhou"});
  EXPECT_EQ(porta.mensagens, std::vector<std::string>{"falhou"});
  EXPECT_TRUE(estado.erroExecucao);
  EXPECT_EQ(interacao.ErrosRelatados(), 1);
}

// Batch runs and the others alike: text in the ANSI code page, as people
// open these files, at stations whose ERP tables use 850 too.
TEST(SalvaDiario, TextoNaPaginaAnsi) {
  teste::PastaTemporaria pasta;
  PortaGravadora porta;
  RelogioFixo relogio(Momento(2013, 1, 1, 0, 0));
  Interacao interacao(porta, relogio);
  interacao.Adiciona("Exportação não concluída");
  const auto arquivo = pasta.Caminho() / "Lote.txt";
  // The UTF-8 journal text comes out in the single-byte page, each line with CR LF.
  SalvaDiario(interacao, arquivo);
  std::ifstream in(arquivo, std::ios::binary);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}),
            "Exporta\xE7\xE3o n\xE3o conclu\xED"
            "da\r\n");
}

TEST(RegistraErroAbertura, MensagemPrimeiroDepoisOBloco) {
  PortaGravadora porta;
  RelogioFixo relogio(Momento(2013, 1, 1, 0, 0));
  Interacao interacao(porta, relogio);
  // The first call shows the message as given. The true flag puts a connection notice before it,
  // joined by two carriage returns, and adds that notice between blank lines inside the journal
  // block.
  RegistraErroAbertura(interacao, "sem banco", "/dados/erp");
  RegistraErroAbertura(interacao, "fora do ar", "/dados/erp", true);
  EXPECT_EQ(porta.mensagens,
            (std::vector<std::string>{"sem banco", "Conexão da Internet instavel\r\rfora do ar"}));
  EXPECT_EQ(porta.linhas,
            (std::vector<std::string>{"-------------------- ", " Erro: sem banco",
                                      " Path: /dados/erp", "---------- ", "-------------------- ",
                                      " Erro: fora do ar", " Path: /dados/erp", " ",
                                      " Conexão da Internet instavel", " ", "---------- "}));
}

TEST(PortaConsole, MensagemEmUmaLinha) {
  std::ostringstream saida, erros;
  // Journal lines go to the first stream, and messages go to the second with a "MENSAGEM: "
  // prefix.
  PortaConsole porta(saida, erros);
  porta.LinhaAdicionada("Lote:1");
  // The two carriage returns come out as two spaces, so the message stays on one line.
  porta.Mensagem("KV Sincronismo Vendedor\r\rNão pode");
  EXPECT_EQ(saida.str(), "Lote:1\n");
  EXPECT_EQ(erros.str(), "MENSAGEM: KV Sincronismo Vendedor  Não pode\n");
}

// A stream buffer that counts how often it is told to write out.
class BufferContador : public std::stringbuf {
 public:
  // Atomic because the test reads it while polling, when the port may be flushing without any call
  // from the test.
  std::atomic<int> descargas{0};

 protected:
  // Counts each sync, which is what a flush of the wrapping ostream reaches.
  int sync() override {
    ++descargas;
    return std::stringbuf::sync();
  }
};

// A batch import journals tens of thousands of lines: they leave in blocks,
// not one write each; a line written before a long wait (a lock, the
// network) still reaches whoever watches; a message comes after the lines
// before it.
TEST(PortaConsole, DiarioSaiEmBlocosSemFicarPresoNumaEspera) {
  BufferContador buffer;
  std::ostream saida(&buffer);
  std::ostringstream erros;
  {
    PortaConsole porta(saida, erros);
    for (int i = 0; i < 10000; ++i) porta.LinhaAdicionada("Registro:" + std::to_string(i));
    // 10000 lines with fewer than 100 flushes means lines are written in blocks, not flushed one
    // at a time.
    EXPECT_LT(buffer.descargas.load(), 100);

    const int antes = buffer.descargas.load();
    porta.LinhaAdicionada("Aguardando SICHAVES");
    // Polls up to 100 times at 50 ms, five seconds in all, for a flush that must come with no
    // further writes.
    for (int i = 0; i < 100 && buffer.descargas.load() == antes; ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_GT(buffer.descargas.load(), antes) << "a line before a wait was never written out";

    porta.LinhaAdicionada("Erro:antes da mensagem");
    const int antesDaMensagem = buffer.descargas.load();
    porta.Mensagem("falhou");
    // A message forces out the journal lines written before it.
    EXPECT_GT(buffer.descargas.load(), antesDaMensagem);
  }
  const std::string texto = buffer.str();
  // After the port is destroyed, every line is in the buffer, starting with the first one.
  EXPECT_EQ(texto.substr(0, 11), "Registro:0\n");
  // The last 23 characters are the last journal line; the message went to the error stream, not
  // here.
  EXPECT_EQ(texto.substr(texto.size() - 23), "Erro:antes da mensagem\n");
}

}  // namespace
}  // namespace kv
