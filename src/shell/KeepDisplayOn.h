// Keeps the display awake while something plays: the desktop's screensaver
// inhibit over D-Bus (org.freedesktop.ScreenSaver) when the session bus offers
// it, nothing otherwise. UI thread only.
#pragma once

#include <QObject>
#include <cstdint>
#include <memory>

namespace vantelo {

class KeepDisplayOn : public QObject {
    Q_OBJECT
public:
    explicit KeepDisplayOn(QObject* parent = nullptr);
    ~KeepDisplayOn() override;

    // Asks for (true) or gives back (false) the inhibit; repeated calls with
    // the same value do nothing.
    void Set(bool on);
    bool Requested() const { return state_->requested; }
    // The inhibit cookie held now (0: none).
    uint32_t Cookie() const { return state_->cookie; }

private:
    // Shared with the answers on their way, which may come after this object is gone.
    struct State {
        bool requested = false;
        uint32_t cookie = 0;  // 0: none held
    };
    static void Release(State& state);
    static void UnInhibit(uint32_t cookie);

    bool available_ = false;
    std::shared_ptr<State> state_ = std::make_shared<State>();
};

}  // namespace vantelo
