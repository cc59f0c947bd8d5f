// A list model of tiles over a table: one row per record in the order the
// owner reads them, with the roles TTileDelegate draws. The stored picture of
// a row is decoded at tile size the first time a view asks for it. Deleting
// and moving rows changes the table at once; a table error is reported
// through Failed and the rows are read again from the table.
//
// UI thread only.
#pragma once

#include <QAbstractListModel>
#include <QByteArray>
#include <QImage>
#include <QSize>
#include <vector>

namespace vantelo {

class TTable;

class TTileModel : public QAbstractListModel {
    Q_OBJECT
public:
    // Roles besides the delegate's: the record's ID and the file's path.
    enum { IdRole = Qt::UserRole + 20, PathRole };

    struct Row {
        qint64 Id = -1;
        QString Path;
        QString Caption;
        QString Badge;
        QString Detail;
        QByteArray Stored;
    };

    TTileModel(TTable& table, QString pictureField, QSize tile, QObject* parent = nullptr);

    int rowCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    // Deletes the rows' records.
    bool removeRows(int row, int count, const QModelIndex& parent = {}) override;
    // Moves the rows' records: the records keep their IDs in order and their
    // contents move, so the new order is the table's own.
    bool moveRows(const QModelIndex& sourceParent, int sourceRow, int count, const QModelIndex& destinationParent,
                  int destinationChild) override;

    QSize TileSize() const { return m_tile; }
    qint64 IdAt(int row) const;
    QString PathAt(int row) const;
    // -1 when no row holds it.
    int RowOfId(qint64 id) const;
    QStringList Paths() const;
    // Rows whose picture was decoded so far (the ones a view has shown).
    int DecodedCount() const;

signals:
    void Failed(const QString& message);

protected:
    TTable& Table() { return m_table; }
    // The row for the table's current record.
    virtual Row MakeRow(const TTable& table) const = 0;
    // Replaces every row.
    void SetRows(std::vector<Row> rows);
    // Adds a row for the table's current record at the end.
    void AppendCurrent();
    // Reads the rows again from the table.
    virtual void Reload() = 0;
    QString PictureField() const { return m_pictureField; }

private:
    struct Entry {
        Row Data;
        mutable QImage Picture;
        mutable bool Decoded = false;
    };

    TTable& m_table;
    QString m_pictureField;
    QSize m_tile;
    std::vector<Entry> m_rows;
};

}  // namespace vantelo
