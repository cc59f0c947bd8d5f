/*
 * Presents one SQLite table as a cursor over a list of record IDs. Reload reads the IDs that match
 * the filter, in the chosen order, and m_row points into that list; the values are fetched later,
 * by ReadRecord for the current record and by ValueAt in pages. Changes collect in m_buffer
 * between Append or Edit and Post, which writes them, reloads the list and then calls the
 * observers. Moving, sorting or filtering first settles a pending edit through CheckBrowseMode.
 * The table has to be opened before use, either by Open, which throws on failure, or by
 * OpenOrRecover, which falls back step by step to an empty table in memory.
 */
#include "TTable.h"

#include <QBuffer>
#include <QFile>
#include <QFileInfo>
#include <algorithm>
#include <sqlite3.h>

namespace vantelo {

namespace {

// Rows that ValueAt fetches with one query: page 0 holds rows 0 to 255, page 1 rows 256 to 511.
constexpr int PageSize = 256;

// One prepared statement, finalized on every path.
class Stmt {
public:
    Stmt(sqlite3* db, const QString& sql)
    {
        const QByteArray text = sql.toUtf8();
        // The result code is kept, not thrown, so callers check PrepareCode before they bind or
        // step.
        m_rc = sqlite3_prepare_v2(db, text.constData(), int(text.size()), &m_stmt, nullptr);
    }
    // Finalizing a null statement does nothing, so this also holds after a failed prepare.
    ~Stmt() { sqlite3_finalize(m_stmt); }
    // A copy would finalize the same statement twice.
    Stmt(const Stmt&) = delete;
    Stmt& operator=(const Stmt&) = delete;
    int PrepareCode() const { return m_rc; }
    sqlite3_stmt* get() const { return m_stmt; }
    int Step() { return sqlite3_step(m_stmt); }

private:
    sqlite3_stmt* m_stmt = nullptr;
    int m_rc = SQLITE_OK;
};

// Names cannot be bound as parameters, so they go into the SQL text quoted, with inner quotes
// doubled: a"b becomes "a""b".
QString Quote(const QString& name)
{
    QString q = name;
    q.replace('"', "\"\"");
    return '"' + q + '"';
}

QString SqlType(TFieldType type)
{
    switch (type) {
    // AUTOINCREMENT keeps SQLite from giving a deleted record's ID to a new one, so an ID held in
    // m_ids cannot come to mean another record.
    case TFieldType::AutoInc: return QStringLiteral("INTEGER PRIMARY KEY AUTOINCREMENT");
    case TFieldType::String: return QStringLiteral("TEXT");
    case TFieldType::Integer:
    case TFieldType::LargeInt:
    case TFieldType::Boolean: return QStringLiteral("INTEGER");
    case TFieldType::DateTime: return QStringLiteral("TEXT");
    case TFieldType::Picture: return QStringLiteral("BLOB");
    }
    return QStringLiteral("TEXT");
}

QString Reason(int code, sqlite3* db)
{
    // The low byte of a result code is its primary code; an extended code carries more above it,
    // e.g. 517 & 0xff is 5, SQLITE_BUSY.
    switch (code & 0xff) {
    case SQLITE_NOTADB: return QStringLiteral("it is not a database file");
    case SQLITE_CORRUPT: return QStringLiteral("it is damaged");
    default: return QString::fromUtf8(db ? sqlite3_errmsg(db) : sqlite3_errstr(code));
    }
}

// ETableBusy for a lock held elsewhere, else ETableError.
[[noreturn]] void ThrowFor(int code, sqlite3* db)
{
    const int primary = code & 0xff;
    if (primary == SQLITE_BUSY || primary == SQLITE_LOCKED)
        throw ETableBusy(Reason(code, db).toStdString());
    throw ETableError(Reason(code, db).toStdString());
}

}  // namespace

TTable::TTable(QString tableName, QVector<TFieldDef> fields)
    : m_tableName(std::move(tableName)), m_fields(std::move(fields))
{
    // Reads and writes rely on this place: Post skips field 0 and ValueAt takes column 0 as the
    // ID. Only the type is checked here, while the queries spell the column "ID", so the field
    // must carry that name too.
    if (m_fields.isEmpty() || m_fields[0].Type != TFieldType::AutoInc)
        throw ETableError("field 0 of a table must be its ID");
}

// A record still being edited is dropped, not posted.
TTable::~TTable()
{
    if (m_db)
        sqlite3_close_v2(m_db);
}

// Ignores case, as SQLite does for column names. An unknown name throws, so callers can use the
// result as an index without a check.
int TTable::FieldIndex(const QString& name) const
{
    for (int i = 0; i < m_fields.size(); ++i)
        if (m_fields[i].Name.compare(name, Qt::CaseInsensitive) == 0)
            return i;
    throw ETableError(QStringLiteral("%1: unknown field %2").arg(m_tableName, name).toStdString());
}

// The text comes from the connection's last error, so call this before another SQLite call on m_db
// replaces it.
void TTable::Fail(const QString& what) const
{
    const QString msg = m_db ? QString::fromUtf8(sqlite3_errmsg(m_db)) : QString();
    throw ETableError(QStringLiteral("%1: %2 failed: %3").arg(m_tableName, what, msg).toStdString());
}

void TTable::Exec(const QString& sql) const
{
    char* err = nullptr;
    const int rc = sqlite3_exec(m_db, sql.toUtf8().constData(), nullptr, nullptr, &err);
    if (rc != SQLITE_OK) {
        // The message is copied before sqlite3_free releases SQLite's own buffer.
        const QString msg = QString::fromUtf8(err ? err : sqlite3_errstr(rc));
        sqlite3_free(err);
        throw ETableError(msg.toStdString());
    }
}

void TTable::CheckActive() const
{
    if (!m_db)
        throw ETableError(QStringLiteral("%1: the table is not open").arg(m_tableName).toStdString());
}

// Sets m_db only on success and overwrites what was there, so callers close an open table first.
void TTable::OpenDatabase(const QString& path, bool readOnly)
{
    sqlite3* db = nullptr;
    const int rc = sqlite3_open_v2(path.toUtf8().constData(), &db,
                                   readOnly ? SQLITE_OPEN_READONLY : SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE,
                                   nullptr);
    if (rc != SQLITE_OK) {
        // SQLite can hand back a connection even when opening fails. Its message has to be read
        // before the connection is closed on the next line.
        const QString reason = Reason(rc, db);
        sqlite3_close_v2(db);
        throw ETableError(reason.toStdString());
    }
    // A lock held elsewhere is waited for up to three seconds before a call gives SQLITE_BUSY.
    sqlite3_busy_timeout(db, 3000);
    sqlite3_extended_result_codes(db, 0);
    m_db = db;
}

// Makes the table in an empty database; otherwise checks the contents and then the fields. It
// throws ETableBusy for a lock and ETableError for damage or a wrong layout, because OpenOrRecover
// treats the two differently.
void TTable::CreateOrCheckSchema()
{
    // Reading the catalogue is the first access to the file: a file that is
    // not a database, or one with a damaged header, fails here.
    int objects = 0;
    {
        // The enclosing block finalizes this reading statement before the table is created below.
        Stmt st(m_db, QStringLiteral("SELECT count(*) FROM sqlite_master"));
        int rc = st.PrepareCode();
        if (rc == SQLITE_OK) {
            rc = st.Step();
            if (rc == SQLITE_ROW)
                objects = sqlite3_column_int(st.get(), 0);
        }
        // count(*) yields one row even for an empty catalogue, so any other result is an error.
        if (rc != SQLITE_ROW)
            ThrowFor(rc, m_db);
    }
    if (objects == 0) {
        // A new or zero-length file: nothing to lose, make the table.
        QStringList cols;
        for (const TFieldDef& f : m_fields)
            cols << Quote(f.Name) + ' ' + SqlType(f.Type);
        // Fields keep the order of m_fields, the ID first. On a read-only connection this fails,
        // so an empty file cannot be opened that way.
        Exec(QStringLiteral("CREATE TABLE %1 (%2)").arg(Quote(m_tableName), cols.join(", ")));
        return;
    }
    // A full check reads the whole file, the indexes' contents included
    // (a quick check skips those); past a size where that would slow the
    // start noticeably, damage shows as an error when it is read.
    constexpr qint64 CheckedSize = 16 * 1024 * 1024;
    // A table in memory has returned above by now, so FileName is the file really opened.
    if (QFileInfo(FileName).size() <= CheckedSize) {
        Stmt st(m_db, QStringLiteral("PRAGMA integrity_check(1)"));
        // When preparing fails, its code is passed on in place of a step result, so ThrowFor still
        // sees the true cause.
        int rc = st.PrepareCode() == SQLITE_OK ? st.Step() : st.PrepareCode();
        if (rc != SQLITE_ROW)
            ThrowFor(rc, m_db);
        const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(st.get(), 0));
        // The check gives the single row "ok" or a description of the first problem; the argument
        // 1 stops it there.
        if (!text || qstrcmp(text, "ok") != 0)
            throw ETableError("it is damaged");
    }
    QStringList have;
    {
        // For a table that does not exist this gives no rows instead of an error, hence the
        // isEmpty test below. Column 1 of each row is the field's name.
        Stmt st(m_db, QStringLiteral("PRAGMA table_info(%1)").arg(Quote(m_tableName)));
        if (st.PrepareCode() != SQLITE_OK)
            throw ETableError(Reason(st.PrepareCode(), m_db).toStdString());
        int rc;
        while ((rc = st.Step()) == SQLITE_ROW)
            have << QString::fromUtf8(reinterpret_cast<const char*>(sqlite3_column_text(st.get(), 1)));
        if (rc != SQLITE_DONE)
            ThrowFor(rc, m_db);
    }
    if (have.isEmpty())
        throw ETableError(QStringLiteral("it holds no table %1").arg(m_tableName).toStdString());
    // Extra fields in the file are accepted and types are not compared; only a missing field
    // refuses the file.
    for (const TFieldDef& f : m_fields)
        if (!have.contains(f.Name, Qt::CaseInsensitive))
            throw ETableError(QStringLiteral("its table %1 has no field %2").arg(m_tableName, f.Name).toStdString());
}

