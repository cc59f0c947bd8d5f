// A writer killed in the middle of adding records never leaves the file
// unreadable, and every record whose add returned is there afterwards.
#include "data/TableDefs.h"

#include <QProcess>
#include <QRandomGenerator>
#include <QSet>
#include <QTemporaryDir>
#include <QThread>
#include <gtest/gtest.h>
#include <signal.h>

using namespace vantelo;

TEST(TableCrashTest, KilledWriterLosesNoAcknowledgedRecord)
{
    QTemporaryDir dir;
    const QString data = dir.path() + "/";
    QSet<long> acknowledged;
    long next = 1;
    for (int round = 0; round < 12; ++round) {
        QProcess writer;
        writer.start(TABLE_WRITER, {data, QString::number(next)});
        ASSERT_TRUE(writer.waitForStarted());
        // Once it has acknowledged a record (a loaded machine may start it
        // slowly), let it write for a while, then kill it without warning.
        QByteArray output;
        while (!output.contains('\n') && writer.waitForReadyRead(15000))
            output += writer.readAllStandardOutput();
        ASSERT_TRUE(output.contains('\n')) << "the writer acknowledged nothing in round " << round;
        QThread::msleep(20 + QRandomGenerator::global()->bounded(200));
        ::kill(pid_t(writer.processId()), SIGKILL);
        ASSERT_TRUE(writer.waitForFinished(10000));
        output += writer.readAllStandardOutput();
        const QList<QByteArray> lines = output.split('\n');
        // Only complete lines count: the last one may have been cut by the kill.
        for (int i = 0; i + 1 < lines.size(); ++i) {
            acknowledged.insert(lines[i].toLong());
            next = std::max(next, lines[i].toLong() + 1);
        }
        next += 1000;  // numbers of a round never repeat, acknowledged or not

        auto table = MakeTable(TTableKind::History, data);
        ASSERT_NO_THROW(table->Open()) << "round " << round;
        QSet<long> stored;
        for (table->First(); !table->Eof(); table->Next()) {
            const long n = table->AsString("NameInpt1").toLong();
            EXPECT_FALSE(stored.contains(n)) << n;
            stored.insert(n);
            EXPECT_TRUE(table->AsString("PathInpt1").endsWith(QString::number(n)));
        }
        for (long n : acknowledged)
            ASSERT_TRUE(stored.contains(n)) << "record " << n << " lost in round " << round;
    }
    EXPECT_GT(acknowledged.size(), 12);
}
