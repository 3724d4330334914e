#include "core/log_execucao.h"

#include <cstdio>
#include <fstream>

#include "core/erro.h"
#include "core/texto.h"

namespace kv {
namespace {

// The Windows ANSI code page of the stations (the ERP's installations are
// Brazilian: 1252), in which people open the log files.
constexpr CodePage kCodePageAnsi = CodePage::Cp1252;

std::int64_t MilissegundosDesdeEpoca(const DataHora& dh) {
  return dh.data.Juliano() * 86400000 + dh.ms;
}

// 1-based character positions, as the name rule counts them.
std::string Trecho(const std::string& s, size_t de, size_t ate) {
  if (de > s.size()) return {};
  return s.substr(de - 1, ate - de + 1);
}

}  // namespace

std::string calculatempo(const DataHora& data1, const DataHora& data2) {
  // The fraction is dropped from the difference: dropping it from each
  // moment first would count one second too many about half the time.
  std::int64_t ms = MilissegundosDesdeEpoca(data1) - MilissegundosDesdeEpoca(data2);
  if (ms < 0) ms = -ms;
  const std::int64_t s = ms / 1000;
  const std::int64_t horas = s / 3600;
  const std::int64_t minutos = s / 60 - horas * 60;
  const std::int64_t segundos = s - (horas * 3600 + minutos * 60) + 1;
  char buf[64];
  std::snprintf(buf, sizeof buf, "%02lld:%02lld:%02lld", static_cast<long long>(horas),
                static_cast<long long>(minutos), static_cast<long long>(segundos));
  return buf;
}

std::filesystem::path CriaPastaLote(const std::string& diretorio) {
  const std::filesystem::path pasta =
      std::filesystem::path(std::string(SemBrancos(diretorio))) / "lote";
  std::error_code ec;
  if (!std::filesystem::is_directory(pasta, ec)) std::filesystem::create_directory(pasta, ec);
  return pasta;
}

std::filesystem::path NomeArquivoLog(const std::string& diretorio, const std::string& prefixo,
                                     std::int32_t lote, const DataHora& agora,
                                     const Regiao& regiao) {
  const std::string data = regiao.DataParaTexto(agora.data);
  const std::string hora = regiao.HoraParaTexto(agora.ms);
  const std::string nome = prefixo + "_" + StrZero(lote, 8, 0) + "_" + Trecho(data, 7, 10) + "_" +
                           Trecho(data, 4, 5) + "_" + Trecho(hora, 1, 2) + Trecho(hora, 4, 5) +
                           ".txt";
  return std::filesystem::path(std::string(SemBrancos(diretorio))) / "lote" / nome;
}

void SalvaDiario(Interacao& interacao, const std::filesystem::path& arquivo) {
  std::ofstream out(arquivo, std::ios::binary | std::ios::trunc);
  for (const auto& linha : interacao.Linhas()) out << DeUtf8(linha, kCodePageAnsi) << "\r\n";
  out.flush();
  if (!out) {
    throw Erro(TipoErro::Io, "Não foi possível gravar o arquivo de log " + arquivo.string());
  }
  interacao.ContaDiarioSalvo();
}

}  // namespace kv