// The sort order and the filter outlive Close, so a reopened table is read with the same ones.
// Observers are not called.
void TTable::Open()
{
    if (m_db)
        Close();
    if (FileName.isEmpty())
        throw ETableError(QStringLiteral("%1: no file name").arg(m_tableName).toStdString());
    OpenDatabase(FileName);
    try {
        CreateOrCheckSchema();
    } catch (...) {
        // The cursor has not been touched yet, so dropping the connection is enough to be closed
        // again.
        sqlite3_close_v2(m_db);
        m_db = nullptr;
        throw;
    }
    m_state = TDataSetState::Browse;
    // -1 asks for no particular record; First then puts the cursor on row 0, or on -1 when there
    // are no records.
    Reload(-1);
    First();
}

// Returns an empty string when the file opened normally, otherwise a text for the user saying what
// was done. A locked file is tried read-only and then replaced by a table in memory; any other
// failure moves the file aside and starts a new one, with memory as the last step.
QString TTable::OpenOrRecover()
{
    QString reason;
    try {
        Open();
        return {};
    } catch (const ETableBusy& e) {
        // In use elsewhere, not damaged: it stays where it is.
        reason = QString::fromStdString(e.what());
        // Both outcomes here return, so a locked file never reaches the renaming below, which
        // would pull it away from the program using it.
        try {
            OpenReadOnly();
            return QStringLiteral("The data file \"%1\" is in use by another program (%2). It is opened "
                                  "read-only: changes cannot be saved until it is free.")
                .arg(FileName, reason);
        } catch (const ETableError&) {
        }
        OpenInMemory();
        return QStringLiteral("The data file \"%1\" is in use by another program (%2). It was left as it is, "
                              "and an empty table is used whose changes are not saved.")
            .arg(FileName, reason);
    } catch (const ETableError& e) {
        reason = QString::fromStdString(e.what());
    }
    const QString stamp = QDateTime::currentDateTime().toString("yyyyMMdd-HHmmss");
    QString aside = FileName + ".unreadable-" + stamp;
    // The stamp counts whole seconds; if its name is taken, "-1", "-2" and so on are added until a
    // free one is found.
    for (int n = 1; QFileInfo::exists(aside); ++n)
        aside = FileName + ".unreadable-" + stamp + '-' + QString::number(n);
    // The journal has to move along: left under the old name, SQLite could take it for the new
    // file's journal and roll it into that.
    if (QFileInfo::exists(FileName) && QFile::rename(FileName, aside)) {
        // A journal left beside the file belongs to it; keep them together.
        if (QFileInfo::exists(FileName + "-journal"))
            QFile::rename(FileName + "-journal", aside + "-journal");
        // With the old file out of the way, Open finds none and creates an empty one.
        try {
            Open();
            return QStringLiteral("The data file \"%1\" could not be read (%2). It was moved to \"%3\" "
                                  "and an empty table is used in its place.")
                .arg(FileName, reason, aside);
        } catch (const ETableError& e) {
            // The later reason replaces the first, so the final message says why no new file could
            // be used.
            reason = QString::fromStdString(e.what());
        }
    }
    // Last resort: an empty table in memory, so the program still runs.
    OpenInMemory();
    return QStringLiteral("The data file \"%1\" could not be opened (%2). An empty table is used, "
                          "and its changes are not saved.")
        .arg(FileName, reason);
}

