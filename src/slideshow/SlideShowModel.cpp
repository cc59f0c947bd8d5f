/*
 * Turns the table records of one show into tile rows and writes new photos back as records. The
 * table is shared with the controller, which changes its filter and index too, so Load sets both
 * again before it walks the records. Exceptions caught here are passed on through the Failed
 * signal.
 */
#include "SlideShowModel.h"

#include "data/TTable.h"

#include <QDateTime>

namespace vantelo {

namespace {

const QString kName = QStringLiteral("SSName");

QString AfterLast(const QString& text, QChar c)
{
    const int at = text.lastIndexOf(c);
    return at < 0 ? text : text.mid(at + 1);
}

// Cuts at the last dot only: "beach.old.jpg" gives "beach.old". A name whose only dot comes first,
// such as ".jpg", is kept whole.
QString WithoutExtension(const QString& name)
{
    const int dot = name.lastIndexOf(QLatin1Char('.'));
    return dot > 0 ? name.left(dot) : name;
}

}  // namespace

SlideShowModel::SlideShowModel(TTable& table, QChar delimiter, QSize tile, QObject* parent)
    : TTileModel(table, QStringLiteral("Picture"), tile, parent), delimiter_(delimiter)
{
}

// Reads the record the table stands on. With '/' as delimiter, "/pics/Beach.JPG" gives the caption
// "Beach" and the badge "jpg".
TTileModel::Row SlideShowModel::MakeRow(const TTable& t) const
{
    Row row;
    row.Id = t.CurrentId();
    row.Path = t.AsString(QStringLiteral("MediaPath"));
    const QString name = WithoutExtension(AfterLast(row.Path, delimiter_));
    row.Caption = name;
    row.Detail = name;
    row.Badge = AfterLast(row.Path, QLatin1Char('.')).toLower();
    row.Stored = t.Value(PictureField()).toByteArray();
    return row;
}

void SlideShowModel::Load(const QString& show)
{
    // Kept before the table is read, because Reload and Append work on this show.
    show_ = show;
    std::vector<Row> rows;
    TTable& t = Table();
    try {
        t.SetFilter({{kName, show_}});
        t.SetIndexFieldNames(QStringLiteral("SSName;ID"));
        for (t.First(); !t.Eof(); t.Next())
            rows.push_back(MakeRow(t));
    } catch (const std::exception& e) {
        // The rows read before the error are still shown, in place of the old ones.
        emit Failed(QString::fromUtf8(e.what()));
    }
    SetRows(std::move(rows));
}

bool SlideShowModel::Append(const QString& path, const QByteArray& picture, int seconds)
{
    TTable& t = Table();
    try {
        t.Append();
        t.SetValue(kName, show_);
        t.SetValue(QStringLiteral("SSDescription"), AfterLast(path, delimiter_) + QStringLiteral(" Description"));
        t.SetValue(QStringLiteral("MediaPath"), path);
        t.SetValue(QStringLiteral("Type"), AfterLast(path, QLatin1Char('.')));
        t.SetValue(PictureField(), picture);
        t.SetValue(QStringLiteral("PhotoTime"), seconds);
        t.SetValue(QStringLiteral("DateAdded"), QDateTime::currentDateTime().toString());
        t.Post();
        AppendCurrent();
    } catch (const std::exception& e) {
        // A failure between Append and Post leaves an unfinished record, which must be dropped
        // before the table is used again.
        if (t.State() != TDataSetState::Browse)
            t.Cancel();
        emit Failed(QString::fromUtf8(e.what()));
        return false;
    }
    return true;
}

}  // namespace vantelo
