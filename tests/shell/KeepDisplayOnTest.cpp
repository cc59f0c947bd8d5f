// The screensaver inhibit against a screensaver service of the test's own, on
// a private session bus started for this test.
#include "shell/KeepDisplayOn.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QProcess>
#include <QSet>
#include <QTest>
#include <gtest/gtest.h>

using namespace vantelo;

namespace {

// Answers on the bus as the screensaver service would and keeps the books that the test reads.
// Calls arrive through this thread's event loop, so held and next change only while the test waits
// in qWaitFor or qWait.
class FakeScreenSaver : public QObject {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.ScreenSaver")
public:
    QSet<uint> held;
    // Starts at 1 so that no cookie is 0, the value Cookie() gives when nothing is held.
    uint next = 1;
public slots:
    uint Inhibit(const QString&, const QString&)
    {
        held.insert(next);
        return next++;
    }
    void UnInhibit(uint cookie) { held.remove(cookie); }
};

}  // namespace

TEST(KeepDisplayOn, HoldsOneInhibitAtMostAndGivesEveryOneBack)
{
    QProcess bus;
    bus.start(QStringLiteral("dbus-daemon"), {"--session", "--nofork", "--print-address"});
    ASSERT_TRUE(bus.waitForStarted(5000));
    ASSERT_TRUE(bus.waitForReadyRead(5000));
    const QString address = QString::fromUtf8(bus.readLine()).trimmed();
    ASSERT_FALSE(address.isEmpty());
    // Set before keep exists, so that a session bus opened from here on is the private daemon and
    // not the desktop's.
    qputenv("DBUS_SESSION_BUS_ADDRESS", address.toUtf8());

    FakeScreenSaver saver;
    QDBusConnection service = QDBusConnection::connectToBus(address, QStringLiteral("fake-screensaver"));
    ASSERT_TRUE(service.isConnected());
    ASSERT_TRUE(service.registerObject(QStringLiteral("/org/freedesktop/ScreenSaver"), &saver,
                                       QDBusConnection::ExportAllSlots));
    ASSERT_TRUE(service.registerService(QStringLiteral("org.freedesktop.ScreenSaver")));

    {
        KeepDisplayOn keep;
        // Asked, given back and asked again before the first answer came.
        keep.Set(true);
        keep.Set(false);
        keep.Set(true);
        // next is 3 once both Inhibit calls have come in, with cookies 1 and 2 handed out. The
        // further 200 ms leave time for the surplus one to be given back, so that one cookie is
        // held and it is the one keep reports.
        ASSERT_TRUE(QTest::qWaitFor([&] { return saver.next == 3 && keep.Cookie() != 0; }, 5000));
        QTest::qWait(200);
        EXPECT_EQ(saver.held.size(), 1);
        EXPECT_TRUE(saver.held.contains(keep.Cookie()));

        keep.Set(false);
        EXPECT_TRUE(QTest::qWaitFor([&] { return saver.held.isEmpty(); }, 5000));
        EXPECT_EQ(keep.Cookie(), 0u);

        keep.Set(true);
        ASSERT_TRUE(QTest::qWaitFor([&] { return saver.held.size() == 1; }, 5000));
    }
    // Destroyed while holding one: given back too.
    EXPECT_TRUE(QTest::qWaitFor([&] { return saver.held.isEmpty(); }, 5000));

    QDBusConnection::disconnectFromBus(QStringLiteral("fake-screensaver"));
    bus.terminate();
    bus.waitForFinished(3000);
}

#include "KeepDisplayOnTest.moc"
