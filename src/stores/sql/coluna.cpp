#include "stores/sql/coluna.h"

#include "shell/core/erro.h"
#include "shell/core/texto.h"

namespace kv::sql {
namespace {

bool TextoVazio(const Valor& v) {
  return v.TipoValor() == Valor::Tipo::Texto && SemBrancos(v.ComoTexto(Regiao{})).empty();
}

const Regiao& RegiaoCanonica() {
  static const Regiao r{'.', "yyyy-mm-dd", "hh:mm:ss"};
  return r;
}

}  // namespace

Valor ParaColuna(const Valor& v, const ColunaSql& coluna, const Regiao& r) {
  if (v.Nulo()) return {};
  if (coluna.tipo != TipoColuna::Texto && coluna.tipo != TipoColuna::Binario && TextoVazio(v)) {
    return {};
  }
  try {
    switch (coluna.tipo) {
      case TipoColuna::Inteiro: return Valor::Inteiro(v.ComoInteiro(r));
      case TipoColuna::Decimal: return Valor::Decimal(v.ComoReal(r));
      // An empty date (a blank DBF date) is NULL, never 0000-00-00.
      case TipoColuna::Data: {
        const Data d = v.ComoData(r);
        return d.Vazia() ? Valor() : Valor::DeData(d);
      }
      case TipoColuna::DataHora: {
        const DataHora dh = v.ComoDataHora(r);
        return dh.data.Vazia() ? Valor() : Valor::DeDataHora(dh);
      }
      case TipoColuna::Logico: return Valor::Logico(v.ComoLogico());
      case TipoColuna::Hora:
      case TipoColuna::Texto:
      case TipoColuna::Binario: return Valor::Texto(v.ComoTexto(r));
    }
  } catch (const Erro& e) {
    throw Erro(TipoErro::Conversao, std::string(e.what()) + " (coluna " + coluna.nome + ")");
  }
  return {};
}

bool MesmoNome(std::string_view a, std::string_view b) { return MesmoNomeAscii(a, b); }

std::string TextoCanonico(const Valor& v) {
  if (v.TipoValor() == Valor::Tipo::DataHora) {
    const auto& r = RegiaoCanonica();
    const DataHora dh = v.ComoDataHora(r);
    return r.DataParaTexto(dh.data) + " " + r.HoraParaTexto(dh.ms);
  }
  if (v.TipoValor() == Valor::Tipo::Logico) return v.ComoLogico() ? "1" : "0";
  return v.ComoTexto(RegiaoCanonica());
}

}  // namespace kv::sql
