// A run on a converter of its own, driven from the test's thread: the
// converter's events come through a queue this thread drains while it waits.
#pragma once

#include "common/MediaMaker.h"
#include "convert/TAVConverter.h"
#include "operations/TOperationRun.h"
#include "runtime/AVLog.h"
#include "runtime/Dispatcher.h"

#include <QString>
#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <vector>

namespace vantelo::test {

struct RunHarness {
    QueueDispatcher dispatcher;
    TAVConverter converter{&dispatcher};
    testmedia::TempDir temp;  // the run's temporary folder
    TOperationRun run{converter, QString::fromStdString(temp.path())};
    std::optional<TRunResult> result;
    std::vector<int> progress;

    RunHarness()
    {
        EnsureRegistered();
        run.OnFinished = [this](const TRunResult& r) { result = r; };
        run.OnProgress = [this](int p) { progress.push_back(p); };
    }

    // Starts `request` and waits for its end; `during` runs once when half a
    // second of it has been converted.
    TRunResult Run(TRunRequest request, const std::function<void()>& during = {})
    {
        result.reset();
        progress.clear();
        const QString error = run.Start(std::move(request));
        EXPECT_TRUE(error.isEmpty()) << error.toStdString();
        if (!error.isEmpty())
            return {};
        bool done = false;
        dispatcher.waitUntil(
            [&] {
                if (!done && during && converter.ConvertedDuration() > 0.5) {
                    done = true;
                    during();
                }
                return result.has_value() && converter.State() == csNone;
            },
            std::chrono::minutes(3));
        EXPECT_TRUE(result.has_value());
        return result.value_or(TRunResult{});
    }
};

}  // namespace vantelo::test
