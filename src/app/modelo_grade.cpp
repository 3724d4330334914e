/*
 * A flat, read-only table model. Define swaps in a whole DadosGrade inside a model reset, the row
 * count comes from its lines, and the column count and captions come from ColunasGradeLotes().
 * Views therefore always see that one fixed column set.
 */
#include "app/modelo_grade.h"

namespace kv {

void ModeloGrade::Define(DadosGrade dados) {
  beginResetModel();
  dados_ = std::move(dados);
  endResetModel();
}

int ModeloGrade::rowCount(const QModelIndex& pai) const {
  // A valid parent is a cell, and table cells have no children, so the answer is 0.
  return pai.isValid() ? 0 : static_cast<int>(dados_.linhas.size());
}

int ModeloGrade::columnCount(const QModelIndex& pai) const {
  return pai.isValid() ? 0 : static_cast<int>(ColunasGradeLotes().size());
}

QVariant ModeloGrade::data(const QModelIndex& indice, int papel) const {
  if (!indice.isValid()) return {};
  const auto coluna = static_cast<size_t>(indice.column());
  if (papel == Qt::TextAlignmentRole) {
    // Numeric columns are right-aligned; a column index past the list's end falls back to left
    // alignment.
    const bool numerica =
        coluna < ColunasGradeLotes().size() && ColunasGradeLotes()[coluna].numerica;
    return QVariant::fromValue(Qt::AlignVCenter | (numerica ? Qt::AlignRight : Qt::AlignLeft));
  }
  if (papel != Qt::DisplayRole) return {};
  const auto& linha = dados_.linhas.at(static_cast<size_t>(indice.row()));
  // A row shorter than the column list shows empty cells instead of reading past its end.
  return coluna < linha.size() ? QString::fromStdString(linha[coluna]) : QString();
}

QVariant ModeloGrade::headerData(int secao, Qt::Orientation orientacao, int papel) const {
  if (orientacao != Qt::Horizontal || papel != Qt::DisplayRole) return {};
  const auto& colunas = ColunasGradeLotes();
  if (secao < 0 || static_cast<size_t>(secao) >= colunas.size()) return {};
  return QString::fromUtf8(colunas[static_cast<size_t>(secao)].legenda);
}

Qt::ItemFlags ModeloGrade::flags(const QModelIndex& indice) const {
  if (!indice.isValid()) return Qt::NoItemFlags;
  return Qt::ItemIsEnabled | Qt::ItemIsSelectable;  // never editable
}

}  // namespace kv
