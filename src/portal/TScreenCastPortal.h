// The desktop's screen-cast portal (org.freedesktop.portal.ScreenCast on the
// session bus), the way a Wayland session lets a program record the screen:
//
//   CreateSession ─▶ SelectSources (monitor or window, cursor, persist mode,
//   restore token) ─▶ Start (the desktop asks the user, unless the token
//   restores an earlier choice) ─▶ OpenPipeWireRemote (an fd) ─▶ PipeWire node ids
//
// Every call returns a Request object whose Response signal carries the
// answer; the wait for it subscribes before the call, so no answer is missed.
// QtDBus needs a QCoreApplication; the waits run a local event loop on the
// calling thread, with a time limit.
#pragma once

#include <QString>
#include <cstdint>
#include <memory>
#include <stdexcept>
#include <vector>

namespace vantelo {

// A failure of the portal, with a sentence for the user.
class EPortalError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

enum class TCastSource { Monitor, Window };

struct TScreenCastChoice {
    TCastSource Source = TCastSource::Monitor;
    bool ShowCursor = false;
    // The token of an earlier cast; empty: the desktop asks.
    QString RestoreToken;
    // How long one answer may take, the user's choice included.
    int TimeoutMs = 120000;
};

struct TCastStream {
    uint32_t Node = 0;
    int Width = 0, Height = 0;  // 0 when the portal does not say
};

// One open cast; closing it (or destroying it) ends the portal's session.
class TScreenCastSession {
public:
    ~TScreenCastSession();
    TScreenCastSession(const TScreenCastSession&) = delete;
    TScreenCastSession& operator=(const TScreenCastSession&) = delete;

    const std::vector<TCastStream>& Streams() const { return streams_; }
    // The token that restores this choice next time (empty when none was given).
    const QString& RestoreToken() const { return token_; }
    // Takes the PipeWire remote's fd (the caller closes it); -1 once taken.
    int TakeFd();
    void Close();

private:
    friend std::unique_ptr<TScreenCastSession> OpenScreenCast(const TScreenCastChoice&);
    TScreenCastSession() = default;
    QString handle_;
    std::vector<TCastStream> streams_;
    QString token_;
    int fd_ = -1;
};

// Asks the portal for a cast. Throws EPortalError: no portal, no screen-cast
// interface, the user said no, a time-out, no stream.
std::unique_ptr<TScreenCastSession> OpenScreenCast(const TScreenCastChoice& choice);

// What the portal offers: false when no portal answers on the session bus.
struct TScreenCastOffer {
    uint32_t Version = 0;
    bool Monitor = false, Window = false;
};
bool ScreenCastOffered(TScreenCastOffer& offer, QString* why = nullptr);

// True when the session is a Wayland one (WAYLAND_DISPLAY set): screen
// capture goes through the portal there, also for a program run under XWayland.
bool IsWaylandSession();

}  // namespace vantelo