// Leaves the table closed when it throws, so OpenOrRecover can go on to OpenInMemory.
void TTable::OpenReadOnly()
{
    if (m_db)
        Close();
    OpenDatabase(FileName, true);
    sqlite3_busy_timeout(m_db, 200);  // the busy wait was spent already
    try {
        CreateOrCheckSchema();
        m_state = TDataSetState::Browse;
        Reload(-1);
        First();
    } catch (...) {
        // Unlike in Open, the state may already be set here, so the full Close resets it together
        // with the connection.
        Close();
        throw;
    }
}

// FileName stays as it was, so messages can still name the file. The records are gone once the
// table is closed.
void TTable::OpenInMemory()
{
    if (m_db)
        Close();
    OpenDatabase(QStringLiteral(":memory:"));
    // A new memory database has no objects, so this takes the branch that creates the table.
    CreateOrCheckSchema();
    m_state = TDataSetState::Browse;
    Reload(-1);
    First();
}

// Drops an unposted edit and may be called on a closed table. Observers, filter and sort order are
// kept for the next opening.
void TTable::Close()
{
    if (!m_db)
        return;
    m_buffer.clear();
    m_modified = false;
    sqlite3_close_v2(m_db);
    m_db = nullptr;
    m_state = TDataSetState::Inactive;
    m_ids.clear();
    m_pages.clear();
    m_current.clear();
    m_currentId = -1;
    m_row = -1;
    m_bof = m_eof = true;
    // This set belongs to the connection just closed; the next file may lack those indexes.
    m_indexes.clear();
}

QString TTable::OrderClause() const
{
    QStringList parts;
    for (const QString& name : m_index)
        parts << Quote(m_fields[FieldIndex(name)].Name);
    // The ID comes last as a tie-breaker, so records with equal keys keep a fixed order. Sorting
    // by Path gives ORDER BY "Path", "ID"; with no sort fields the order is by ID alone.
    parts << QStringLiteral("\"ID\"");
    return QStringLiteral(" ORDER BY ") + parts.join(", ");
}

