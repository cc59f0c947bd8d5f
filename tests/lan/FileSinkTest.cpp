// The receiver's sink: what it is given ends up in the file at its offset,
// hashed together with the bytes a resume already held, and a disk that
// refuses fails it instead of losing bytes quietly.
#include "lan/LanCrypto.h"
#include "lan/TFileSink.h"

#include <QByteArray>
#include <QFile>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <functional>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <mutex>
#include <unistd.h>

using namespace vantelo::lan;

namespace {

struct TWakes {
    std::mutex Mutex;
    std::condition_variable Cv;
    int Count = 0;
    std::function<void()> Callback()
    {
        return [this] {
            std::lock_guard l(Mutex);
            ++Count;
            Cv.notify_all();
        };
    }
    // Waits for the sink's next word, or for `done`, at most 10 s.
    bool Until(const std::function<bool()>& done)
    {
        std::unique_lock l(Mutex);
        return Cv.wait_for(l, std::chrono::seconds(10), [&] { return done(); });
    }
};

QByteArray RandomBytes(qint64 n)
{
    QByteArray b(n, '\0');
    for (qint64 i = 0; i < n; i += 4) {
        const quint32 v = QRandomGenerator::global()->generate();
        std::memcpy(b.data() + i, &v, size_t(std::min<qint64>(4, n - i)));
    }
    return b;
}

// Feeds `data` in pieces of `piece` bytes, waiting whenever every block is busy.
void Feed(TFileSink& sink, TWakes& wakes, const QByteArray& data, qint64 piece)
{
    qint64 done = 0;
    while (done < data.size()) {
        qint64 room = 0;
        char* to = nullptr;
        ASSERT_TRUE(wakes.Until([&] { return (to = sink.Space(&room)) != nullptr || sink.Failed(); }));
        ASSERT_FALSE(sink.Failed());
        const qint64 n = std::min({room, piece, data.size() - done});
        std::memcpy(to, data.constData() + done, size_t(n));
        sink.Commit(n);
        done += n;
    }
}

}  // namespace

TEST(FileSink, StoresAndHashesWholeBlocksAndTails)
{
    constexpr qint64 MiB = 1 << 20;
    struct Case {
        qint64 Held;  // what a resume found in the file
        qint64 Size;
        qint64 Piece;
    };
    const Case cases[] = {
        {0, 0, 1000},          {0, 1, 1000},           {0, 4096, 4096},         {0, MiB, 65536},
        {0, MiB + 1, 100003},  {0, 9 * MiB + 123, 262144}, {MiB, 3 * MiB + 5, 77777},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(testing::Message() << "held " << k.Held << " size " << k.Size);
        QTemporaryDir dir;
        const QByteArray path = QFile::encodeName(dir.filePath("part"));
        const QByteArray held = RandomBytes(k.Held), data = RandomBytes(k.Size);
        const int fd = ::open(path.constData(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
        ASSERT_GE(fd, 0);
        ASSERT_EQ(::write(fd, held.constData(), size_t(held.size())), held.size());
        TSha256 hash;
        hash.Add(held);
        TWakes wakes;
        {
            TFileSink sink(fd, k.Held, &hash, wakes.Callback());
            Feed(sink, wakes, data, k.Piece);
            sink.Finish();
            ASSERT_TRUE(wakes.Until([&] { return sink.Finished() || sink.Failed(); }));
            ASSERT_FALSE(sink.Failed());
            EXPECT_EQ(sink.Stored(), k.Held + k.Size);
            EXPECT_EQ(sink.Digest(), Sha256(held + data));
        }
        ::close(fd);
        QFile f(QString::fromLocal8Bit(path));
        ASSERT_TRUE(f.open(QIODevice::ReadOnly));
        EXPECT_TRUE(f.readAll() == held + data);  // no padding from the aligned blocks
    }
}

TEST(FileSink, ADiskThatRefusesFailsTheSink)
{
    const int fd = ::open("/dev/full", O_WRONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    TSha256 hash;
    TWakes wakes;
    {
        TFileSink sink(fd, 0, &hash, wakes.Callback());
        const QByteArray data = RandomBytes(3 << 20);
        qint64 done = 0;
        // Blocks come back only while writes succeed: the failure must show
        // before the pool runs dry for good.
        while (!sink.Failed() && done < data.size()) {
            qint64 room = 0;
            char* to = nullptr;
            ASSERT_TRUE(wakes.Until([&] { return (to = sink.Space(&room)) != nullptr || sink.Failed(); }));
            if (!to)
                break;
            const qint64 n = std::min(room, data.size() - done);
            std::memcpy(to, data.constData() + done, size_t(n));
            sink.Commit(n);
            done += n;
        }
        sink.Finish();
        ASSERT_TRUE(wakes.Until([&] { return sink.Failed(); }));
        EXPECT_FALSE(sink.Finished());
        EXPECT_EQ(sink.Stored(), 0);
        qint64 room = 0;
        EXPECT_EQ(sink.Space(&room), nullptr);
    }
    ::close(fd);
}
