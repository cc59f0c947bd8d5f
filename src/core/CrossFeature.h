// Actions that one feature offers the others. Declared here, implemented by
// the feature that owns them, wired by the main window; a feature that is not
// there leaves its pointer in TWindowCore null.
#pragma once

#include <QImage>
#include <QString>
#include <QStringList>
#include <QVector>
#include <functional>

namespace vantelo {

// A peer as the remote user lists show it: its instance id and its text.
struct TSharingPeer {
    QString Id;
    QString Text;
};

// LAN sharing with other running copies of the program.
class ISharing {
public:
    virtual ~ISharing() = default;
    // Names of the peers that can be sent to.
    virtual QStringList Peers() const = 0;
    // The same peers with their ids, in the same order (by default the names are the ids).
    virtual QVector<TSharingPeer> PeerList() const
    {
        QVector<TSharingPeer> out;
        for (const QString& name : Peers())
            out.push_back({name, name});
        return out;
    }
    // The peer the send actions go to (the remote user list's pick); empty when none.
    virtual QString SelectedPeer() const { return {}; }
    virtual void SelectPeer(const QString& /*id*/) {}
    // Looks for peers again.
    virtual void FindList() = 0;
    // Starts sending to the peer with id `peer`; false (with the reason told
    // to the user) when it cannot.
    virtual bool SendFile(const QString& peer, const QString& path) = 0;
    virtual bool SendSnapshot(const QString& peer, const QImage& picture) = 0;
    // The options window saved the LAN scope (false: this computer only) and
    // the sharing password; they are in settings.ini too.
    virtual void ApplyLanSettings(bool localNetwork, const QString& password) {}
    // Why these LAN settings cannot be used; empty when they can.
    virtual QString CheckLanSettings(bool /*localNetwork*/, const QString& /*password*/) const { return {}; }

};

// The help window.
class IHelp {
public:
    virtual ~IHelp() = default;
    // Shows the help window on the topic of `helpCode` (the asking window's code).
    virtual void ShowHelp(const QString& helpCode) = 0;
};

// The auxiliary windows.
class IAuxWindows {
public:
    virtual ~IAuxWindows() = default;
    virtual void ShowVideoService() = 0;
    virtual void ShowHistory() = 0;
    virtual void ShowOptions() = 0;
};

}  // namespace vantelo