QString TTable::WhereClause() const
{
    if (m_filter.isEmpty())
        return {};
    QStringList parts;
    // IS also matches null with null, which = would not. Values must be bound in the order of
    // m_filter.
    for (const auto& f : m_filter)
        parts << Quote(m_fields[f.first].Name) + QStringLiteral(" IS ?");
    return QStringLiteral(" WHERE ") + parts.join(" AND ");
}

// Reads the IDs again, empties the cached values and places the cursor on keepId if it is still
// listed. Otherwise the cursor keeps its row number, limited to the new list. It does not call the
// observers; the caller does that when needed.
void TTable::Reload(qint64 keepId)
{
    const int oldRow = m_row;
    m_ids.clear();
    m_pages.clear();
    m_current.clear();
    m_currentId = -1;
    Stmt st(m_db, QStringLiteral("SELECT \"ID\" FROM %1%2%3").arg(Quote(m_tableName), WhereClause(), OrderClause()));
    if (st.PrepareCode() != SQLITE_OK)
        Fail("reading");
    for (int i = 0; i < m_filter.size(); ++i)
        BindValue(st.get(), i + 1, m_filter[i].first, m_filter[i].second);
    int rc;
    while ((rc = st.Step()) == SQLITE_ROW)
        m_ids.push_back(sqlite3_column_int64(st.get(), 0));
    if (rc != SQLITE_DONE)
        Fail("reading");
    int row = -1;
    if (keepId >= 0) {
        auto it = std::find(m_ids.begin(), m_ids.end(), keepId);
        if (it != m_ids.end())
            row = int(it - m_ids.begin());
    }
    // If row 4 of five was deleted, min(4, 3) puts the cursor on the new last row; after deleting
    // row 2 it stays at 2, which is now the following record.
    if (row < 0)
        row = std::min(std::max(oldRow, 0), int(m_ids.size()) - 1);
    m_row = m_ids.empty() ? -1 : row;
    m_bof = m_eof = m_ids.empty();
}

// Clears both end flags unless the list is empty. Even on row 0 m_bof stays false until Prior
// fails to move.
void TTable::Position(int row)
{
    m_row = row;
    m_bof = m_eof = m_ids.empty();
}

void TTable::Notify()
{
    // Works on a copy, so an observer may add or remove observers while it runs; one removed
    // during the round may still be called in it.
    auto observers = m_observers;
    for (auto& [handle, fn] : observers)
        if (fn)
            fn();
}

int TTable::AddObserver(std::function<void()> fn)
{
    // Numbers only count up, so a removed observer's handle is not given out again.
    const int handle = m_nextObserver++;
    m_observers[handle] = std::move(fn);
    return handle;
}

void TTable::RemoveObserver(int handle) { m_observers.erase(handle); }

void TTable::SetIndexFieldNames(const QString& names)
{
    CheckActive();
    CheckBrowseMode();
    // Built apart from m_index, so an unknown name throws and leaves the old order in place.
    // "Path; ID" gives the two fields, with spaces trimmed.
    QStringList index;
    for (const QString& n : names.split(';', Qt::SkipEmptyParts))
        index << m_fields[FieldIndex(n.trimmed())].Name;
    m_index = index;
    EnsureIndex(index);
    // CurrentId is taken before Reload clears the list, so the cursor follows its record to its
    // new row.
    Reload(CurrentId());
    Notify();
}

// Replaces the whole filter; an empty list removes it. Conditions are joined with AND.
void TTable::SetFilter(const QVector<QPair<QString, QVariant>>& equals)
{
    CheckActive();
    CheckBrowseMode();
    QVector<QPair<int, QVariant>> filter;
    for (const auto& [name, value] : equals) {
        const int f = FieldIndex(name);
        // Converted just as stored values are, so a text longer than the field is cut to the same
        // length and still matches.
        filter.append({f, Normalise(f, value)});
    }
    m_filter = filter;
    Reload(CurrentId());
    Notify();
}

// Makes changes written through other connections visible, after a pending edit here has been
// posted.
void TTable::Refresh()
{
    CheckActive();
    CheckBrowseMode();
    Reload(CurrentId());
    Notify();
}

void TTable::First()
{
    CheckBrowseMode();
    Position(m_ids.empty() ? -1 : 0);
}

void TTable::Last()
{
    CheckBrowseMode();
    // For an empty list this is -1, the value for no record.
    Position(int(m_ids.size()) - 1);
}

void TTable::Next()
{
    CheckBrowseMode();
    if (m_row + 1 < int(m_ids.size())) {
        ++m_row;
        m_bof = false;
    } else {
        // The flag is set only by a step that cannot move, so a loop testing it before each read
        // still sees the last record: with three records, the third Next sets it.
        m_eof = true;
    }
}

void TTable::Prior()
{
    CheckBrowseMode();
    if (m_row > 0) {
        --m_row;
        m_eof = false;
    } else {
        m_bof = true;
    }
}

