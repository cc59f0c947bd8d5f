// The table loader (TTable, target vantelo_data): the first byte picks one of
// the program's seven tables, the rest is its file. Open it as the program
// does, walk every record and field (pictures decoded), order and filter the
// table, then append, post and delete a record. A file that is not a usable
// table must be refused with ETableError and nothing else.
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <string>

#include <QFile>
#include <QImage>

#include "data/TableDefs.h"

using namespace vantelo;

namespace {

volatile int64_t g_sink;

const std::string& Dir()
{
    static const std::string dir = [] {
        const char* base = access("/dev/shm", W_OK) == 0 ? "/dev/shm" : "/tmp";
        std::string d = std::string(base) + "/vantelo-table-fuzz-" + std::to_string(getpid());
        mkdir(d.c_str(), 0700);
        return d;
    }();
    return dir;
}

void RemoveFiles(const QString& path)
{
    for (const char* suffix : {"", "-journal", "-wal", "-shm"})
        QFile::remove(path + suffix);
}

void Walk(TTable& t, const TTableDef& def)
{
    int64_t sum = 0;
    const int rows = std::min(t.RecordCount(), 100);
    for (int row = 0; row < rows; row++) {
        t.MoveTo(row);
        sum += t.CurrentId();
        for (int f = 0; f < def.Fields.size(); f++) {
            const QVariant v = t.Value(f);
            sum += v.toString().size();
            sum += t.ValueAt(row, f).isNull();
            if (def.Fields[f].Type == TFieldType::Picture)
                sum += t.Picture(def.Fields[f].Name).width();
        }
    }
    for (t.First(); !t.Eof() && sum < (1 << 30); t.Next())
        sum++;
    g_sink = sum;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 1)
        return 0;
    const auto kind = static_cast<TTableKind>(data[0] % 7);
    const TTableDef& def = TableDef(kind);
    const QString dir = QString::fromStdString(Dir()) + "/";
    const QString path = dir + def.FileName;
    RemoveFiles(path);
    {
        QFile f(path);
        if (!f.open(QIODevice::WriteOnly))
            return 0;
        f.write(reinterpret_cast<const char*>(data + 1), static_cast<qint64>(size - 1));
    }

    {
        std::unique_ptr<TTable> t = MakeTable(kind, dir);
        try {
            t->Open();
            Walk(*t, def);
            t->SetIndexFieldNames(def.Index);
            Walk(*t, def);
            if (!t->IsEmpty()) {
                t->First();
                const QVariant first = t->Value(1);
                t->Locate(def.Fields[1].Name, first);
                (void)t->Lookup(def.Fields[1].Name, first);
                t->SetFilter({{def.Fields[1].Name, first}});
                Walk(*t, def);
                t->ClearFilter();
            }
            t->Append();
            t->SetValue(1, QStringLiteral("fuzz"));
            t->Post();
            t->Last();
            t->Edit();
            t->SetValue(1, QStringLiteral("fuzz, edited"));
            t->Post();
            t->Delete();
            t->Refresh();
            Walk(*t, def);
            t->Close();
        } catch (const ETableError&) {
            // Refused: not a usable table file, or a statement the damaged file fails.
        }
    }
    RemoveFiles(path);
    return 0;
}
