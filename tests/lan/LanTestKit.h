// Instances of the sharing service for tests: each in folders of its own,
// on loopback, with a discovery port of the test's own.
#pragma once

#include "lan/TLanService.h"

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QThread>
#include <QUdpSocket>
#include <functional>
#include <gtest/gtest.h>
#include <map>
#include <memory>
#include <optional>

namespace vantelo::test {

// Runs the event loop until `done` holds or `ms` passed.
inline bool WaitFor(const std::function<bool()>& done, int ms)
{
    // The condition is tested before the clock, so one that already holds succeeds without running
    // any events. Queued signals are delivered inside processEvents(), which is why tests wait
    // here and do not simply sleep.
    QElapsedTimer t;
    t.start();
    while (!done()) {
        if (t.elapsed() > ms)
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        // The short sleep keeps the loop from using a whole core while other threads and processes
        // do the work.
        QThread::msleep(5);
    }
    return true;
}

// A UDP port nobody uses right now.
inline quint16 FreeDiscoveryPort()
{
    QUdpSocket s;
    // Port 0 lets the system choose a free port. The socket closes on return, which frees the port
    // for the instances of the test.
    s.bind(QHostAddress(QStringLiteral("127.0.0.1")), 0);
    return s.localPort();
}

// One instance with its folders, its settings and a record of the signals its service sent. A test
// changes Cfg before Start(), and reads the records after a WaitFor().
struct TInstance {
    // Declared before Service and so destroyed after it: the folders outlast the service that uses
    // them.
    QTemporaryDir Root;
    QString Config, Download;
    lan::TLanConfig Cfg;
    std::unique_ptr<lan::TLanService> Service;
    std::vector<lan::TLanOffer> Offers;
    // Offer id, whether it was accepted and stored, and the path, in the order of closing.
    std::vector<std::tuple<quint64, bool, QString>> Closed;
    // An entry exists only once a transfer has ended, so count() tells a running transfer from a
    // failed one.
    std::map<quint64, std::pair<bool, QString>> Finished;
    std::map<quint64, qint64> FirstProgress;
    std::vector<QByteArray> Pictures;
    // AutoAccept wins when both flags are set; with neither, the offer stays open.
    bool AutoAccept = true;
    bool AutoDecline = false;

    TInstance(quint16 discoveryPort, const QString& user, const QString& password = {})
    {
        Config = Root.filePath(QStringLiteral("config"));
        Download = Root.filePath(QStringLiteral("Downloads"));
        QDir().mkpath(Config);
        QDir().mkpath(Download);
        Cfg.UserName = user;
        Cfg.Password = password;
        Cfg.ConfigFolder = Config;
        Cfg.DownloadFolder = Download;
        Cfg.DiscoveryPort = discoveryPort;
        Cfg.AnnounceIntervalMs = 1000;
        Cfg.PeerExpiryMs = 30000;
    }

    // The handlers run on this thread (the service object's), not the
    // engine's: they write what the test reads.
    bool Start()
    {
        // A restart replaces the old service and the connections that hung on it, but the records
        // are not cleared, so results of the earlier run stay in them.
        Service = std::make_unique<lan::TLanService>();
        QObject::connect(Service.get(), &lan::TLanService::OfferReceived, Service.get(),
                         [this](const lan::TLanOffer& o) {
            // Recorded before it is answered, so even an offer accepted at once leaves a trace.
            Offers.push_back(o);
            if (AutoAccept)
                Service->Accept(o.Id);
            else if (AutoDecline)
                Service->Decline(o.Id);
        });
        QObject::connect(Service.get(), &lan::TLanService::OfferClosed, Service.get(),
                         [this](quint64 id, bool ok, const QString& path) { Closed.emplace_back(id, ok, path); });
        QObject::connect(Service.get(), &lan::TLanService::TransferFinished, Service.get(),
                         [this](quint64 id, bool ok, const QString& m) { Finished[id] = {ok, m}; });
        QObject::connect(Service.get(), &lan::TLanService::TransferProgress, Service.get(),
                         [this](quint64 id, qint64 done, qint64) {
            // emplace() leaves an existing entry alone, so later reports do not overwrite the
            // first.
            FirstProgress.emplace(id, done);
        });
        QObject::connect(Service.get(), &lan::TLanService::PictureReceived, Service.get(),
                         [this](const QString&, const QString&, const QByteArray& d) { Pictures.push_back(d); });
        QString error;
        const bool ok = Service->Start(Cfg, &error);
        EXPECT_TRUE(ok) << error.toStdString();
        return ok;
    }

    std::optional<lan::TLanPeer> Listed(const QString& id) const
    {
        // Peers() leaves out what the service does not list, such as a refused peer; Seen() looks
        // through AllPeers() instead.
        for (const auto& p : Service->Peers())
            if (p.Id == id)
                return p;
        return std::nullopt;
    }
    std::optional<lan::TLanPeer> Seen(const QString& id) const
    {
        for (const auto& p : Service->AllPeers())
            if (p.Id == id)
                return p;
        return std::nullopt;
    }
    bool Paired(const QString& id) const
    {
        const auto p = Listed(id);
        return p && p->PeerState == lan::TLanPeer::State::Paired;
    }
    // Files in the download folder, hidden ones included.
    QStringList Files() const
    {
        return QDir(Download).entryList(QDir::Files | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
    }
};

inline QByteArray FileSha256(const QString& path)
{
    QFile f(path);
    // A file that cannot be opened gives an empty array, which equals no real hash. The device is
    // read piece by piece, so a large file is not held in memory.
    if (!f.open(QIODevice::ReadOnly))
        return {};
    QCryptographicHash h(QCryptographicHash::Sha256);
    h.addData(&f);
    return h.result();
}

}  // namespace vantelo::test
