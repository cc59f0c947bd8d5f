// For tile-model tests: a window core on real table files in a folder of its
// own, opened again as a restart does, and the colour a tile's picture shows.
#pragma once

#include "core/FakePrompts.h"
#include "core/TTileModel.h"
#include "core/TWindowCore.h"
#include "core/TileDelegate.h"

#include <QDir>
#include <QTemporaryDir>
#include <cstdlib>
#include <functional>
#include <memory>

namespace vantelo::test {

class TileTables {
public:
    QTemporaryDir dir;
    ScopedFakePrompts prompts;
    std::unique_ptr<TWindowCore> core;

    // Closes what is open and opens the tables again; `makeModel` runs after.
    void Open(const std::function<void()>& dropModel, const std::function<void()>& makeModel)
    {
        dropModel();
        core.reset();
        core = std::make_unique<TWindowCore>(nullptr);
        core->State.SetPaths(dir.path());
        QDir().mkpath(core->State.DATAPATH);
        core->OpenStores(nullptr);
        makeModel();
    }
};

// The colour in the middle of row `row`'s picture; invalid without one.
inline QColor TileColour(const TTileModel& model, int row)
{
    const QImage img = model.index(row).data(TTileDelegate::PictureRole).value<QImage>();
    return img.isNull() ? QColor() : img.pixelColor(img.width() / 2, img.height() / 2);
}

// JPEG keeps solid colours within a few steps.
inline bool NearColour(QColor a, QColor b)
{
    return a.isValid() && b.isValid() && std::abs(a.red() - b.red()) < 40 && std::abs(a.green() - b.green()) < 40 &&
           std::abs(a.blue() - b.blue()) < 40;
}

}  // namespace vantelo::test
