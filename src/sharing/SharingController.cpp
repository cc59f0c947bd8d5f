/*
 * Ties the window to the LAN service: it lists the peers to send to, sends files and snapshots,
 * and asks about and plays what arrives. An outgoing file goes straight to the service, while a
 * picture is first encoded on a worker and handed over from the event loop; both then pass through
 * Started, Progress and Finished, which share the maps keyed by the service's transfer id.
 * Incoming offers queue up and are put to the user one at a time, and an accepted one comes back
 * through OfferClosed with its final path. Stop has to run before the members that the worker and
 * the service's signals use are gone, so the destructor calls it.
 */
#include "SharingController.h"

#include "PeerText.h"
#include "TTetherWin1.h"
#include "core/Prompts.h"
#include "core/StoredPicture.h"
#include "core/TWindowCore.h"
#include "data/TSettingsFile.h"

#include <QAbstractButton>
#include <QBuffer>
#include <QFileInfo>
#include <QImageReader>
#include <QImageWriter>
#include <QProgressBar>
#include <QTimer>

namespace vantelo {

namespace {

// A received picture larger than this when decoded is refused.
constexpr qint64 kMaxPicturePixels = qint64(64) << 20;  // 64 Mpx, 256 MiB as RGBA

// Gives the whole text when `c` does not occur, and an empty string when it is the last character.
// With '/', "a/b/c.mp4" gives "c.mp4".
QString AfterLast(const QString& text, QChar c)
{
    const int at = text.lastIndexOf(c);
    return at < 0 ? text : text.mid(at + 1);
}

// Shows only the first 16 characters in groups of four, so "0123456789abcdef01" becomes "0123 4567
// 89ab cdef"; a shorter id simply ends early.
QString ShortFingerprint(const QString& id)
{
    QString out;
    for (int i = 0; i < std::min<int>(16, id.size()); i += 4)
        out += (i ? QStringLiteral(" ") : QString()) + id.mid(i, 4);
    return out;
}

}  // namespace

SharingController::SharingController(TWindowCore& core, TTetherWin1& tetherWin, QObject* parent)
    : QObject(parent), core_(core), tetherWin_(tetherWin), service_(std::make_unique<lan::TLanService>())
{
    // One thread, so snapshots are encoded one after another and not side by side, each holding a
    // full picture in memory.
    encoder_.setMaxThreadCount(1);
    // A queued signal stores copies of its arguments, for which Qt needs to know the type.
    qRegisterMetaType<lan::TLanOffer>();
    connect(service_.get(), &lan::TLanService::PeersChanged, this, &SharingController::RefreshRemoteUsers);
    connect(service_.get(), &lan::TLanService::TransferProgress, this, &SharingController::Progress);
    connect(service_.get(), &lan::TLanService::TransferFinished, this, &SharingController::Finished);
    connect(service_.get(), &lan::TLanService::OfferReceived, this, &SharingController::OfferReceived);
    connect(service_.get(), &lan::TLanService::OfferClosed, this, &SharingController::OfferClosed);
    connect(service_.get(), &lan::TLanService::PictureReceived, this, &SharingController::PictureReceived);
    connect(service_.get(), &lan::TLanService::Notice, this,
            [this](const QString& message) { Status(PeerText(message, 200)); });
    connect(core_.Playback, &TPlayback::FirstPictureShown, this, [this] {
            // The stores wrote the "R" record just before this signal.
            if (recordPending_ && !core_.Flags().GETTRSNAPSHOT_FLG)
                recordPending_ = false;
        });
}

SharingController::~SharingController() { Stop(); }

// The flag goes up first, so an encoded picture whose hand-over is still waiting in the event loop
// is dropped when it runs.
void SharingController::Stop()
{
    stopped_ = true;
    // The encoding task captures `this`, so it has to end before the object does; this blocks
    // until the current picture is done.
    encoder_.waitForDone();
    preparing_.clear();
    // The service's thread ends before anything its signals reach goes.
    service_->Stop();
    disconnect(service_.get(), nullptr, this, nullptr);
    // With the maps empty, a late Progress or Finished call finds no entry for its id and does
    // nothing.
    jobs_.clear();
    sends_.clear();
}

void SharingController::Status(const QString& text)
{
    core_.Status.Show(text);
}

// A settings file that fails to load is reported, and the configuration is still built from what
// the settings object holds. User name and download folder are then taken from the live options in
// place of whatever FromSettings gave.
lan::TLanConfig SharingController::ConfigFromSettings() const
{
    TSettingsFile settings(core_.Flags().CONFIG_PATH);
    QString error;
    if (!settings.Load(&error))
        Prompts().ShowError(core_.Window, error);
    lan::TLanConfig config = lan::TLanConfig::FromSettings(settings, core_.Flags().CONFIG_PATH);
    config.UserName = core_.Options().LOCAL_USER.trimmed();
    config.DownloadFolder = core_.Options().SENDFILE_PATH;
    return config;
}

bool SharingController::Start() { return Start(ConfigFromSettings()); }

// The buttons stay off until RefreshRemoteUsers finds a peer. The service is started only with a
// configuration that passed Check, and a failure goes to the status line, not to a dialog.
bool SharingController::Start(const lan::TLanConfig& config)
{
    SetSendButtons(false);
    QString error = config.Check();
    if (error.isEmpty() && service_->Start(config, &error)) {
        FindList();
        return true;
    }
    Status(QStringLiteral("LAN sharing is off: ") + error);
    return false;
}

void SharingController::SetSendButtons(bool enabled)
{
    for (const auto& b : SendButtons)
        if (b)
            b->setEnabled(enabled);
}

QStringList SharingController::Peers() const
{
    QStringList out;
    for (const TSharingPeer& p : peers_)
        out << p.Text;
    return out;
}

// An id that is not in the list leaves the selection as it was.
void SharingController::SelectPeer(const QString& id)
{
    for (const TSharingPeer& p : peers_)
        if (p.Id == id) {
            selected_ = id;
            return;
        }
}

// Empties the shown list but keeps `selected_`, so the same peer is still selected if the next
// refresh contains it.
void SharingController::FindList()
{
    peers_.clear();
    SetSendButtons(false);
    emit PeersListChanged();
    if (service_->IsRunning())
        service_->FindList();
}

void SharingController::RefreshRemoteUsers()
{
    QVector<TSharingPeer> list;
    for (const lan::TLanPeer& p : service_->Peers()) {
        if (!p.ProfileText.startsWith(QStringLiteral("MediaPlayer1")))
            continue;
        list.push_back({p.Id, PeerText(p.DisplayName(), 64)});
    }
    peers_ = list;
    // The selection survives a refresh as long as its peer is still listed; otherwise it moves to
    // the first peer, or to an empty id when there is none, which ReadyToSend turns down.
    bool kept = false;
    for (const TSharingPeer& p : peers_)
        kept = kept || p.Id == selected_;
    if (!kept)
        selected_ = peers_.isEmpty() ? QString() : peers_.first().Id;
    core_.Flags().CONNECTED_FLG = !peers_.isEmpty();
    SetSendButtons(!peers_.isEmpty());
    emit PeersListChanged();
}

// Looks in the service's current peers and not in `peers_`, which may be older. On false the user
// has already had a message or has answered No, so callers just return. `found` is meaningful only
// on true.
bool SharingController::ReadyToSend(const QString& peer, lan::TLanPeer* found)
{
    if (!service_->IsRunning()) {
        Prompts().ShowError(core_.Window, QStringLiteral("LAN sharing is not running."));
        return false;
    }
    for (const lan::TLanPeer& p : service_->Peers()) {
        if (p.Id != peer || peer.isEmpty())
            continue;
        *found = p;
        if (p.PeerState == lan::TLanPeer::State::NewKey) {
            // Used only once the user has accepted the new key.
            const QString q = QStringLiteral("%1 now presents another key.\nNew key: %2\nRemembered key: %3\n"
                                             "Use the new key from now on?")
                                  .arg(PeerText(p.UserName, 64), ShortFingerprint(p.Id), ShortFingerprint(p.OldId));
            if (!Prompts().AskYesNo(core_.Window, q))
                return false;
            // `found` was copied before this call, so its PeerState still says NewKey; the senders
            // use only its id and texts.
            service_->ConfirmTrust(p.Id);
        }
        return true;
    }
    Prompts().ShowError(core_.Window, QStringLiteral("Please, select a user on the LAN to send to (Options, Share)."));
    return false;
}

// The file is checked before the peer, so nobody is asked to accept a new key when there is
// nothing to send.
bool SharingController::SendFile(const QString& peer, const QString& path)
{
    const QString name = AfterLast(path, core_.Flags().FILE_DELIM2);
    if (path.isEmpty() || !QFileInfo(path).isFile()) {
        Prompts().ShowError(core_.Window, QStringLiteral("There is no file to send: load a file in the player first."));
        return false;
    }
    lan::TLanPeer p;
    if (!ReadyToSend(peer, &p))
        return false;
    const QString description = lan::TLanService::FileDescription(name, core_.Options().LOCAL_USER.trimmed());
    const quint64 id = service_->SendFile(p.Id, path, QStringLiteral("File"), description);
    // A picture of the file is at hand only while that same file is the current one. It is taken
    // now because Finished stores it in the history, and by then something else may be playing.
    QImage shot;
    if (core_.Flags().CURRENT_PATH == path)
        shot = core_.Playback->CurrentPicture();
    shot = ScaledToFit(shot, kShotSide);
    Started(id, {QStringLiteral("File"), path, name, PeerText(p.DisplayName(), 64), shot});
    return true;
}

// True means the encoding was started, not that the picture arrived; that is reported by Finished.
bool SharingController::SendSnapshot(const QString& peer, const QImage& picture)
{
    if (picture.isNull()) {
        Prompts().ShowMessage(core_.Window, QStringLiteral("Please, Select a Photo before Sending"));
        return false;
    }
    lan::TLanPeer p;
    if (!ReadyToSend(peer, &p))
        return false;
    const QString fileName = AfterLast(core_.Flags().CURRENT_PATH, core_.Flags().FILE_DELIM2).trimmed();
    const QString description = lan::TLanService::PictureDescription(p.ProfileText, fileName);
    const QString peerText = PeerText(p.DisplayName(), 64);
    // A large picture takes a while to encode: the window goes on meanwhile.
    const quint64 ticket = ++lastTicket_;
    TJobToken job = core_.Activity.Begin(TJobKind::Send, QStringLiteral("Preparing the picture for ") + peerText);
    // The service has no id for the picture yet, so the ticket stands in for it. Cancelling only
    // removes the ticket: the encoder runs on to its end, and the result is thrown away when it
    // finds its ticket missing.
    connect(job.get(), &TJob::CancelRequested, this, [this, ticket] { preparing_.erase(ticket); });
    preparing_[ticket] = std::move(job);
    // The worker uses only its own copies. Everything that touches members, prompts or the service
    // is in the inner call, which Qt runs on this object's thread.
    encoder_.start([this, ticket, picture, peerId = p.Id, fileName, description, peerText] {
        QByteArray png;
        QBuffer buffer(&png);
        buffer.open(QIODevice::WriteOnly);
        QImageWriter writer(&buffer, "png");
        const QString error = writer.write(picture) ? QString() : writer.errorString();
        QMetaObject::invokeMethod(
            this,
            [this, ticket, png, error, peerId, fileName, description, peerText] {
                // Cancelled, or the sharing stopped, while it was encoded.
                if (preparing_.erase(ticket) == 0 || stopped_)
                    return;
                if (!error.isEmpty()) {
                    Prompts().ShowError(core_.Window, QStringLiteral("The picture could not be made ready to send: ") + error);
                    return;
                }
                const quint64 id = service_->SendData(peerId, png, QStringLiteral("snapshot.png"),
                                                      QStringLiteral("Picture"), description);
                // Path and shot stay empty because Finished writes no history record for a
                // picture.
                Started(id, {QStringLiteral("Picture"), QString(), fileName, peerText, {}});
            },
            Qt::QueuedConnection);
    });
    return true;
}

void SharingController::SendSnapClick()
{
    SendSnapshot(selected_, core_.Playback->CurrentPicture());
}

void SharingController::Started(quint64 id, Send send)
{
    TJobToken job = core_.Activity.Begin(TJobKind::Send, QStringLiteral("Sending %1 to %2").arg(send.FileName, send.PeerText));
    job->SetRange(0, 1000);
    // Cancelling only asks the service; the job and the send entry stay until Finished is called
    // for this id.
    connect(job.get(), &TJob::CancelRequested, this, [this, id] { service_->Cancel(id); });
    jobs_[id] = std::move(job);
    sends_.insert(id, std::move(send));
}

void SharingController::Progress(quint64 id, qint64 done, qint64 total)
{
    const auto it = jobs_.find(id);
    // Progress is in thousandths to match the job's range: 3 of 4 MB gives 750. The product is
    // formed in 64 bits before it is narrowed, and an unknown total of 0 shows as 0.
    if (it != jobs_.end())
        it->second->SetValue(total > 0 ? int(done * 1000 / total) : 0);
}

void SharingController::CancelSends()
{
    // keys() is a copy, so the loop holds even if a cancel leads straight to Finished, which
    // erases from `sends_`.
    for (quint64 id : sends_.keys())
        service_->Cancel(id);
}

void SharingController::Finished(quint64 id, bool ok, const QString& message)
{
    const auto it = sends_.find(id);
    if (it == sends_.end())
        return;
    // The entry is copied and erased before any prompt opens, so a second call for the same id,
    // even one arriving during the prompt, returns at the top.
    const Send send = *it;
    sends_.erase(it);
    jobs_.erase(id);
    if (send.Kind == QStringLiteral("Picture")) {
        if (ok)
            Status(QStringLiteral("Picture sent to ") + send.PeerText);
        else
            Prompts().ShowError(core_.Window, QStringLiteral("The picture was not sent to %1: %2")
                                                  .arg(send.PeerText, PeerText(message, 300)));
        return;
    }
    if (!ok) {
        // Nothing is recorded for a send that did not arrive.
        Prompts().ShowError(core_.Window, QStringLiteral("File - %1 was not sent to %2: %3")
                                              .arg(send.FileName, send.PeerText, PeerText(message, 300)));
        return;
    }
    core_.Stores->AddTethHistRecord(send.Path, QStringLiteral("S"), send.Shot);
    Prompts().ShowMessage(core_.Window, QStringLiteral("File - ") + send.FileName + QStringLiteral(" sent to ") +
                                            send.PeerText);
}

void SharingController::OfferReceived(const lan::TLanOffer& offer)
{
    offers_.push_back(offer);
    // Asked from the event loop, never inside the service's signal.
    QTimer::singleShot(0, this, &SharingController::AskNextOffer);
}

// The question lets other events run, so this can be entered again while it is open; `asking_`
// makes such a call return and leaves its offer in the queue.
void SharingController::AskNextOffer()
{
    if (asking_ || offers_.empty())
        return;
    const lan::TLanOffer offer = offers_.front();
    offers_.pop_front();
    asking_ = true;
    // Set before the question opens, because OfferClosed compares against this id to notice that
    // the offer ended while the user was still deciding.
    askingId_ = offer.Id;
    askingClosed_ = false;
    QString question = QStringLiteral("File - ") + PeerText(offer.FileName, 255) + QStringLiteral(" sent from ") +
                       PeerText(offer.Description, 300) + QStringLiteral(" ?");
    if (offer.ReplacesExisting)
        question += QStringLiteral(" (replaces the existing file)");
    const bool yes = Prompts().AskYesNo(core_.Window, question);
    asking_ = false;
    // A closed offer gets neither Accept nor Decline. The user hears of it only after a Yes, since
    // a No needs nothing more.
    if (askingClosed_) {
        if (yes)
            Prompts().ShowError(core_.Window, QStringLiteral("File - %1 is no longer offered: it waited too long for "
                                                             "an answer.")
                                                  .arg(PeerText(offer.FileName, 255)));
    } else if (yes) {
        service_->Accept(offer.Id);
    } else {
        service_->Decline(offer.Id);
    }
    askingId_ = 0;
    // Calls that came during the question returned without taking an offer, so the next one has to
    // be started from here.
    QTimer::singleShot(0, this, &SharingController::AskNextOffer);
}

void SharingController::OfferClosed(quint64 offerId, bool accepted, const QString& finalPath)
{
    if (asking_ && offerId == askingId_)
        askingClosed_ = true;
    if (!accepted || finalPath.isEmpty())
        return;
    Status(QStringLiteral("Received ") + PeerText(AfterLast(finalPath, core_.Flags().FILE_DELIM2), 255));
    // Raised before playback starts, so the flag is already up while the file opens. If playback
    // fails, both flags are taken back here; otherwise the FirstPictureShown handler clears
    // `recordPending_` once the other flag is down.
    core_.Flags().GETTRSNAPSHOT_FLG = true;
    recordPending_ = true;
    const bool playing = core_.Playback->PlayReceivedFile(finalPath);
    if (!playing) {
        core_.Flags().GETTRSNAPSHOT_FLG = false;
        recordPending_ = false;
    }
}

// Two limits apply in turn: the encoded size before anything is read, then the pixel count from
// the header before the picture is decoded. Whatever is refused leaves `image` null and ends in
// the same message.
void SharingController::PictureReceived(const QString&, const QString&, const QByteArray& data)
{
    QImage image;
    if (data.size() <= service_->Config().MaxPictureSize) {
        QBuffer buffer;
        buffer.setData(data);
        buffer.open(QIODevice::ReadOnly);
        // Snapshots are PNG; nothing else is decoded, and nothing too large to hold.
        QImageReader reader(&buffer, "png");
        reader.setDecideFormatFromContent(false);
        const QSize size = reader.size();
        // Multiplied in 64 bits, as 65536 x 65536 would not fit an int. 8192 x 8192 is exactly the
        // limit and passes; one more column does not.
        if (size.isValid() && qint64(size.width()) * size.height() <= kMaxPicturePixels)
            image = reader.read();
    }
    if (image.isNull()) {
        Prompts().ShowMessage(core_.Window, QStringLiteral("Picture did not get sent properly."));
        return;
    }
    tetherWin_.PictureReceived(image);
}

void SharingController::ApplyLanSettings(bool localNetwork, const QString& password)
{
    // A running service's own configuration is the base, so fields not given here keep the values
    // in use; when stopped, they come from the settings file.
    lan::TLanConfig config = service_->IsRunning() ? service_->Config() : ConfigFromSettings();
    config.LocalNetwork = localNetwork;
    config.Password = password;
    config.UserName = core_.Options().LOCAL_USER.trimmed();
    config.DownloadFolder = core_.Options().SENDFILE_PATH;
    QString error = config.Check();
    if (error.isEmpty()) {
        if (service_->IsRunning() ? service_->ApplySettings(config, &error) : Start(config))
            return;
    }
    Prompts().ShowError(core_.Window, QStringLiteral("LAN sharing could not take the new settings: ") + error);
}

// Tries the values without applying them and returns Check's error text, empty when they are
// accepted. With the service stopped it starts from a default configuration and does not load the
// settings file, so no load error can pop up; only the folder is filled in.
QString SharingController::CheckLanSettings(bool localNetwork, const QString& password) const
{
    lan::TLanConfig config = service_->IsRunning() ? service_->Config() : lan::TLanConfig{};
    if (config.ConfigFolder.isEmpty())
        config.ConfigFolder = core_.Flags().CONFIG_PATH;
    config.LocalNetwork = localNetwork;
    config.Password = password;
    return config.Check();
}

}  // namespace vantelo
