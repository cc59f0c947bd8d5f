/*
 * Turns table records into tile rows and carries adds and removes back to the table. Reload()
 * replaces all rows at once, while Add() writes the record, then its picture, and then appends
 * just that one row. Remove() finds the record's ID by path and removes the row with that ID.
 * Table errors caught on the way are emitted as Failed.
 */
#include "FavoritesModel.h"

#include "core/StoredPicture.h"
#include "data/TDataStores.h"
#include "data/TTable.h"

namespace vantelo {

namespace {

const QString kPath = QStringLiteral("Path");
const QString kShot = QStringLiteral("MoveShot");

}  // namespace

FavoritesModel::FavoritesModel(TDataStores& stores, QChar delimiter, QSize tile, QObject* parent)
    : TTileModel(stores.ClientDataSet1(), kShot, tile, parent), stores_(stores), delimiter_(delimiter)
{
}

TTileModel::Row FavoritesModel::MakeRow(const TTable& t) const
{
    Row row;
    row.Id = t.CurrentId();
    row.Path = t.AsString(kPath);
    // With '/' as delimiter, "/m/My.Clip.MP4" gives the name "My.Clip.MP4", the caption "My.Clip"
    // and the badge "mp4". A path without the delimiter is taken whole.
    const int at = row.Path.lastIndexOf(delimiter_);
    const QString name = (at < 0 ? row.Path : row.Path.mid(at + 1)).trimmed();
    const int dot = name.lastIndexOf(QLatin1Char('.'));
    // A dot in first place does not cut the caption: ".avi" keeps the caption ".avi" and gets the
    // badge "avi". A name without a dot has an empty badge.
    row.Caption = dot > 0 ? name.left(dot) : name;
    row.Badge = dot >= 0 ? name.mid(dot + 1).toLower().trimmed() : QString();
    row.Stored = t.Value(kShot).toByteArray();
    return row;
}

void FavoritesModel::Reload()
{
    std::vector<Row> rows;
    TTable& t = Table();
    try {
        if (t.Active()) {
            // The path index is cleared for the walk, so the rows do not come sorted by path, and
            // is set again afterwards.
            t.SetIndexFieldNames(QString());
            for (t.First(); !t.Eof(); t.Next())
                // The empty record a new table starts with is no favorite.
                if (!t.AsString(kPath).trimmed().isEmpty())
                    rows.push_back(MakeRow(t));
            t.SetIndexFieldNames(kPath);
        }
    } catch (const ETableError& e) {
        emit Failed(QString::fromUtf8(e.what()));
    }
    // Also reached after an error, with the rows read so far; a closed table empties the list.
    SetRows(std::move(rows));
}

bool FavoritesModel::Add(const QString& path, const QImage& picture)
{
    if (!stores_.AddFavoritesRecord(path, picture))
        return false;
    TTable& t = Table();
    try {
        // Moves to the new record, because the edit below changes the current one.
        if (!t.Locate(kPath, path))
            return false;
        // Kept as JPEG: a thousand tiles decode in a fraction of the time PNG takes.
        const QByteArray shot = StoredJpeg(picture, 90);
        // If no JPEG could be made, the record keeps the picture field it was added with.
        if (!shot.isEmpty()) {
            t.Edit();
            t.SetValue(kShot, shot);
            t.Post();
        }
        AppendCurrent();
    } catch (const ETableError& e) {
        // An error between Edit() and Post() leaves the edit open, so it is cancelled before
        // Reload() moves through the table. The reload is needed because the record may already
        // exist without a tile.
        if (t.State() != TDataSetState::Browse)
            t.Cancel();
        emit Failed(QString::fromUtf8(e.what()));
        Reload();
        return false;
    }
    return true;
}

bool FavoritesModel::Remove(const QString& path)
{
    // The table finds the path as it keeps it.
    qint64 id = -1;
    try {
        id = Table().Active() ? Table().Lookup(kPath, path) : -1;
    } catch (const ETableError& e) {
        emit Failed(QString::fromUtf8(e.what()));
        return false;
    }
    // A closed table or an unknown path gives -1, and so does a record that has no tile; nothing
    // is removed then.
    const int row = id < 0 ? -1 : RowOfId(id);
    return row >= 0 && removeRows(row, 1);
}

}  // namespace vantelo
