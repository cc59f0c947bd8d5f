// A read-only item model over a table's visible records, in the table's order.
// Rows follow the table: any post, delete or refresh resets the model.
#pragma once

#include "TTable.h"

#include <QAbstractTableModel>
#include <QColor>

namespace vantelo {

class TTableModel : public QAbstractTableModel {
    Q_OBJECT
public:
    // `table` must outlive the model.
    explicit TTableModel(TTable* table, QObject* parent = nullptr);
    ~TTableModel() override;

    // Null once the table is gone.
    TTable* Table() const { return m_alive.expired() ? nullptr : m_table; }
    // Text colour of every cell (invalid: the view's own).
    void SetTextColor(const QColor& color);
    QColor TextColor() const { return m_textColor; }

    int rowCount(const QModelIndex& parent = {}) const override;
    int columnCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;

private:
    TTable* m_table;
    std::weak_ptr<int> m_alive;
    int m_observer = 0;
    QColor m_textColor;
};

}  // namespace vantelo
