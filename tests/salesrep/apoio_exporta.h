// Support for the tests of the DAV export: a sales-rep station over a copy
// of the ERP fixture tables and a fresh web database, with the long-lived
// objects of the program, a recording port and a fixed clock.
#pragma once

#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "apoio/bancos_teste.h"
#include "apoio/erp_fixture.h"
#include "apoio/pasta_temporaria.h"
#include "core/portas.h"
#include "station/recursos.h"

namespace kv::teste {

// Leaves pending (ST_SINC empty) only the DAVs listed, every other one "S",
// and applies the field changes given per DAV.
void SoPendentes(const std::filesystem::path& pasta, const std::vector<std::string>& pendentes,
                 const std::map<std::string, std::map<std::string, std::string>>& alteracoes = {});

// ST_SINC and LOTE_WEB of one DAV, as text.
std::string Marca(const std::filesystem::path& pasta, const std::string& codigo);
std::string LoteWeb(const std::filesystem::path& pasta, const std::string& codigo);

// The lines of a log file (CR LF), converted from code page 850.
std::vector<std::string> LinhasDoArquivo(const std::filesystem::path& arquivo);

// The recording port, with a hook run after each journal line: a test acts
// there at a chosen moment of the run (an ERP user takes a DAV, the server
// drops the connection).
class PortaComGancho final : public Porta {
 public:
  explicit PortaComGancho(PortaGravadora& gravadora) : g_(gravadora) {}
  void LinhaAdicionada(const std::string& linha) override {
    g_.LinhaAdicionada(linha);
    if (aoAdicionar) aoAdicionar(linha);
  }
  void DiarioLimpo() override { g_.DiarioLimpo(); }
  void DiarioVisivel(bool v) override { g_.DiarioVisivel(v); }
  void Mensagem(const std::string& texto) override { g_.Mensagem(texto); }
  void BarraMudou(const EstadoBarra& b) override { g_.BarraMudou(b); }
  void ProcessaEventos() override { g_.ProcessaEventos(); }
  bool TemPessoa() const override { return g_.TemPessoa(); }

  std::function<void(const std::string&)> aoAdicionar;

 private:
  PortaGravadora& g_;
};

class EstacaoExporta {
 public:
  EstacaoExporta();

  // The run, with the Internet up.
  void Exporta();

  PastaTemporaria dados;
  BancoWebTeste banco;
  PortaGravadora porta;
  PortaComGancho gancho{porta};
  RelogioFixo relogio{DataHora{Data{2013, 7, 3}, (16 * 3600 + 42 * 60 + 7) * 1000}};
  Recursos r;
  ControlesMemoria controles;
  Contexto c{r, controles};
};

}  // namespace kv::teste
