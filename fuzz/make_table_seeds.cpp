// Writes the seed corpus of the table fuzz target into <dir>/table/: one file
// per table kind, made by TTable itself (two records, pictures included), each
// prefixed by the byte that picks the kind in the target.
// Usage: fuzz_make_table_seeds <dir>.
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <QColor>
#include <QImage>

#include "data/TableDefs.h"

using namespace vantelo;

int main(int argc, char** argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s <dir>\n", argv[0]);
        return 2;
    }
    const std::filesystem::path dir = std::filesystem::path(argv[1]) / "table";
    const std::filesystem::path work = std::filesystem::path(argv[1]) / "table-work";
    std::filesystem::create_directories(dir);
    // Tables left by an interrupted run are cleared first, so each one starts new and holds just
    // the two records appended below.
    std::filesystem::remove_all(work);
    std::filesystem::create_directories(work);

    QImage picture(8, 6, QImage::Format_RGB32);
    picture.fill(QColor(200, 40, 90));
    // The 7 must match the fuzz target, which picks the kind as its first byte modulo 7.
    for (int k = 0; k < 7; k++) {
        const auto kind = static_cast<TTableKind>(k);
        const TTableDef& def = TableDef(kind);
        {
            auto t = MakeTable(kind, QString::fromStdString(work.string()) + "/");
            t->Open();
            for (int r = 0; r < 2; r++) {
                t->Append();
                // Field 0 is never set here, and neither is any AutoInc field. The others vary
                // with the record: the first gets "v0", 10 and true, the second "v1", 11 and
                // false.
                for (int f = 1; f < def.Fields.size(); f++) {
                    switch (def.Fields[f].Type) {
                    case TFieldType::String: t->SetValue(f, QStringLiteral("v%1").arg(r)); break;
                    case TFieldType::Integer:
                    case TFieldType::LargeInt: t->SetValue(f, 10 + r); break;
                    case TFieldType::Boolean: t->SetValue(f, r == 0); break;
                    case TFieldType::DateTime: t->SetValue(f, QDateTime::fromSecsSinceEpoch(1700000000 + r)); break;
                    case TFieldType::Picture: t->SetPicture(def.Fields[f].Name, picture); break;
                    case TFieldType::AutoInc: break;
                    }
                }
                t->Post();
            }
            t->Close();
        }
        const std::filesystem::path file = work / def.FileName.toStdString();
        std::ifstream in(file, std::ios::binary);
        // The extra parentheses around the first argument keep this from being parsed as a
        // function declaration.
        std::vector<char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        std::ofstream out(dir / (def.Name.toStdString() + ".seed"), std::ios::binary);
        // The values 0 to 6 survive the target's modulo unchanged, so kind 3 is written as byte 3
        // and read as kind 3. The table file follows from the second byte on.
        out.put(static_cast<char>(k));
        out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    }
    std::filesystem::remove_all(work);
    std::printf("7 table seeds made in %s\n", dir.c_str());
    return 0;
}
