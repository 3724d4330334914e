#include "station/conexao_internet.h"

#include <gtest/gtest.h>

namespace kv {
namespace {

constexpr const char* kCabecalho =
    "Iface\tDestination\tGateway \tFlags\tRefCnt\tUse\tMetric\tMask\t\tMTU\tWindow\tIRTT\n";

bool Todas(std::string_view) { return true; }

TEST(TemRotaPadrao, Casos) {
  struct Caso {
    const char* rotas;
    bool ativas;
    bool esperado;
  };
  const Caso casos[] = {
      // default route on eth0, up
      {"eth0\t00000000\t0102A8C0\t0003\t0\t0\t0\t00000000\t0\t0\t0\n", true, true},
      // only the local network, no default route
      {"eth0\t0002A8C0\t00000000\t0001\t0\t0\t0\t00FFFFFF\t0\t0\t0\n", true, false},
      // a default route through loopback does not count
      {"lo\t00000000\t00000000\t0001\t0\t0\t0\t00000000\t0\t0\t0\n", true, false},
      // route not flagged up
      {"eth0\t00000000\t0102A8C0\t0002\t0\t0\t0\t00000000\t0\t0\t0\n", true, false},
      // interface down
      {"eth0\t00000000\t0102A8C0\t0003\t0\t0\t0\t00000000\t0\t0\t0\n", false, false},
      // nothing at all
      {"", true, false},
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(c.rotas);
    const std::string texto = std::string(kCabecalho) + c.rotas;
    EXPECT_EQ(TemRotaPadrao(texto, [&](std::string_view) { return c.ativas; }), c.esperado);
  }
}

TEST(TemRotaPadrao, ConsultaAInterfaceDaRota) {
  const std::string texto =
      std::string(kCabecalho) + "wlan0\t00000000\t0102A8C0\t0003\t0\t0\t0\t00000000\t0\t0\t0\n";
  std::string perguntada;
  TemRotaPadrao(texto, [&](std::string_view i) {
    perguntada = i;
    return true;
  });
  EXPECT_EQ(perguntada, "wlan0");
  EXPECT_FALSE(TemRotaPadrao("lixo", &Todas));
}

}  // namespace
}  // namespace kv