void TTable::MoveTo(int row)
{
    CheckBrowseMode();
    // Tested after CheckBrowseMode, because posting an edit can change the length of the list. A
    // row outside it leaves the cursor alone.
    if (row >= 0 && row < int(m_ids.size()))
        Position(row);
}

// The -1 for no record fits Reload, which reads it as no record to keep.
qint64 TTable::CurrentId() const
{
    if (m_row < 0 || m_row >= int(m_ids.size()))
        return -1;
    return m_ids[size_t(m_row)];
}

// Only affects speed, so failure is ignored. Callers pass the names as spelled in m_fields, so one
// field does not get two entries through different case.
void TTable::EnsureIndex(const QStringList& fields) const
{
    if (fields.isEmpty() || m_indexes.count(fields.join(';')))
        return;
    QStringList cols;
    for (const QString& f : fields)
        cols << Quote(f);
    // The walk in this order then reads the small index, not every record.
    const QString name = QStringLiteral("%1_by_%2").arg(m_tableName, fields.join('_'));
    char* err = nullptr;
    const QByteArray sql = QStringLiteral("CREATE INDEX IF NOT EXISTS %1 ON %2 (%3)")
                               .arg(Quote(name), Quote(m_tableName), cols.join(", "))
                               .toUtf8();
    // A file we may not write still works, only slower.
    if (sqlite3_exec(m_db, sql.constData(), nullptr, nullptr, &err) != SQLITE_OK)
        sqlite3_free(err);
    // Noted after a failure too, so a file that cannot be written is tried once per opening for
    // these fields, not at each search.
    m_indexes.insert(fields.join(';'));
}

// Searches the whole table regardless of the filter and leaves the cursor and a pending edit
// alone. Returns the lowest matching ID, or -1; a null value finds a null field.
qint64 TTable::Lookup(const QString& field, const QVariant& value) const
{
    CheckActive();
    const int f = FieldIndex(field);
    EnsureIndex({m_fields[f].Name});
    Stmt st(m_db, QStringLiteral("SELECT \"ID\" FROM %1 WHERE %2 IS ? ORDER BY \"ID\" LIMIT 1")
                      .arg(Quote(m_tableName), Quote(m_fields[f].Name)));
    if (st.PrepareCode() != SQLITE_OK)
        Fail("lookup");
    // Normalising cuts the text as storing did: in a field of size 5, "abcdefg" finds the stored
    // "abcde" unless the field keeps its text whole.
    BindValue(st.get(), 1, f, Normalise(f, value));
    const int rc = st.Step();
    if (rc == SQLITE_ROW)
        return sqlite3_column_int64(st.get(), 0);
    if (rc != SQLITE_DONE)
        Fail("lookup");
    return -1;
}

// Unlike Lookup, this obeys the filter, takes the first match in the current order and moves the
// cursor there. A pending edit is settled first, even when nothing is found.
bool TTable::Locate(const QString& field, const QVariant& value)
{
    CheckActive();
    CheckBrowseMode();
    const int f = FieldIndex(field);
    EnsureIndex({m_fields[f].Name});
    QString where = WhereClause();
    where += (where.isEmpty() ? QStringLiteral(" WHERE ") : QStringLiteral(" AND ")) + Quote(m_fields[f].Name) +
             QStringLiteral(" IS ?");
    Stmt st(m_db, QStringLiteral("SELECT \"ID\" FROM %1%2%3 LIMIT 1").arg(Quote(m_tableName), where, OrderClause()));
    if (st.PrepareCode() != SQLITE_OK)
        Fail("locate");
    // The filter's placeholders stand first in the SQL: with two filter fields they take positions
    // 1 and 2, and the searched value takes 3.
    int pos = 1;
    for (const auto& flt : m_filter)
        BindValue(st.get(), pos++, flt.first, flt.second);
    BindValue(st.get(), pos, f, Normalise(f, value));
    const int rc = st.Step();
    if (rc == SQLITE_DONE)
        return false;
    if (rc != SQLITE_ROW)
        Fail("locate");
    const qint64 id = sqlite3_column_int64(st.get(), 0);
    auto it = std::find(m_ids.begin(), m_ids.end(), id);
    if (it == m_ids.end()) {
        // Added by another table object on the same file since our last read.
        Reload(id);
        // The list has changed, so observers hear of it; a plain move of the cursor does not
        // notify them.
        Notify();
        // Reload rebuilt m_ids, so the earlier iterator is no longer valid.
        it = std::find(m_ids.begin(), m_ids.end(), id);
        if (it == m_ids.end())
            return false;
    }
    Position(int(it - m_ids.begin()));
    return true;
}

// Posts an edit in which a field was set and cancels one without, so an untouched Append leaves no
// blank record. Posting can throw, and then the move or search that called this does not happen.
void TTable::CheckBrowseMode()
{
    if (m_state == TDataSetState::Edit || m_state == TDataSetState::Insert) {
        if (m_modified)
            Post();
        else
            Cancel();
    }
}

// Prepares a buffer of nulls; the file is untouched until Post. The cursor stays on its old
// record, which is current again after Cancel.
void TTable::Append()
{
    CheckActive();
    CheckBrowseMode();
    m_buffer = QVector<QVariant>(m_fields.size());
    m_changed = QVector<bool>(m_fields.size(), false);
    m_modified = false;
    m_state = TDataSetState::Insert;
}

