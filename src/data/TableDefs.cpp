/*
 * Holds the fixed description of each table and makes closed TTable objects from it. Build() lists
 * the definitions once, TableDef() keeps that list for the life of the program and looks entries
 * up by enum value, and MakeTable() turns one entry into a table with its file name set. The small
 * helpers above Build() only shorten the field lists.
 */
#include "TableDefs.h"

namespace vantelo {

namespace {

TFieldDef Id() { return {QStringLiteral("ID"), TFieldType::AutoInc}; }
// The name goes through fromLatin1, so field names must stay within Latin-1. The size is the
// nominal length of the text field.
TFieldDef Text(const char* name, int size) { return {QString::fromLatin1(name), TFieldType::String, size}; }
// A path field: its nominal size is kept for views, but the value is never cut.
TFieldDef PathText(const char* name, int size)
{
    return {QString::fromLatin1(name), TFieldType::String, size, true};
}
// For types without a length: the size keeps the default that TFieldDef gives it.
TFieldDef Of(const char* name, TFieldType type) { return {QString::fromLatin1(name), type}; }

QVector<TTableDef> Build()
{
    using T = TFieldType;
    // The entries must be appended in the order of TTableKind, because TableDef() uses the enum
    // value as the position. A new kind needs its entry at the same place in both lists, or every
    // later kind gets its neighbour's fields and file.
    QVector<TTableDef> defs;
    defs.append({TTableKind::Favorites, "Favorites", "Favorites.cds", "Path",
                 {Id(), Text("Name", 50), Text("Description", 100), PathText("Path", 200), Text("Type", 10),
                  Of("MoveShot", T::Picture), Text("DateAdded", 25)}});
    defs.append({TTableKind::History, "History", "History.cds", "",
                 {Id(), Text("NameInpt1", 50), Text("NameInpt2", 50), Text("NameOut", 50), PathText("PathInpt1", 200),
                  PathText("PathInpt2", 200), PathText("PathOut", 200), Text("Description", 240),
                  Text("TypeInpt1", 10), Text("TypeInpt2", 10), Text("TypeOut", 10), Text("Operation", 20),
                  Text("DateAdded", 25)}});
    defs.append({TTableKind::Options, "Options", "Options.cds", "ID",
                 {Id(), Text("Style", 25), PathText("StartupFolder", 200), Of("WinLeft", T::Integer),
                  Of("WinTop", T::Integer), Of("WinHeight", T::Integer), Of("WinWidth", T::Integer),
                  Text("FontName", 50), Of("FontSize", T::Integer), Of("FontColor", T::LargeInt),
                  Of("FontBold", T::Boolean), Of("FontItalic", T::Boolean), Of("AutoSaveToFldr", T::Boolean),
                  PathText("DownLoadFldr", 200), Text("UserNameDisp", 50), Of("TileColor", T::LargeInt),
                  Of("AutoLoop", T::Boolean), Of("GridColor", T::LargeInt), Of("SetTabEdit", T::Boolean),
                  Of("LastUpdate", T::DateTime), Of("ShowTips", T::Boolean)}});
    defs.append({TTableKind::SlideShows, "SlideShows", "SlideShows.cds", "SSName",
                 {Id(), Text("SSName", 50), Text("SSDescription", 100), PathText("MediaPath", 200),
                  Text("Type", 10), Of("Picture", T::Picture), Of("PhotoTime", T::Integer), Text("DateAdded", 25)}});
    // Two index fields are joined by a semicolon, so captures are ordered by FileName and then by
    // Path.
    defs.append({TTableKind::CapHistory, "CapHistory", "CapHistory.cds", "FileName;Path",
                 {Id(), Text("FileName", 50), Text("Description", 100), PathText("Path", 200), Text("Type", 10),
                  Of("CaptShot", T::Picture), Text("DateAdded", 25)}});
    defs.append({TTableKind::TethHist, "TethHist", "TethHist.cds", "Path",
                 {Id(), Text("FileName", 50), Text("Description", 100), PathText("Path", 200), Text("Type", 10),
                  Of("MoveShot", T::Picture), Text("Sentrecv", 1), Text("DateAdded", 25)}});
    defs.append({TTableKind::SldShwHist, "SldShwHist", "SldShwHist.cds", "Path",
                 {Id(), Text("FileName", 50), Text("Description", 100), PathText("Path", 200), Text("Type", 10),
                  Of("MoveShot", T::Picture), Text("SldShwName", 25), Text("DateAdded", 25)}});
    return defs;
}

}  // namespace

const TTableDef& TableDef(TTableKind kind)
{
    // Built on the first call and never changed afterwards, so the returned reference stays valid
    // until the program ends. The lookup is by position: TethHist has the value 5 and gets the
    // sixth entry.
    static const QVector<TTableDef> defs = Build();
    return defs[int(kind)];
}

std::unique_ptr<TTable> MakeTable(TTableKind kind, const QString& dataPath)
{
    const TTableDef& def = TableDef(kind);
    auto table = std::make_unique<TTable>(def.Name, def.Fields);
    // Plain joining, so dataPath must already end with a separator: "data/" gives
    // "data/Options.cds", while "data" would give "dataOptions.cds". The table is neither opened
    // nor indexed here; a caller who wants the default order takes Index from TableDef().
    table->FileName = dataPath + def.FileName;
    return table;
}

}  // namespace vantelo
