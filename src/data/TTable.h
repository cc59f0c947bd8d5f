// A small record table kept in its own SQLite file, with the cursor-style
// operations the windows use: field definitions, open-or-create, locate, an
// ordering by index fields, an equality filter, append / edit / post, delete.
//
// Every post and delete is one committed SQLite transaction, so a record whose
// Post() returned survives a crash of the process; a half-written change is
// rolled back by SQLite the next time the file is opened.
//
// Values reach SQL only as bound parameters; field names come from the
// definitions, never from the caller's text.
//
// Not thread-safe: one table object belongs to the thread that uses it (the UI
// thread). Several table objects may open the same file.
#pragma once

#include <QDateTime>
#include <QImage>
#include <QString>
#include <QStringList>
#include <QVariant>
#include <QVector>
#include <functional>
#include <map>
#include <set>
#include <memory>
#include <stdexcept>
#include <vector>

struct sqlite3;
struct sqlite3_stmt;

namespace vantelo {

enum class TFieldType { AutoInc, String, Integer, LargeInt, Boolean, DateTime, Picture };

struct TFieldDef {
    QString Name;
    TFieldType Type = TFieldType::String;
    int Size = 0;  // characters, for String
    // Paths are kept whole even when longer than Size: a cut path names another file.
    bool KeepWhole = false;
};

// Raised for a file that cannot be used or a statement that fails.
class ETableError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// The file is locked by another connection for longer than the busy wait:
// it is in use, not damaged.
class ETableBusy : public ETableError {
public:
    using ETableError::ETableError;
};

enum class TDataSetState { Inactive, Browse, Edit, Insert };

class TTable {
public:
    // `tableName` names the table inside the file; field 0 must be the AutoInc `ID`.
    TTable(QString tableName, QVector<TFieldDef> fields);
    ~TTable();
    TTable(const TTable&) = delete;
    TTable& operator=(const TTable&) = delete;

    const QString& TableName() const { return m_tableName; }
    const QVector<TFieldDef>& Fields() const { return m_fields; }
    int FieldIndex(const QString& name) const;  // throws for an unknown name

    QString FileName;

    // Opens FileName, creating the file with an empty table when it does not
    // exist. Throws ETableError when the file is not a usable table file (not
    // a database, damaged, another layout); the file is left untouched then.
    void Open();
    // Open(), but a file that cannot be used is moved aside (FileName plus
    // ".unreadable-<date>-<time>") and an empty table is created in its place.
    // Returns a sentence for the user when that happened, else empty. When even
    // the move fails, the table lives in memory only and the note says so.
    // A file another program keeps locked is never moved: it is opened
    // read-only when it can be read, else an empty table in memory is used,
    // and the note says which.
    QString OpenOrRecover();
    // An empty table that lives in memory only (no file is read or written).
    void OpenInMemory();
    // Cancels a pending edit or insert and closes the file.
    void Close();
    bool Active() const { return m_db != nullptr; }
    TDataSetState State() const { return m_state; }
    // The file is written by every post; kept for callers that save explicitly.
    void SaveToFile() {}

    // Ordering: field names separated by ";" (empty: the order of IDs).
    void SetIndexFieldNames(const QString& names);
    QString IndexFieldNames() const { return m_index.join(';'); }
    // Equality filter; an empty list shows all records. Keeps the cursor on
    // the same record when it is still visible.
    void SetFilter(const QVector<QPair<QString, QVariant>>& equals);
    void ClearFilter() { SetFilter({}); }

    // Cursor over the visible records.
    int RecordCount() const { return int(m_ids.size()); }
    bool IsEmpty() const { return m_ids.empty(); }
    int RecNo() const { return m_row; }  // 0-based; -1 when empty
    bool Bof() const { return m_bof; }
    bool Eof() const { return m_eof; }
    void First();
    void Last();
    void Next();
    void Prior();
    void MoveTo(int row);
    qint64 CurrentId() const;
    // Moves to the first visible record whose field equals `value` exactly.
    bool Locate(const QString& field, const QVariant& value);
    // ID of the first record in the whole table with field == value, or -1.
    qint64 Lookup(const QString& field, const QVariant& value) const;

    // Editing. A pending edit or insert that was changed is posted before the
    // cursor moves or another one starts; an unchanged one is dropped.
    void Append();
    void Edit();
    void Post();
    void Cancel();
    void Delete();  // the current record; committed at once
    bool Modified() const { return m_modified; }

    // Field access on the current record (or on the pending buffer while
    // editing). Strings longer than their field are cut, except KeepWhole.
    QVariant Value(const QString& field) const;
    QVariant Value(int field) const;
    void SetValue(const QString& field, const QVariant& value);
    void SetValue(int field, const QVariant& value);
    QString AsString(const QString& field) const { return Value(field).toString(); }
    bool IsNull(const QString& field) const { return Value(field).isNull(); }
    // Pictures are stored as PNG bytes (raw bytes set through SetValue are
    // kept as they are); any image format reads back.
    void SetPicture(const QString& field, const QImage& image);
    QImage Picture(const QString& field) const;

    // Value of a visible row for views; pictures read as null. Rows are
    // fetched in pages and kept until the next change.
    QVariant ValueAt(int row, int field) const;

    // Re-reads the visible records from the file (changes made by other
    // table objects on the same file become visible).
    void Refresh();

    // Called after every change of the visible records (post, delete,
    // refresh, filter or order change). Returns a handle for removal.
    int AddObserver(std::function<void()> fn);
    void RemoveObserver(int handle);
    // Expires when the table is destroyed, so a view that outlives it can tell.
    std::weak_ptr<int> AliveToken() const { return m_alive; }

    // Cuts text to `size` characters without splitting a surrogate pair.
    static QString CutText(const QString& text, int size);

private:
    void CheckActive() const;
    void CheckBrowseMode();
    void EnsureIndex(const QStringList& fields) const;
    void OpenDatabase(const QString& path, bool readOnly = false);
    void OpenReadOnly();
    void CreateOrCheckSchema();
    void Reload(qint64 keepId);
    void Position(int row);
    void Notify();
    QVector<QVariant> ReadRecord(qint64 id) const;
    QVariant Normalise(int field, const QVariant& value) const;
    QString OrderClause() const;
    QString WhereClause() const;
    void BindValue(sqlite3_stmt* stmt, int pos, int field, const QVariant& value) const;
    QVariant ColumnValue(sqlite3_stmt* stmt, int col, int field) const;
    void Exec(const QString& sql) const;
    [[noreturn]] void Fail(const QString& what) const;

    QString m_tableName;
    QVector<TFieldDef> m_fields;
    sqlite3* m_db = nullptr;
    TDataSetState m_state = TDataSetState::Inactive;
    QStringList m_index;
    QVector<QPair<int, QVariant>> m_filter;  // field index, value
    std::vector<qint64> m_ids;               // visible records in order
    int m_row = -1;
    bool m_bof = true;
    bool m_eof = true;
    mutable QVector<QVariant> m_current;  // cached current record
    mutable qint64 m_currentId = -1;
    QVector<QVariant> m_buffer;  // pending edit or insert
    QVector<bool> m_changed;     // fields set since Edit/Append
    bool m_modified = false;
    mutable std::map<int, QVector<QVector<QVariant>>> m_pages;
    std::map<int, std::function<void()>> m_observers;
    mutable std::set<QString> m_indexes;  // orders with an SQL index, this session
    int m_nextObserver = 1;
    std::shared_ptr<int> m_alive = std::make_shared<int>(0);
};

}  // namespace vantelo
