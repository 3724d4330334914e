// Records built away from the table (FormatoRegistro) and appended whole,
// and the empty copy of a table file a refill starts from.
#include <gtest/gtest.h>

#include <fstream>

#include "apoio/pasta_temporaria.h"
#include "core/erro.h"
#include "stores/xbase/formato_registro.h"
#include "stores/xbase/interno/copia_vazia.h"
#include "stores/xbase/tabela.h"
#include "stores/xbase/verificacao.h"

namespace kv::xbase {
namespace {

// Reads the whole file into memory, so a copy can be compared byte by byte with its source.
std::vector<std::uint8_t> Bytes(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

// Runs `f` and returns the type of the `Erro` it throws; other exceptions pass through. If `f`
// returns normally, the test is marked failed and `Uso` is returned only so there is a value to
// compare.
TipoErro TipoDoErro(const std::function<void()>& f) {
  try {
    f();
  } catch (const Erro& e) {
    return e.Tipo();
  }
  ADD_FAILURE() << "nenhum erro";
  return TipoErro::Uso;
}

// Each test gets its own copy of the `erp-small` fixture in a temporary folder, so tables can be
// written and opened exclusively without touching the fixture or other tests.
class RegistroPronto : public ::testing::Test {
 protected:
  RegistroPronto() {
    pasta.CopiaFixture("erp-small");
    amb.diretorio = pasta.Caminho();
    amb.codePage = CodePage::Cp850;
  }
  teste::PastaTemporaria pasta;
  Ambiente amb;
};

// The same values written field by field through the table and written by `FormatoRegistro` must
// give identical record bytes. The decimal and the comma text check that conversions match on both
// paths.
TEST_F(RegistroPronto, RegistroMontadoForaIgualAoGravadoCampoACampo) {
  struct Campo {
    const char* nome;
    Valor valor;
  };
  const Campo campos[] = {{"CONTROLE", Valor::Texto("000123")},
                          {"CODCAD_TP", Valor::Texto("00012")},
                          {"CODITEM", Valor::Texto("  501")},
                          {"VENDANORM", Valor::Decimal(19.9)},
                          {"DESCONTO", Valor::Texto("2,5")}};  // text read in the station's formats
  Tabela t(amb);
  t.DefineNome("SIESTTP");
  t.AbreExclusivo();
  const std::uint32_t antes = t.ContaRegistros();
  t.Insere();
  for (const auto& c : campos) t.DefineValor(c.nome, c.valor);
  t.Grava();
  // The raw bytes of the record just saved are copied out, since `RegistroBruto` views the table's
  // current record, which changes on the next insert.
  const std::vector<std::uint8_t> campoACampo(t.RegistroBruto().begin(), t.RegistroBruto().end());

  const FormatoRegistro formato = t.Formato();
  ASSERT_EQ(formato.TamanhoRegistro(), campoACampo.size());
  std::vector<std::uint8_t> registros;
  // `r` points into `registros`, so the vector must not grow while `Define` writes through it.
  // After this call it holds exactly one record, which is why it can equal `campoACampo`.
  std::uint8_t* r = formato.NovoRegistro(registros);
  for (const auto& c : campos) formato.Define(r, formato.Campo(c.nome), c.valor, 1);
  EXPECT_EQ(registros, campoACampo);
  // One record came from `Insere` and one from `InsereRegistro`, hence `antes + 2`; `Localiza`
  // then finds the key through the index.
  t.InsereRegistro(registros);
  EXPECT_EQ(t.ContaRegistros(), antes + 2);
  EXPECT_TRUE(t.Localiza("CONTROLE", "000123"));  // through the index, kept current
  t.Fecha();
  // With deleted records hidden, the check would see fewer records than the file's header count.
  Ambiente todos = amb;  // the check counts deleted records too
  todos.ocultaApagados = false;
  Tabela conferida(todos);
  conferida.DefineNome("SIESTTP");
  conferida.Abre();
  const auto verificacao = VerificaTabela(conferida);
  std::string texto;
  for (const auto& l : verificacao.linhas) texto += l + "\n";
  EXPECT_TRUE(verificacao.ok) << texto;
}

TEST_F(RegistroPronto, ErrosDoFormatoEDoRegistro) {
  Tabela t(amb);
  t.DefineNome("SIESTTP");
  t.AbreExclusivo();
  const std::uint32_t antes = t.ContaRegistros();
  const FormatoRegistro formato = t.Formato();
  EXPECT_EQ(TipoDoErro([&] { formato.Campo("NAOEXISTE"); }), TipoErro::NaoEncontrado);
  std::vector<std::uint8_t> registros;
  std::uint8_t* r = formato.NovoRegistro(registros);
  EXPECT_EQ(
      TipoDoErro([&] { formato.Define(r, formato.Campo("VENDANORM"), Valor::Texto("abc"), 7); }),
      TipoErro::Conversao);
  // A buffer that is not a whole number of records is a usage error; the table must leave no edit
  // open and add nothing.
  registros.push_back(' ');  // one byte too many
  EXPECT_EQ(TipoDoErro([&] { t.InsereRegistro(registros); }), TipoErro::Uso);
  EXPECT_FALSE(t.EmEdicao());
  EXPECT_EQ(t.ContaRegistros(), antes);
  t.Fecha();
  Tabela fechada(amb);
  fechada.DefineNome("SIESTTP");
  // The format comes from an open table's layout, so asking a table that was never opened is a
  // usage error.
  EXPECT_EQ(TipoDoErro([&] { fechada.Formato(); }), TipoErro::Uso);
}

TEST_F(RegistroPronto, CopiaSemRegistrosGuardaOCabecalho) {
  const auto origem = pasta.Caminho() / "SIESTTP.dbf";
  const std::vector<std::uint8_t> original = Bytes(origem);
  teste::PastaTemporaria destino;
  CopiaDbfSemRegistros(origem, destino.Caminho() / "SIESTTP.dbf");
  EXPECT_EQ(Bytes(origem), original);  // untouched

  Ambiente outro = amb;
  outro.diretorio = destino.Caminho();
  Tabela copia(outro);
  copia.DefineNome("SIESTTP");
  copia.DefineIndices({});
  copia.Abre();
  EXPECT_EQ(copia.ContaRegistros(), 0u);
  Tabela tabela(amb);
  tabela.DefineNome("SIESTTP");
  tabela.Abre();
  ASSERT_EQ(copia.Estrutura().campos.size(), tabela.Estrutura().campos.size());
  const std::vector<std::uint8_t> bytes = Bytes(destino.Caminho() / "SIESTTP.dbf");
  const std::size_t cabecalho = copia.Informacoes().tamanhoCabecalho;
  // The copy holds the header and the end-of-file byte `0x1A`, and no record bytes.
  ASSERT_EQ(bytes.size(), cabecalho + 1);
  EXPECT_EQ(bytes.back(), 0x1A);
  // Only the record count differs from the original header.
  for (std::size_t k = 0; k < cabecalho; ++k) {
    // Bytes 4 to 7 are the 32-bit record count, now zero; every other header byte is kept.
    if (k < 4 || k >= 8) {
      EXPECT_EQ(bytes[k], original[k]) << k;
    }
  }

  // A file cut inside its descriptors is refused; a missing one too.
  const auto cortado = destino.Caminho() / "CORTADO.dbf";
  // Forty bytes are the 32-byte header plus 8 bytes of the first field descriptor, so the file
  // ends inside a descriptor.
  std::ofstream(cortado, std::ios::binary)
      .write(reinterpret_cast<const char*>(original.data()), 40);
  EXPECT_EQ(TipoDoErro([&] { CopiaDbfSemRegistros(cortado, destino.Caminho() / "X.dbf"); }),
            TipoErro::Corrupcao);
  EXPECT_EQ(TipoDoErro([&] {
              CopiaDbfSemRegistros(destino.Caminho() / "NADA.dbf", destino.Caminho() / "Y.dbf");
            }),
            TipoErro::NaoEncontrado);
}

}  // namespace
}  // namespace kv::xbase
