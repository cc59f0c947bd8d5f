// Keeps the display awake while something plays: the desktop's screensaver
// inhibit over D-Bus (org.freedesktop.ScreenSaver) when the session bus offers
// it, nothing otherwise. UI thread only.
#pragma once

#include <QObject>
#include <cstdint>

namespace vantelo {

class KeepDisplayOn : public QObject {
    Q_OBJECT
public:
    explicit KeepDisplayOn(QObject* parent = nullptr);
    ~KeepDisplayOn() override;

    // Asks for (true) or gives back (false) the inhibit; repeated calls with
    // the same value do nothing.
    void Set(bool on);
    bool Requested() const { return requested_; }
    // The inhibit cookie held now (0: none).
    uint32_t Cookie() const { return cookie_; }

private:
    void Release();
    void UnInhibit(uint32_t cookie);

    bool requested_ = false;
    bool available_ = false;
    uint32_t cookie_ = 0;  // 0: none held
    int pending_ = 0;      // inhibit calls not yet answered
};

}  // namespace vantelo