void TTable::Edit()
{
    CheckActive();
    // A second call keeps what has already been typed into the buffer.
    if (m_state == TDataSetState::Edit || m_state == TDataSetState::Insert)
        return;
    // With no record to change, editing begins a new one.
    if (m_ids.empty()) {
        Append();
        return;
    }
    // Read straight from the file, not from m_current, so the buffer starts from what is stored
    // now.
    m_buffer = ReadRecord(CurrentId());
    m_changed = QVector<bool>(m_fields.size(), false);
    m_modified = false;
    m_state = TDataSetState::Edit;
}

// m_changed is left as it is, since Append and Edit both reset it.
void TTable::Cancel()
{
    if (m_state == TDataSetState::Edit || m_state == TDataSetState::Insert)
        m_state = TDataSetState::Browse;
    m_buffer.clear();
    m_modified = false;
}

// Does nothing outside an edit. When writing fails it throws with state and buffer unchanged, so
// the caller can try again or Cancel.
void TTable::Post()
{
    CheckActive();
    if (m_state == TDataSetState::Insert) {
        QStringList names, marks;
        // Starts at 1 because SQLite assigns the ID; thus field i is also placeholder i.
        for (int i = 1; i < m_fields.size(); ++i) {
            names << Quote(m_fields[i].Name);
            marks << QStringLiteral("?");
        }
        Stmt st(m_db, QStringLiteral("INSERT INTO %1 (%2) VALUES (%3)")
                          .arg(Quote(m_tableName), names.join(", "), marks.join(", ")));
        if (st.PrepareCode() != SQLITE_OK)
            Fail("adding a record");
        for (int i = 1; i < m_fields.size(); ++i)
            BindValue(st.get(), i, i, m_buffer[i]);
        if (st.Step() != SQLITE_DONE)
            Fail("adding a record");
        // Read at once, since another insert on this connection would change it.
        const qint64 id = sqlite3_last_insert_rowid(m_db);
        // The state is reset before Notify, so observers read the stored record instead of the
        // buffer and cannot cause a second Post.
        m_state = TDataSetState::Browse;
        m_buffer.clear();
        m_modified = false;
        // If the new record does not match the filter it is not listed, and the cursor keeps its
        // old row number.
        Reload(id);
        Notify();
    } else if (m_state == TDataSetState::Edit) {
        const qint64 id = CurrentId();
        // Only the fields set here: another window's changes to the others stay.
        QStringList sets;
        QVector<int> changed;
        for (int i = 1; i < m_fields.size(); ++i)
            if (m_changed.value(i)) {
                sets << Quote(m_fields[i].Name) + QStringLiteral(" = ?");
                changed << i;
            }
        bool found = true;
        if (!changed.isEmpty()) {
            Stmt st(m_db,
                    QStringLiteral("UPDATE %1 SET %2 WHERE \"ID\" = ?").arg(Quote(m_tableName), sets.join(", ")));
            if (st.PrepareCode() != SQLITE_OK)
                Fail("saving a record");
            // If fields 2 and 5 were set, they take positions 1 and 2, and the ID follows at 3.
            for (int k = 0; k < changed.size(); ++k)
                BindValue(st.get(), k + 1, changed[k], m_buffer[changed[k]]);
            sqlite3_bind_int64(st.get(), int(changed.size()) + 1, id);
            if (st.Step() != SQLITE_DONE)
                Fail("saving a record");
            // SQLite counts matched records even when the values stay the same, so zero means the
            // record no longer exists.
            found = sqlite3_changes(m_db) > 0;
        }
        m_state = TDataSetState::Browse;
        m_buffer.clear();
        m_modified = false;
        Reload(id);
        Notify();
        // Thrown last, after list and observers have been brought up to date, so the vanished
        // record is already gone from the rows.
        if (!found)
            throw ETableError(
                QStringLiteral("%1: the record was deleted by another window").arg(m_tableName).toStdString());
    }
}

void TTable::Delete()
{
    CheckActive();
    // A record not yet posted is only dropped; the current stored record must not be deleted in
    // its place.
    if (m_state == TDataSetState::Insert) {
        Cancel();
        return;
    }
    // Changes to the record are discarded, not posted, as it is about to go.
    Cancel();
    const qint64 id = CurrentId();
    if (id < 0)
        return;
    Stmt st(m_db, QStringLiteral("DELETE FROM %1 WHERE \"ID\" = ?").arg(Quote(m_tableName)));
    if (st.PrepareCode() != SQLITE_OK)
        Fail("deleting a record");
    sqlite3_bind_int64(st.get(), 1, id);
    if (st.Step() != SQLITE_DONE)
        Fail("deleting a record");
    // No ID is kept, so the cursor holds its row number and lands on the following record, or on
    // the new last one.
    Reload(-1);
    Notify();
}

