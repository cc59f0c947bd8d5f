// Offers: received files asked about one at a time, accepted or declined.
#include "lan/TLanEngine.h"

#include "lan/TConn.h"

#include "lan/LanProtocol.h"
#include "lan/TFileSink.h"
#include "lan/TFileSource.h"
#include "lan/THandshaker.h"
#include "lan/TSpake2.h"
#include "lan/TTlsChannel.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonObject>
#include <QNetworkDatagram>
#include <QNetworkInterface>
#include <QRandomGenerator>
#include <QSaveFile>
#include <QThread>
#include <QTcpServer>
#include <QUdpSocket>
#include <QtEndian>

#include <cerrno>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

namespace vantelo::lan {

// Holds received files under temporary names until the user answers, then renames them into place
// or deletes them. QueueOffer appends to m_offers, and AskNext puts the front one to the service,
// with m_asking keeping it to one open question. DoAnswer settles an offer, reports how it closed
// and calls AskNext for the next. CleanLeftovers stands apart and sweeps the download folder of
// old temporary files.
void TLanEngine::QueueOffer(const TLanOffer& offer)
{
    m_offers.push_back(offer);
    AskNext();
}

void TLanEngine::AskNext()
{
    if (m_asking || m_offers.empty())
        return;
    TLanOffer& o = m_offers.front();
    const int dir = OpenDownloadFolder();
    struct stat st {};
    // Looked up when the question is asked, not when the offer is queued, because an offer
    // accepted in between may have created that name. A link counts as existing even if its target
    // is gone.
    o.ReplacesExisting = dir >= 0 && ::fstatat(dir, QFile::encodeName(o.FileName).constData(), &st, AT_SYMLINK_NOFOLLOW) == 0;
    if (dir >= 0)
        ::close(dir);
    // Set before the signal, so that an answer given directly from a slot finds the question
    // marked as open.
    m_asking = true;
    m_offerTimer.start(Config.OfferTimeoutMs);
    emit m_service->OfferReceived(o);
}

void TLanEngine::DoAnswer(quint64 offerId, bool accept)
{
    auto it = std::find_if(m_offers.begin(), m_offers.end(), [&](const TLanOffer& o) { return o.Id == offerId; });
    if (it == m_offers.end())
        return;
    const TLanOffer offer = *it;
    // Worked out before the erase, which invalidates `it`. Answering an offer further back leaves
    // the open question and its timer running, and AskNext then does nothing.
    const bool asked = it == m_offers.begin() && m_asking;
    m_offers.erase(it);
    if (asked) {
        m_asking = false;
        m_offerTimer.stop();
    }
    const int dir = OpenDownloadFolder();
    const QByteArray temp = QFile::encodeName(QFileInfo(offer.TempPath).fileName());
    QString finalPath;
    if (dir >= 0 && accept) {
        // rename() replaces a file, or a link, of that name in the folder
        // itself: nothing is written through a link.
        struct stat st {};
        // A folder is singled out for its own message, as a file cannot be renamed over it.
        // Otherwise the mode is set before the rename, so the file never shows under its final
        // name with the temporary mode.
        if (::fstatat(dir, QFile::encodeName(offer.FileName).constData(), &st, AT_SYMLINK_NOFOLLOW) == 0 &&
            S_ISDIR(st.st_mode)) {
            emit m_service->Notice(QStringLiteral("\"%1\" is a folder; the received file was not saved.")
                                       .arg(DisplayText(offer.FileName)));
        } else if (::fchmodat(dir, temp.constData(), m_fileMode, 0) == 0 &&
                   ::renameat(dir, temp.constData(), dir, QFile::encodeName(offer.FileName).constData()) == 0) {
            finalPath = QDir(Config.DownloadFolder).filePath(offer.FileName);
        } else {
            emit m_service->Notice(QStringLiteral("The received file could not be saved."));
        }
    }
    if (dir >= 0) {
        // An empty finalPath stands for declined, blocked by a folder or failed; in each case the
        // temporary file goes.
        if (finalPath.isEmpty())
            ::unlinkat(dir, temp.constData(), 0);
        ::close(dir);
    }
    emit m_service->OfferClosed(offer.Id, !finalPath.isEmpty(), finalPath);
    if (!finalPath.isEmpty())
        emit m_service->FileReceived(offer.PeerId, offer.Description, finalPath);
    AskNext();
}

void TLanEngine::CleanLeftovers()
{
    const int dir = OpenDownloadFolder();
    if (dir < 0)
        return;
    // closedir closes the descriptor it was given, so it gets a duplicate and `dir` stays usable
    // for fstatat and unlinkat.
    DIR* d = ::fdopendir(::dup(dir));
    if (d) {
        const time_t now = ::time(nullptr);
        while (dirent* e = ::readdir(d)) {
            const QByteArray name(e->d_name);
            struct stat st {};
            // Links are not followed and only regular files pass, so a link or folder with a
            // matching prefix is left alone.
            if (::fstatat(dir, e->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(st.st_mode))
                continue;
            const bool offer = name.startsWith(kOfferPrefix);
            // Ages are in seconds, the limit in milliseconds. With a limit of 60000, a partial
            // file 60 seconds old stays and one of 61 goes. Offer files go at any age, so this
            // must not run while one awaits its answer.
            const bool stalePart = name.startsWith(kPartPrefix) &&
                                   qint64(now - st.st_mtime) * 1000 > Config.PartialKeepMs;
            if (offer || stalePart)
                ::unlinkat(dir, e->d_name, 0);
        }
        ::closedir(d);
    }
    ::close(dir);
}

}  // namespace vantelo::lan
