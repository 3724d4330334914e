// The pending-batch grid's model: read-only rows handed over by the lookup
// (kv::DadosGrade), with the columns and captions of ColunasGradeLotes().
#pragma once

#include <QAbstractTableModel>

#include "station/controles.h"

namespace kv {

class ModeloGrade final : public QAbstractTableModel {
 public:
  using QAbstractTableModel::QAbstractTableModel;

  void Define(DadosGrade dados);
  void Limpa() { Define({}); }

  int rowCount(const QModelIndex& pai = {}) const override;
  int columnCount(const QModelIndex& pai = {}) const override;
  QVariant data(const QModelIndex& indice, int papel) const override;
  QVariant headerData(int secao, Qt::Orientation orientacao, int papel) const override;
  Qt::ItemFlags flags(const QModelIndex& indice) const override;

 private:
  DadosGrade dados_;
};

}  // namespace kv