// Fetches the whole record, pictures included. An ID that no longer exists gives a null for each
// field, not an error.
QVector<QVariant> TTable::ReadRecord(qint64 id) const
{
    QStringList names;
    for (const TFieldDef& f : m_fields)
        names << Quote(f.Name);
    Stmt st(m_db, QStringLiteral("SELECT %1 FROM %2 WHERE \"ID\" = ?").arg(names.join(", "), Quote(m_tableName)));
    if (st.PrepareCode() != SQLITE_OK)
        Fail("reading a record");
    sqlite3_bind_int64(st.get(), 1, id);
    QVector<QVariant> values(m_fields.size());
    const int rc = st.Step();
    if (rc == SQLITE_ROW) {
        for (int i = 0; i < m_fields.size(); ++i)
            values[i] = ColumnValue(st.get(), i, i);
    } else if (rc != SQLITE_DONE) {
        Fail("reading a record");
    }
    return values;
}

QVariant TTable::Value(const QString& field) const { return Value(FieldIndex(field)); }

QVariant TTable::Value(int field) const
{
    if (field < 0 || field >= m_fields.size())
        throw ETableError(QStringLiteral("%1: no field %2").arg(m_tableName).arg(field).toStdString());
    // During an edit the buffer answers, so callers see their own unsaved values.
    if (m_state == TDataSetState::Edit || m_state == TDataSetState::Insert)
        return m_buffer[field];
    const qint64 id = CurrentId();
    if (id < 0)
        return {};
    // One record is cached, so reading its fields in turn costs a single query. Reload resets
    // m_currentId, which keeps old values from being served after a write.
    if (m_currentId != id) {
        m_current = ReadRecord(id);
        m_currentId = id;
    }
    return m_current[field];
}

void TTable::SetValue(const QString& field, const QVariant& value) { SetValue(FieldIndex(field), value); }

void TTable::SetValue(int field, const QVariant& value)
{
    if (m_state != TDataSetState::Edit && m_state != TDataSetState::Insert)
        throw ETableError(QStringLiteral("%1: not in edit or insert state").arg(m_tableName).toStdString());
    // Field 0 is refused because SQLite assigns the ID.
    if (field <= 0 || field >= m_fields.size())
        throw ETableError(QStringLiteral("%1: field %2 cannot be set").arg(m_tableName).arg(field).toStdString());
    m_buffer[field] = Normalise(field, value);
    m_changed[field] = true;
    // Set even when the value equals the old one, so CheckBrowseMode will post.
    m_modified = true;
}

void TTable::SetPicture(const QString& field, const QImage& image)
{
    // A null image is stored as null, so that Picture gives back a null image.
    SetValue(field, image.isNull() ? QVariant() : QVariant(image));
}

QImage TTable::Picture(const QString& field) const
{
    const QVariant v = Value(field);
    if (v.isNull())
        return {};
    QImage image;
    image.loadFromData(v.toByteArray());  // PNG or JPEG (slide-show photos)
    return image;
}

// Sizes count UTF-16 units; a size of 0 or less means no limit.
QString TTable::CutText(const QString& text, int size)
{
    if (size <= 0 || text.size() <= size)
        return text;
    int n = size;
    // Keeps a surrogate pair whole: two letters and an emoji make four units, and a cut at 3 would
    // split the emoji, so only the two letters remain.
    if (text.at(n - 1).isHighSurrogate())
        --n;
    return text.left(n);
}

// Brings a value into the form in which it is stored. SetValue, SetFilter, Lookup and Locate all
// pass through here, so searched and stored values compare alike.
QVariant TTable::Normalise(int field, const QVariant& value) const
{
    if (value.isNull() || !value.isValid())
        return {};
    const TFieldDef& f = m_fields[field];
    switch (f.Type) {
    case TFieldType::AutoInc:
    case TFieldType::LargeInt: return QVariant(value.toLongLong());
    case TFieldType::Integer: return QVariant(value.toInt());
    case TFieldType::Boolean: return QVariant(value.toBool());
    case TFieldType::DateTime: return QVariant(value.toDateTime());
    case TFieldType::String: {
        const QString s = value.toString();
        return QVariant(f.KeepWhole ? s : CutText(s, f.Size));
    }
    case TFieldType::Picture: {
        // Only a real QImage is encoded, as PNG. Anything else is taken as finished bytes, so a
        // JPEG file's contents are stored without encoding them again.
        if (value.canConvert<QImage>() && value.metaType() == QMetaType::fromType<QImage>()) {
            QByteArray bytes;
            QBuffer buffer(&bytes);
            buffer.open(QIODevice::WriteOnly);
            value.value<QImage>().save(&buffer, "PNG");
            return QVariant(bytes);
        }
        return QVariant(value.toByteArray());
    }
    }
    return value;
}

