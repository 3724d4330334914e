// A station for the reference-data runs: a copy of the ERP fixture tables,
// a fresh web database with the installation schema and the tables the
// program provisions, the long-lived objects with a recording port, and the
// window's controls in memory.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "apoio/bancos_teste.h"
#include "apoio/erp_fixture.h"
#include "apoio/pasta_temporaria.h"
#include "core/portas.h"
#include "station/recursos.h"
#include "stores/web/esquema_web.h"

namespace kv::teste {

inline Configuracao ConfiguracaoEstacao(const BancoWebTeste& web) {
  Configuracao c;
  c.codePage = CodePage::Cp850;
  c.webSoquete = web.Configuracao().soquete;
  return c;
}

struct EstacaoReferencia {
  explicit EstacaoReferencia(Modo modo, BancoWebTeste* compartilhado = nullptr)
      : banco(compartilhado ? *compartilhado : proprio.emplace()),
        r(porta, relogio, ConfiguracaoEstacao(banco)),
        c{r, controles} {
    dados.CopiaFixture("erp-small");
    r.estado.modo = modo;
    r.estado.sDiretorio = dados.Texto();
    r.estado.TIPONF = "SINF001";
    r.estado.TIPOFAT = "SIFAT001";
    r.ambiente.diretorio = dados.Caminho();
    r.vendedorExclusivo = modo == Modo::Vendedor;
    controles.DefineCaminhoDados(modo, dados.Texto());
    r.ConfiguraUC(banco.Nome());
    if (!compartilhado) web::CriaTabelasWeb(r.UC, r.interacao);
    r.UC.Desconecta();
    porta.linhas.clear();
  }

  // A table of the ERP folder, every live record as `campos` texts.
  std::vector<std::vector<std::string>> Registros(const std::string& tabela,
                                                  const std::vector<std::string>& campos) {
    xbase::Ambiente a = AmbienteErp(dados.Caminho());
    xbase::Tabela t(a);
    t.DefineNome(tabela);
    t.Abre();
    std::vector<std::vector<std::string>> linhas;
    for (t.Primeiro(); !t.Fim(); t.Proximo()) {
      std::vector<std::string> l;
      for (const auto& campo : campos) l.push_back(t.TextoBruto(campo));
      linhas.push_back(std::move(l));
    }
    return linhas;
  }

  // Changes the ERP table `tabela` with `f` on an open table object.
  void AlteraErp(const std::string& tabela, const std::function<void(xbase::Tabela&)>& f) {
    xbase::Ambiente a = AmbienteErp(dados.Caminho());
    xbase::Tabela t(a);
    t.DefineNome(tabela);
    t.AbreExclusivo();
    f(t);
    t.Fecha();
  }

  bool TemLinha(const std::string& linha) const {
    return std::find(porta.linhas.begin(), porta.linhas.end(), linha) != porta.linhas.end();
  }
  std::string Sinal() {
    return banco.Valor("select EXPORTANDO from STATUS where CODIGO='1'").value_or("?");
  }

  std::optional<BancoWebTeste> proprio;
  BancoWebTeste& banco;
  PastaTemporaria dados;
  PortaGravadora porta;
  RelogioFixo relogio{DataHora{Data{2026, 12, 13}, (10 * 3600 + 5 * 60) * 1000}};
  ControlesMemoria controles;
  Recursos r;
  Contexto c;
};

}  // namespace kv::teste
