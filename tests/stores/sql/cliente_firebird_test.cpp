// The Firebird client library's loader. Every shop-floor test loads the
// real library through it; here: which library it takes, and what a station
// without a usable client is told.
#include "stores/sql/cliente_firebird.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <string>

#include "core/erro.h"

namespace kv::sql {
namespace {

const std::string kInstrucao =
    ". Instale o cliente do Firebird 3 (libfbclient.so.2, pacote libfbclient2) para usar o banco "
    "do chão de fábrica.";

// Sets KV_FBCLIENT (nullopt: unset) while it lives.
class AmbienteFbClient {
 public:
  explicit AmbienteFbClient(const std::optional<std::string>& valor) {
    if (const char* v = std::getenv("KV_FBCLIENT")) anterior_ = v;
    if (valor)
      setenv("KV_FBCLIENT", valor->c_str(), 1);
    else
      unsetenv("KV_FBCLIENT");
  }
  ~AmbienteFbClient() {
    if (anterior_)
      setenv("KV_FBCLIENT", anterior_->c_str(), 1);
    else
      unsetenv("KV_FBCLIENT");
  }

 private:
  std::optional<std::string> anterior_;
};

TEST(ClienteFirebird, BibliotecaDoSistemaOuAIndicadaEmKvFbclient) {
  const struct {
    std::optional<std::string> variavel;
    std::string biblioteca;
  } casos[] = {
      {std::nullopt, "libfbclient.so.2"},
      {"", "libfbclient.so.2"},
      {"/opt/firebird/lib/libfbclient.so.3.0.11", "/opt/firebird/lib/libfbclient.so.3.0.11"},
  };
  for (const auto& c : casos) {
    AmbienteFbClient ambiente(c.variavel);
    EXPECT_EQ(BibliotecaClienteFirebird(), c.biblioteca) << c.variavel.value_or("<sem variável>");
  }
}

TEST(ClienteFirebird, CarregaOClienteInstalado) {
  const FuncoesFirebird f = CarregaClienteFirebird("libfbclient.so.2");
  // A call through the table reaches the library: 4 little-endian bytes.
  EXPECT_EQ(f.isc_vax_integer("\x01\x02\x00\x00", 4), 0x0201);
}

std::string MensagemAoCarregar(const std::string& biblioteca) {
  try {
    CarregaClienteFirebird(biblioteca);
  } catch (const Erro& e) {
    EXPECT_EQ(e.Tipo(), TipoErro::Configuracao);
    return e.what();
  }
  return "carregou " + biblioteca;
}

TEST(ClienteFirebird, SemBibliotecaDizQualFaltaEOQueInstalar) {
  const std::string m = MensagemAoCarregar("/nao/existe/libfbclient.so.2");
  const std::string inicio =
      "Não foi possível carregar a biblioteca cliente do Firebird \"/nao/existe/libfbclient.so.2\" "
      "(";
  EXPECT_EQ(m.substr(0, inicio.size()), inicio) << m;
  ASSERT_GT(m.size(), kInstrucao.size()) << m;
  EXPECT_EQ(m.substr(m.size() - kInstrucao.size()), kInstrucao) << m;
  // The system's reason sits between the two.
  EXPECT_NE(m.find("No such file or directory"), std::string::npos) << m;
}

TEST(ClienteFirebird, OutraBibliotecaNaoEOCliente) {
  EXPECT_EQ(
      MensagemAoCarregar("libm.so.6"),
      "A biblioteca \"libm.so.6\" não é o cliente do Firebird 3: falta a função fb_interpret" +
          kInstrucao);
}

}  // namespace
}  // namespace kv::sql
