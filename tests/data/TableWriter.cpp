// Appends History records to a table file forever, printing each record's
// number once its Post() has returned. The crash test kills it at random.
#include "data/TableDefs.h"

#include <QCoreApplication>
#include <cstdio>

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    if (argc < 3) {
        std::fprintf(stderr, "usage: table_writer <data folder/> <first number>\n");
        return 2;
    }
    auto table = vantelo::MakeTable(vantelo::TTableKind::History, QString::fromLocal8Bit(argv[1]));
    table->Open();
    const QString padding(2000, QLatin1Char('d'));  // several pages per record
    for (long n = std::atol(argv[2]);; ++n) {
        table->Append();
        table->SetValue("NameInpt1", QString::number(n));
        table->SetValue("PathInpt1", padding + QString::number(n));
        table->Post();
        std::printf("%ld\n", n);
        std::fflush(stdout);
    }
}