// Expects a value already normalised for the field. Positions count from 1.
void TTable::BindValue(sqlite3_stmt* stmt, int pos, int field, const QVariant& value) const
{
    if (value.isNull() || !value.isValid()) {
        sqlite3_bind_null(stmt, pos);
        return;
    }
    switch (m_fields[field].Type) {
    case TFieldType::AutoInc:
    case TFieldType::Integer:
    case TFieldType::LargeInt: sqlite3_bind_int64(stmt, pos, value.toLongLong()); break;
    case TFieldType::Boolean: sqlite3_bind_int(stmt, pos, value.toBool() ? 1 : 0); break;
    case TFieldType::String: {
        const QByteArray u = value.toString().toUtf8();
        // SQLITE_TRANSIENT makes SQLite copy the bytes, which is needed because u is destroyed
        // before the statement is stepped.
        sqlite3_bind_text(stmt, pos, u.constData(), int(u.size()), SQLITE_TRANSIENT);
        break;
    }
    case TFieldType::DateTime: {
        // Stored in UTC with milliseconds, so for four-digit years the order of the texts is the
        // order of the times, whatever the local time zone.
        const QByteArray u = value.toDateTime().toUTC().toString(Qt::ISODateWithMs).toUtf8();
        sqlite3_bind_text(stmt, pos, u.constData(), int(u.size()), SQLITE_TRANSIENT);
        break;
    }
    case TFieldType::Picture: {
        const QByteArray b = value.toByteArray();
        sqlite3_bind_blob(stmt, pos, b.constData(), int(b.size()), SQLITE_TRANSIENT);
        break;
    }
    }
}

// Reverses BindValue. SQLite's pointers last only until the next step or finalize, so text and
// blobs are copied out here.
QVariant TTable::ColumnValue(sqlite3_stmt* stmt, int col, int field) const
{
    if (sqlite3_column_type(stmt, col) == SQLITE_NULL)
        return {};
    switch (m_fields[field].Type) {
    case TFieldType::AutoInc:
    case TFieldType::LargeInt: return QVariant(qint64(sqlite3_column_int64(stmt, col)));
    case TFieldType::Integer: return QVariant(int(sqlite3_column_int64(stmt, col)));
    case TFieldType::Boolean: return QVariant(sqlite3_column_int64(stmt, col) != 0);
    case TFieldType::String: {
        const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(stmt, col));
        // The length is asked for after the text, so it counts the UTF-8 bytes just fetched.
        return QVariant(QString::fromUtf8(text, sqlite3_column_bytes(stmt, col)));
    }
    case TFieldType::DateTime: {
        const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(stmt, col));
        const QDateTime dt =
            QDateTime::fromString(QString::fromUtf8(text, sqlite3_column_bytes(stmt, col)), Qt::ISODateWithMs);
        // Turned back into local time; a text that is not a date reads as null.
        return dt.isValid() ? QVariant(dt.toLocalTime()) : QVariant();
    }
    case TFieldType::Picture: {
        const auto* data = static_cast<const char*>(sqlite3_column_blob(stmt, col));
        return QVariant(QByteArray(data, sqlite3_column_bytes(stmt, col)));
    }
    }
    return {};
}

// Reads a cell by row without moving the cursor. It shows stored values, not those in the edit
// buffer, and gives null for a row or field out of range.
QVariant TTable::ValueAt(int row, int field) const
{
    if (!m_db || row < 0 || row >= int(m_ids.size()) || field < 0 || field >= m_fields.size())
        return {};
    // Pictures are left out of the pages to keep them small; Picture reads the current record's.
    if (m_fields[field].Type == TFieldType::Picture)
        return {};
    // Row 600 lies in page 2, which begins at 512 and ends before 768, or at the end of the list
    // if that comes first.
    const int page = row / PageSize;
    auto it = m_pages.find(page);
    if (it == m_pages.end()) {
        const int begin = page * PageSize;
        const int end = std::min(begin + PageSize, int(m_ids.size()));
        QStringList names, ids;
        // The NULL holds the picture's place, so column i is still field i.
        for (const TFieldDef& f : m_fields)
            names << (f.Type == TFieldType::Picture ? QStringLiteral("NULL") : Quote(f.Name));
        // The IDs are our own integers, not caller text.
        for (int r = begin; r < end; ++r)
            ids << QString::number(m_ids[size_t(r)]);
        Stmt st(m_db, QStringLiteral("SELECT %1 FROM %2 WHERE \"ID\" IN (%3)")
                          .arg(names.join(", "), Quote(m_tableName), ids.join(',')));
        // IN does not return records in the order of its list, so they are gathered by ID and
        // lined up with m_ids below.
        std::map<qint64, QVector<QVariant>> byId;
        if (st.PrepareCode() == SQLITE_OK) {
            while (st.Step() == SQLITE_ROW) {
                QVector<QVariant> values(m_fields.size());
                for (int i = 0; i < m_fields.size(); ++i)
                    values[i] = m_fields[i].Type == TFieldType::Picture ? QVariant() : ColumnValue(st.get(), i, i);
                byId[sqlite3_column_int64(st.get(), 0)] = values;
            }
        }
        QVector<QVector<QVariant>> rows;
        rows.reserve(end - begin);
        for (int r = begin; r < end; ++r) {
            // A record deleted elsewhere since the last Reload gets a row of nulls, so the rows
            // after it keep their places.
            auto found = byId.find(m_ids[size_t(r)]);
            rows.append(found != byId.end() ? found->second : QVector<QVariant>(m_fields.size()));
        }
        // The page stays cached until Reload or Close empties m_pages.
        it = m_pages.emplace(page, std::move(rows)).first;
    }
    // Row 600 is entry 600 - 512 = 88 of its page.
    return it->second[row - page * PageSize][field];
}

}  // namespace vantelo
