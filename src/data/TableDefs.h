// The seven tables of the program: file names, fields and default order.
#pragma once

#include "TTable.h"

#include <memory>

namespace vantelo {

enum class TTableKind { Favorites, History, Options, SlideShows, CapHistory, TethHist, SldShwHist };

struct TTableDef {
    TTableKind Kind;
    QString Name;       // table name inside the file
    QString FileName;   // file in DATAPATH
    QString Index;      // index field names the main window uses
    QVector<TFieldDef> Fields;
};

const TTableDef& TableDef(TTableKind kind);
// A closed table of that kind with FileName = dataPath + its file name.
std::unique_ptr<TTable> MakeTable(TTableKind kind, const QString& dataPath);

}  // namespace vantelo
