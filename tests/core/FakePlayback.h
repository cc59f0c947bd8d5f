// A player pane for window tests that need no real player: it records what it
// is asked to play and seek, and lets a test add what playing should cause.
#pragma once

#include "core/TPlayback.h"

#include <QStringList>
#include <functional>
#include <vector>

namespace vantelo::test {

class FakePlayback : public TPlayback {
public:
    QStringList Played;
    std::vector<double> Seeks;
    std::function<void(const QString&)> OnPlay;  // e.g. the start report to the stores

    bool PlayMovie(const QString& path) override
    {
        Played << path;
        if (OnPlay)
            OnPlay(path);
        return true;
    }
    bool PlayReceivedFile(const QString& path) override { return PlayMovie(path); }
    QImage CurrentPicture() const override { return {}; }
    double Position() const override { return 0; }
    double Duration() const override { return 0; }
    double Speed() const override { return 1; }
    QString VideoFilters() const override { return {}; }
    QString AudioFilters() const override { return {}; }
    void SetFilters(const QString&, const QString&) override {}
    void Seek(double seconds) override { Seeks.push_back(seconds); }
};

}  // namespace vantelo::test
