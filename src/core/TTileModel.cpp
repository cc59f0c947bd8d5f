/*
 * Keeps a list of tiles in memory in step with the records of one table, each tile tied to its
 * record by ID. Subclasses hand rows in through SetRows or AppendCurrent, and views draw them
 * through data. Deletes and moves write the table first and change the list only once that has
 * succeeded. When a table call throws, the list is rebuilt by Reload, so the two do not drift
 * apart.
 */
#include "TTileModel.h"

#include "StoredPicture.h"
#include "TileDelegate.h"
#include "data/TTable.h"

#include <algorithm>
#include <exception>

namespace vantelo {

TTileModel::TTileModel(TTable& table, QString pictureField, QSize tile, QObject* parent)
    : QAbstractListModel(parent), m_table(table), m_pictureField(std::move(pictureField)), m_tile(tile)
{
}

int TTileModel::rowCount(const QModelIndex& parent) const
{
    return parent.isValid() ? 0 : int(m_rows.size());
}

QVariant TTileModel::data(const QModelIndex& index, int role) const
{
    if (!index.isValid() || index.row() < 0 || index.row() >= rowCount())
        return {};
    const Entry& e = m_rows[size_t(index.row())];
    switch (role) {
    case TTileDelegate::CaptionRole:
    case Qt::ToolTipRole:
        return e.Data.Caption;
    case TTileDelegate::BadgeRole:
        return e.Data.Badge;
    case TTileDelegate::DetailRole:
        return e.Data.Detail.isEmpty() ? QVariant() : QVariant(e.Data.Detail);
    case TTileDelegate::PictureRole:
        // Decoded is set even when no picture came out, so a bad one is tried once and not at
        // every repaint.
        if (!e.Decoded) {
            e.Picture = TilePicture(e.Data.Stored, m_tile);
            e.Decoded = true;
        }
        // A picture that does not decode leaves the tile without one.
        return e.Picture.isNull() ? QVariant() : QVariant(e.Picture);
    case IdRole:
        return e.Data.Id;
    case PathRole:
        return e.Data.Path;
    default:
        return {};
    }
}

qint64 TTileModel::IdAt(int row) const
{
    return row >= 0 && row < rowCount() ? m_rows[size_t(row)].Data.Id : -1;
}

QString TTileModel::PathAt(int row) const
{
    return row >= 0 && row < rowCount() ? m_rows[size_t(row)].Data.Path : QString();
}

int TTileModel::RowOfId(qint64 id) const
{
    for (size_t i = 0; i < m_rows.size(); ++i)
        if (m_rows[i].Data.Id == id)
            return int(i);
    return -1;
}

QStringList TTileModel::Paths() const
{
    QStringList out;
    for (const Entry& e : m_rows)
        out << e.Data.Path;
    return out;
}

int TTileModel::DecodedCount() const
{
    return int(std::count_if(m_rows.begin(), m_rows.end(), [](const Entry& e) { return e.Decoded; }));
}

void TTileModel::SetRows(std::vector<Row> rows)
{
    beginResetModel();
    m_rows.clear();
    m_rows.reserve(rows.size());
    for (Row& r : rows)
        m_rows.push_back(Entry{std::move(r), {}, false});
    endResetModel();
}

void TTileModel::AppendCurrent()
{
    // The row is built before the insertion is announced, so an error in MakeRow leaves the model
    // unchanged.
    Row row = MakeRow(m_table);
    const int at = rowCount();
    beginInsertRows({}, at, at);
    m_rows.push_back(Entry{std::move(row), {}, false});
    endInsertRows();
}

bool TTileModel::removeRows(int row, int count, const QModelIndex& parent)
{
    if (parent.isValid() || row < 0 || count <= 0 || row + count > rowCount())
        return false;
    // Last row first: erasing row i leaves the numbers of the rows still to do unchanged. Rows
    // done before a failure stay deleted, although the result is then false.
    for (int i = row + count - 1; i >= row; --i) {
        const qint64 id = m_rows[size_t(i)].Data.Id;
        try {
            if (!m_table.Locate(QStringLiteral("ID"), id))
                throw std::runtime_error("The record is not in the table any more.");
            m_table.Delete();
        } catch (const std::exception& e) {
            // What the table holds is what the tiles show.
            emit Failed(QString::fromUtf8(e.what()));
            Reload();
            return false;
        }
        // Announced only after the record is gone: an exception between begin and end would leave
        // the views in an unfinished removal.
        beginRemoveRows({}, i, i);
        m_rows.erase(m_rows.begin() + i);
        endRemoveRows();
    }
    return true;
}

bool TTileModel::moveRows(const QModelIndex& sourceParent, int sourceRow, int count,
                          const QModelIndex& destinationParent, int destinationChild)
{
    const int n = rowCount();
    // destinationChild counts rows as they stand before the move, and n means after the last. For
    // rows 2 and 3, destinations 2, 3 and 4 change nothing and are refused, as beginMoveRows would
    // refuse them.
    if (sourceParent.isValid() || destinationParent.isValid() || count <= 0 || sourceRow < 0 ||
        sourceRow + count > n || destinationChild < 0 || destinationChild > n ||
        (destinationChild >= sourceRow && destinationChild <= sourceRow + count))
        return false;
    // The rows from `lo` to `hi` change places; their IDs stay in order.
    const int lo = std::min(sourceRow, destinationChild);
    const int hi = std::max(sourceRow + count, destinationChild) - 1;
    // With five rows, moving rows 1 and 2 to destination 5 gives lo 1, hi 4 and order 1 2 3 4,
    // rotated to 3 4 1 2. Moving row 3 up to 1 turns 1 2 3 into 3 1 2.
    std::vector<int> order;  // order[k]: the old row that ends at lo + k
    for (int r = lo; r <= hi; ++r)
        order.push_back(r);
    if (destinationChild < sourceRow)
        std::rotate(order.begin(), order.begin() + (sourceRow - lo), order.begin() + (sourceRow + count - lo));
    else
        std::rotate(order.begin(), order.begin() + count, order.end());
    std::vector<qint64> ids;
    for (int r = lo; r <= hi; ++r)
        ids.push_back(m_rows[size_t(r)].Data.Id);
    const QVector<TFieldDef>& fields = m_table.Fields();
    const int idField = m_table.FieldIndex(QStringLiteral("ID"));
    try {
        // Every record of the range is read before any is written.
        std::vector<QVector<QVariant>> values;
        for (qint64 id : ids) {
            if (!m_table.Locate(QStringLiteral("ID"), id))
                throw std::runtime_error("The record is not in the table any more.");
            QVector<QVariant> v;
            for (int f = 0; f < fields.size(); ++f)
                v << m_table.Value(f);
            values.push_back(std::move(v));
        }
        // The k-th ID of the range receives the contents of old row order[k]; subtracting lo turns
        // that row number into an index in values.
        for (size_t k = 0; k < ids.size(); ++k) {
            const QVector<QVariant>& v = values[size_t(order[k] - lo)];
            if (!m_table.Locate(QStringLiteral("ID"), ids[k]))
                throw std::runtime_error("The record is not in the table any more.");
            m_table.Edit();
            for (int f = 0; f < fields.size(); ++f)
                if (f != idField)
                    m_table.SetValue(f, v[f]);
            m_table.Post();
        }
    } catch (const std::exception& e) {
        // An exception can leave a record half edited; that edit is dropped before Reload reads
        // the table.
        if (m_table.State() != TDataSetState::Browse)
            m_table.Cancel();
        emit Failed(QString::fromUtf8(e.what()));
        Reload();
        return false;
    }
    beginMoveRows({}, sourceRow, sourceRow + count - 1, {}, destinationChild);
    std::vector<Entry> moved;
    for (int r : order)
        moved.push_back(m_rows[size_t(r)]);
    // Each tile takes its decoded picture along but gets the ID that belongs to its new position.
    // An ID kept from before the move may therefore name other contents.
    for (size_t k = 0; k < moved.size(); ++k) {
        moved[k].Data.Id = ids[k];
        m_rows[size_t(lo) + k] = std::move(moved[k]);
    }
    endMoveRows();
    return true;
}

}  // namespace vantelo
