/*
 * Collects the folder's .dbf files in sorted order and opens each once with repair on, so the
 * engine's journaled repairs land in the result. Then it reopens each with deleted records visible
 * and repair off, and records every check line not starting with "OK ". A .kvi file still present
 * at the end is also a failure.
 */
#include "confere_tabelas.h"

#include <algorithm>

#include "stores/xbase/tabela.h"
#include "stores/xbase/verificacao.h"

namespace kv::crash {
namespace {

std::string Extensao(const std::filesystem::path& p) {
  std::string e = p.extension().string();
  // Lower-cased, so "CLIENTES.DBF" and "clientes.dbf" both count as tables.
  std::transform(e.begin(), e.end(), e.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return e;
}

}  // namespace

Conferencia ConfereTabelas(const std::filesystem::path& pasta) {
  Conferencia r;
  std::vector<std::filesystem::path> tabelas;
  for (const auto& e : std::filesystem::directory_iterator(pasta)) {
    if (Extensao(e.path()) == ".dbf") tabelas.push_back(e.path());
  }
  // Sorted so the failure lines come out in the same order on every run.
  std::sort(tabelas.begin(), tabelas.end());

  xbase::Ambiente amb;
  amb.diretorio = pasta;
  amb.registraReparo = [&](const std::string& linha) { r.reparos.push_back(linha); };
  for (const auto& t : tabelas) {
    try {
      xbase::Tabela tabela(amb);
      tabela.DefineNome(t.filename().string());
      tabela.Abre();
    } catch (const std::exception& e) {
      r.falhas.push_back("abrir " + t.filename().string() + ": " + e.what());
    }
  }

  // The copy keeps the folder and the repair journal callback. It reads the state the first pass
  // left, and must not repair it again.
  xbase::Ambiente verifica = amb;
  verifica.ocultaApagados = false;
  verifica.reparaAoAbrir = false;
  for (const auto& t : tabelas) {
    try {
      xbase::Tabela tabela(verifica);
      tabela.DefineNome(t.filename().string());
      tabela.Abre();
      for (const auto& l : xbase::VerificaTabela(tabela).linhas) {
        if (l.rfind("OK ", 0) != 0) r.falhas.push_back(l);
      }
    } catch (const std::exception& e) {
      r.falhas.push_back("FAIL " + t.filename().string() + ": " + e.what());
    }
  }
  for (const auto& e : std::filesystem::directory_iterator(pasta)) {
    if (Extensao(e.path()) == ".kvi") r.falhas.push_back("intent file left after the repair: " + e.path().filename().string());
  }
  return r;
}

}  // namespace kv::crash
