/*
 * Opens the program's tables in a fixed order and appends log records to them. OpenAll comes
 * first, since the Add methods return false on a table that is not active. FirstPictureShown and
 * PlaybackStarted act only when a flag in the shared state asks for a record, and then clear it.
 * Table errors are caught here and passed to Report, so a table that fails does not stop the rest.
 */
#include "TDataStores.h"

#include <QImageReader>

#include "PathSplit.h"
#include "data/StrUtils.h"

#include <QFileInfo>
#include <QtGlobal>

namespace vantelo {

TDataStores::TDataStores(TMainState& state) : m_state(state), m_options(state)
{
    m_options.OnError = [this](const QString& text) { Report(text); };
    // k is the kind's own number, which lets Table() use the kind as an index.
    for (int k = 0; k < 7; ++k)
        m_tables[k] = MakeTable(TTableKind(k), state.DATAPATH);
}

TDataStores::~TDataStores() = default;

TTable& TDataStores::Table(TTableKind kind) { return *m_tables[int(kind)]; }

void TDataStores::Report(const QString& text)
{
    if (OnError)
        OnError(text);
    else
        qWarning("%s", qPrintable(text));
}

void TDataStores::OpenTable(TTableKind kind)
{
    TTable& t = Table(kind);
    t.FileName = m_state.DATAPATH + TableDef(kind).FileName;
    if (m_noFolder) {
        t.OpenInMemory();
    } else {
        const QString note = t.OpenOrRecover();
        if (!note.isEmpty())
            Report(note);
    }
    if (!TableDef(kind).Index.isEmpty())
        t.SetIndexFieldNames(TableDef(kind).Index);
}

void TDataStores::OpenAll()
{
    // With a file on the command line, empty tables other than History get no blank record.
    const bool noFile = m_state.PARM_FILE.isEmpty();
    // Without the data folder every table would fail on its own: say it once.
    m_noFolder = !QFileInfo(m_state.DATAPATH).isDir();
    if (m_noFolder)
        Report(QStringLiteral("The data folder \"%1\" is missing and could not be made: favorites, history "
                              "and options are kept only until the program ends.")
                   .arg(m_state.DATAPATH));
    // Each table is opened under its own try, so one that fails does not keep the later ones from
    // opening. The callback after it runs in either case.
    try {
        OpenTable(TTableKind::Favorites);
        TTable& fav = Table(TTableKind::Favorites);
        if (!fav.IsEmpty())
            fav.Edit();
        else if (noFile)
            fav.Append();
        // The file named on the command line plays whatever Favorites holds.
        if (!noFile && PlayFile) {
            try {
                PlayFile(m_state.PARM_FILE);
            } catch (...) {
                // A file that does not play leaves the program as it is.
            }
        }
    } catch (const ETableError& e) {
        Report(QString::fromStdString(e.what()));
    }
    if (OnFavoritesOpened)
        OnFavoritesOpened();

    try {
        OpenTable(TTableKind::History);
        TTable& hist = Table(TTableKind::History);
        if (hist.IsEmpty())
            hist.Append();
        else
            hist.Edit();
    } catch (const ETableError& e) {
        Report(QString::fromStdString(e.what()));
    }

    // Comes after Favorites and the command-line file, so neither that file nor OnFavoritesOpened
    // can count on the stored options yet. Without the folder the fields keep the values they
    // have.
    if (!m_noFolder)
        m_options.ReadOptions();

    try {
        OpenTable(TTableKind::SlideShows);
        TTable& ss = Table(TTableKind::SlideShows);
        // The filter goes on before the IsEmpty test, which therefore asks about the current show
        // and not the whole table.
        ss.SetFilter({{QStringLiteral("SSName"), m_state.CURRENT_SLDSHW}});
        if (!ss.IsEmpty())
            ss.Edit();
        else if (noFile)
            ss.Append();
    } catch (const ETableError& e) {
        Report(QString::fromStdString(e.what()));
    }
    if (OnSlideShowsOpened)
        OnSlideShowsOpened();

    for (TTableKind kind : {TTableKind::CapHistory, TTableKind::TethHist, TTableKind::SldShwHist}) {
        try {
            OpenTable(kind);
            TTable& t = Table(kind);
            if (!t.IsEmpty())
                t.Edit();
            else if (kind == TTableKind::CapHistory && noFile)
                t.Append();
        } catch (const ETableError& e) {
            Report(QString::fromStdString(e.what()));
        }
    }
}

// Shared by the logs that hold a path once: a path already present returns false with no report,
// as does a closed table. fill sets the fields that only some kinds have, between Append and Post
// so that they land in the same record.
bool TDataStores::AddLogRecord(TTableKind kind, const QString& path, const std::function<void(TTable&)>& fill)
{
    TTable& t = Table(kind);
    try {
        if (!t.Active())
            return false;
        if (t.Lookup(QStringLiteral("Path"), path) >= 0)
            return false;
        // For "/v/a.mp4" FileName is a.mp4 and Extension mp4; for a name without a dot both are
        // the whole name.
        const TPathParts parts = SplitPath(path, m_state.FILE_DELIM2);
        t.Append();
        t.SetValue(1, parts.FileName);  // Name or FileName
        t.SetValue("Description", parts.FileName + " Description");
        t.SetValue("Path", path);
        t.SetValue("Type", parts.Extension);
        t.SetValue("DateAdded", DateTimeText(QDateTime::currentDateTime()));
        if (fill)
            fill(t);
        t.Post();
        return true;
    } catch (const ETableError& e) {
        // Drops the unfinished record so that it is not left pending for the next caller.
        t.Cancel();
        Report(QStringLiteral("The record for \"%1\" could not be written: %2")
                   .arg(path, QString::fromStdString(e.what())));
        return false;
    }
}

bool TDataStores::AddFavoritesRecord(const QString& path, const QImage& shot)
{
    return AddLogRecord(TTableKind::Favorites, path, [&](TTable& t) { t.SetPicture("MoveShot", shot); });
}

bool TDataStores::AddCapHistoryRecord(const QString& path)
{
    return AddLogRecord(TTableKind::CapHistory, path, {});
}

bool TDataStores::AddTethHistRecord(const QString& path, const QString& direction, const QImage& shot)
{
    return AddLogRecord(TTableKind::TethHist, path, [&](TTable& t) {
        t.SetPicture("MoveShot", shot);
        t.SetValue("Sentrecv", direction);
    });
}

bool TDataStores::AddSldShwHistRecord(const QString& path, const QImage& shot, const QString& slideShow)
{
    return AddLogRecord(TTableKind::SldShwHist, path, [&](TTable& t) {
        t.SetPicture("MoveShot", shot);
        t.SetValue("SldShwName", slideShow);
    });
}

// Unlike AddLogRecord, this looks for no earlier entry, so the same files may be logged once per
// operation. When input2 is empty, its name and type are empty too.
bool TDataStores::AddHistoryRecord(const QString& operation, const QString& input1, const QString& input2,
                                   const QString& output)
{
    TTable& t = Table(TTableKind::History);
    try {
        if (!t.Active())
            return false;
        const TPathParts in1 = SplitPath(input1, m_state.FILE_DELIM2);
        const TPathParts in2 = SplitPath(input2, m_state.FILE_DELIM2);
        const TPathParts out = SplitPath(output, m_state.FILE_DELIM2);
        t.Append();
        t.SetValue("NameInpt1", in1.FileName);
        t.SetValue("NameInpt2", in2.FileName);
        t.SetValue("NameOut", out.FileName);
        t.SetValue("PathInpt1", input1);
        t.SetValue("PathInpt2", input2);
        t.SetValue("PathOut", output);
        t.SetValue("Description", in1.FileName + " Description");
        t.SetValue("TypeInpt1", in1.Extension);
        t.SetValue("TypeInpt2", in2.Extension);
        t.SetValue("TypeOut", out.Extension);
        t.SetValue("Operation", operation);
        t.SetValue("DateAdded", DateTimeText(QDateTime::currentDateTime()));
        t.Post();
        return true;
    } catch (const ETableError& e) {
        t.Cancel();
        Report(QStringLiteral("The history record could not be written: %1").arg(QString::fromStdString(e.what())));
        return false;
    }
}

void TDataStores::FirstPictureShown(const QImage& picture)
{
    // The flag is cleared whether or not a record was written, so one request makes one attempt.
    // CURRENT_PATH must already name the file shown.
    if (m_state.GETTRSNAPSHOT_FLG) {
        AddTethHistRecord(m_state.CURRENT_PATH, QStringLiteral("R"), picture);
        m_state.GETTRSNAPSHOT_FLG = false;
    }
}

void TDataStores::PlaybackStarted(const QString& firstSlidePath)
{
    if (m_state.GETSSSNAPSHOT_FLG) {
        // A path passed in wins; the FirstSlidePath callback is asked only when it is empty.
        const QString photo = firstSlidePath.isEmpty() && FirstSlidePath ? FirstSlidePath() : firstSlidePath;
        m_state.PHOTO_PATH = photo;
        // A camera photo is kept as a small copy.
        QImageReader reader(photo);
        reader.setAutoTransform(true);
        // The scaled size must be set before read() to take effect. A 4000 x 3000 photo becomes
        // 400 x 300, while one within 400 x 400 keeps its size. A photo that cannot be read gives
        // a null picture, and the record is still attempted.
        if (reader.size().isValid() && (reader.size().width() > 400 || reader.size().height() > 400))
            reader.setScaledSize(reader.size().scaled(400, 400, Qt::KeepAspectRatio));
        AddSldShwHistRecord(m_state.CURRENT_PATH, reader.read(), m_state.CURRENT_SLDSHW);
        m_state.GETSSSNAPSHOT_FLG = false;
    }
}

void TDataStores::PlayHistoryRow(int row)
{
    TTable& t = Table(TTableKind::History);
    try {
        // The table stays on this row afterwards. An empty PathOut or a file no longer there is
        // passed over without a message.
        t.MoveTo(row);
        const QString path = t.AsString(QStringLiteral("PathOut"));
        if (!path.isEmpty() && QFileInfo(path).isFile() && PlayFile)
            PlayFile(path);
    } catch (const ETableError& e) {
        Report(QString::fromStdString(e.what()));
    }
}

}  // namespace vantelo
