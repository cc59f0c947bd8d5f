// LAN sharing for the window: the program's ISharing over the LAN service.
// It keeps the remote user list (peer ids, never positions), sends files and
// snapshots off the UI thread, each holding a Send job of the core's activity
// (its progress and Cancel) while it runs, asks about
// offered files one at a time, shows received pictures in the received-photos
// window and writes the TethHist records ("S" after a confirmed send, "R" on
// the first picture of a received file as it plays).
//
// UI thread only; the service delivers its signals here.
#pragma once

#include "core/TFeature.h"

#include "core/CrossFeature.h"
#include "core/TActivity.h"
#include "lan/TLanService.h"

#include <QHash>
#include <QImage>
#include <QObject>
#include <QPointer>
#include <QThreadPool>
#include <deque>
#include <map>
#include <functional>
#include <memory>

class QAbstractButton;

namespace vantelo {

class TTetherWin1;
class TWindowCore;

class SharingController : public QObject, public ISharing, public TFeature {
    Q_OBJECT
public:
    SharingController(TWindowCore& core, TTetherWin1& tetherWin, QObject* parent = nullptr);
    ~SharingController() override;

    // Set by the main window before Start.
    // "Send Snap" and the Favorites tab's "Send": enabled while a peer is listed.
    QList<QPointer<QAbstractButton>> SendButtons;

    // The configuration from settings.ini and the options (LOCAL_USER, SENDFILE_PATH).
    lan::TLanConfig ConfigFromSettings() const;
    // Starts the service (the show step of the main window) and looks for peers.
    bool Start();
    bool Start(const lan::TLanConfig& config);
    lan::TLanService& Service() { return *service_; }

    // ISharing.
    QStringList Peers() const override;
    QVector<TSharingPeer> PeerList() const override { return peers_; }
    QString SelectedPeer() const override { return selected_; }
    void SelectPeer(const QString& id) override;
    void FindList() override;
    bool SendFile(const QString& peer, const QString& path) override;
    bool SendSnapshot(const QString& peer, const QImage& picture) override;
    void ApplyLanSettings(bool localNetwork, const QString& password) override;
    QString CheckLanSettings(bool localNetwork, const QString& password) const override;

    // "Send Snap": the player's picture to the selected peer.
    void SendSnapClick();
    // Rebuilds the remote user list from the service's peers.
    void RefreshRemoteUsers();
    // Stops every running send.
    void CancelSends();
    // Stops the service's thread; nothing is reported after.
    void Stop() override;
    // Sends still running.
    int RunningSends() const { return int(sends_.size()); }

signals:
    // The list of peers changed.
    void PeersListChanged();

private:
    struct Send {
        QString Kind;  // "File" or "Picture"
        QString Path;
        QString FileName;
        QString PeerText;
        QImage Shot;  // the player's picture when the file was sent
    };
    bool ReadyToSend(const QString& peer, lan::TLanPeer* found);
    void Started(quint64 id, Send send);
    void Progress(quint64 id, qint64 done, qint64 total);
    void Finished(quint64 id, bool ok, const QString& message);
    void OfferReceived(const lan::TLanOffer& offer);
    void AskNextOffer();
    void OfferClosed(quint64 offerId, bool accepted, const QString& finalPath);
    void PictureReceived(const QString& peerId, const QString& description, const QByteArray& data);
    void SetSendButtons(bool enabled);
    void Status(const QString& text);

    TWindowCore& core_;
    TTetherWin1& tetherWin_;
    std::unique_ptr<lan::TLanService> service_;
    QVector<TSharingPeer> peers_;
    QString selected_;
    QHash<quint64, Send> sends_;
    std::map<quint64, TJobToken> jobs_;  // one per send in sends_
    // Snapshots being encoded (off the UI thread, by encoder_), by ticket.
    std::map<quint64, TJobToken> preparing_;
    quint64 lastTicket_ = 0;
    QThreadPool encoder_;
    bool stopped_ = false;
    std::deque<lan::TLanOffer> offers_;
    bool asking_ = false;
    quint64 askingId_ = 0;
    bool askingClosed_ = false;  // the offer being asked about timed out meanwhile
    bool recordPending_ = false;  // a received file plays; its "R" record follows its first picture
};

}  // namespace vantelo
