/*
 * Presents a TTable to Qt item views by answering each query straight from the table, with no row
 * cache of its own. The constructor registers an observer that resets the whole model on every
 * table notification, and the destructor takes it off again. Each query tests Table() before it
 * touches m_table, so a model whose table is gone reports no rows or columns instead of following
 * a dead pointer.
 */
#include "TTableModel.h"

#include <QLocale>

namespace vantelo {

TTableModel::TTableModel(TTable* table, QObject* parent) : QAbstractTableModel(parent), m_table(table), m_alive(table->AliveToken())
{
    m_observer = m_table->AddObserver([this] {
        beginResetModel();
        endResetModel();
    });
}

TTableModel::~TTableModel()
{
    if (TTable* t = Table())
        t->RemoveObserver(m_observer);
}

void TTableModel::SetTextColor(const QColor& color)
{
    m_textColor = color;
    // With no rows there is no bottom right cell to name: index(-1, ...) would be invalid, so no
    // signal is sent.
    if (rowCount() > 0)
        emit dataChanged(index(0, 0), index(rowCount() - 1, columnCount() - 1), {Qt::ForegroundRole});
}

int TTableModel::rowCount(const QModelIndex& parent) const
{
    return parent.isValid() || !Table() || !m_table->Active() ? 0 : m_table->RecordCount();
}

int TTableModel::columnCount(const QModelIndex& parent) const
{
    return parent.isValid() || !Table() ? 0 : int(m_table->Fields().size());
}

QVariant TTableModel::data(const QModelIndex& index, int role) const
{
    if (!index.isValid() || !Table())
        return {};
    if (role == Qt::ForegroundRole)
        return m_textColor.isValid() ? QVariant(m_textColor) : QVariant();
    if (role != Qt::DisplayRole && role != Qt::ToolTipRole)
        return {};
    const QVariant v = m_table->ValueAt(index.row(), index.column());
    switch (m_table->Fields()[index.column()].Type) {
    case TFieldType::DateTime:
        return v.isNull() ? QVariant() : QVariant(QLocale::system().toString(v.toDateTime(), QLocale::ShortFormat));
    // A null Boolean stays blank, so it can be told from a stored False.
    case TFieldType::Boolean: return v.isNull() ? QVariant() : QVariant(v.toBool() ? "True" : "False");
    case TFieldType::Picture: return {};
    default: return v;
    }
}

QVariant TTableModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    if (role != Qt::DisplayRole || !Table())
        return {};
    if (orientation == Qt::Horizontal && section >= 0 && section < m_table->Fields().size())
        return m_table->Fields()[section].Name;
    // Row numbers count from 1: section 0 is shown as 1.
    if (orientation == Qt::Vertical)
        return section + 1;
    return {};
}

}  // namespace vantelo
