// The head office's runs through the real program: kvsinc --executa.
#if defined(KV_KVSINC) && !defined(_WIN32)

#include <gtest/gtest.h>

#include "apoio/processo_filho.h"
#include "estacao_empresa.h"

namespace kv {
namespace {

struct Resultado {
  int status = -1;
  std::string saida, erros;
};

// kvsinc --executa `rotina` [opcoes] DIR ADMIN <password> on the station.
Resultado Executa(teste::EstacaoEmpresa& est, const std::string& rotina,
                  const std::vector<std::string>& opcoes = {}) {
  std::vector<std::string> args = {KV_KVSINC, "--executa", rotina, "--ini", est.ini.string()};
  args.insert(args.end(), opcoes.begin(), opcoes.end());
  args.insert(args.end(), {est.dados.Texto(), "ADMIN", teste::kSenhaTeste});
  teste::ProcessoFilho p(args);
  const int status = p.Termina();
  return {status, p.Saida(), p.Erros()};
}

TEST(ExecutorHeadoffice, ConsultaLotesImprimeOsLotesPendentes) {
  teste::EstacaoEmpresa est;
  est.InsereVendedorWeb(2, "FELIPE");
  est.InsereLote({.cod = 5, .vendedor = 2, .pedidos = 3, .produtos = 7, .mapas = 2, .rotas = "1/3/"});
  est.InsereLote({.cod = 6, .vendedor = 2, .importado = "S"});
  const Resultado r = Executa(est, "consulta-lotes");
  EXPECT_NE(r.saida.find("Cod.Lote\tCod. Vendedor\tNome Vendedor\tData\tNo Pedidos\tNo Prod. Ped\t"
                         "No Mapa\tNo Rotas\tExportado\n"
                         "5\t2\tFELIPE\t04/03/2013 10:20:30\t3\t7\t2\t1/3/\tS\n"),
            std::string::npos)
      << r.saida << r.erros;
  EXPECT_EQ(r.saida.find("\n6\t"), std::string::npos) << r.saida;
  EXPECT_EQ(r.saida.find("Não ha Lotes para importar"), std::string::npos) << r.saida;
}

TEST(ExecutorHeadoffice, ConsultaLotesSemPendentes) {
  teste::EstacaoEmpresa est;
  const Resultado r = Executa(est, "consulta-lotes");
  EXPECT_NE(r.saida.find("Não ha Lotes para importar\n"), std::string::npos) << r.saida << r.erros;
}

}  // namespace
}  // namespace kv

#endif
