#include "RunOperation.h"
#include "operations/FileNames.h"

#include "convert/TAVConverter.h"
#include "runtime/Dispatcher.h"

#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <unistd.h>

namespace vantelo::cli {

namespace {
std::atomic<bool> interrupted{false};
void OnSignal(int) { interrupted = true; }
}  // namespace

int Fail(const std::string& command, const std::string& text)
{
    std::fprintf(stderr, "vantelo-cli %s: %s\n", command.c_str(), text.c_str());
    return 1;
}

int RunOperation(TOperationRun& run, TRunRequest request, QueueDispatcher& dispatcher, const RunOptions& options)
{
    // The bar is drawn from this thread's wait loop rather than from each
    // progress event: a synchronous call after every packet would cost the
    // worker two thread switches per step for a display that changes a few
    // times a second.
    const bool tty = isatty(STDERR_FILENO);
    int shown = -1;
    auto showProgress = [&](int p) {
        if (p == shown)
            return;
        shown = p;
        if (tty) {
            char bar[41];
            const int filled = p * 40 / 100;
            for (int k = 0; k < 40; ++k)
                bar[k] = k < filled ? '#' : '.';
            bar[40] = 0;
            // Work done outside the converter (a frame-exact cut) has no converted time to show.
            const double converted = run.Converter().ConvertedDuration();
            if (converted > 0)
                std::fprintf(stderr, "\r[%s] %3d%%  %.1fs", bar, p, converted);
            else
                std::fprintf(stderr, "\r[%s] %3d%%", bar, p);
        } else {
            std::fprintf(stderr, "progress %d%%\n", p);
        }
    };
    TRunResult result;
    bool finished = false;
    run.OnProgress = options.progressEvents ? std::function<void(int)>(showProgress) : nullptr;
    run.OnFinished = [&](const TRunResult& r) {
        result = r;
        finished = true;
    };

    interrupted = false;
    std::signal(SIGINT, OnSignal);
    std::signal(SIGTERM, OnSignal);
    const QString error = run.Start(std::move(request));
    if (!error.isEmpty()) {
        std::signal(SIGINT, SIG_DFL);
        std::signal(SIGTERM, SIG_DFL);
        return Fail(options.command, FileNameBytes(error));
    }
    bool stopAsked = false;
    auto nextShow = std::chrono::steady_clock::now();
    dispatcher.waitUntil([&] {
        if (!options.progressEvents && run.Running() && std::chrono::steady_clock::now() >= nextShow) {
            showProgress(run.Progress());
            nextShow = std::chrono::steady_clock::now() + std::chrono::milliseconds(200);
        }
        if (interrupted && !stopAsked) {
            stopAsked = true;
            run.Stop();
        }
        // Done when the run has reported and the converter has let go of everything.
        return finished && run.Converter().State() == csNone;
    }, std::chrono::hours(24 * 365));
    if (tty && shown >= 0)
        std::fputc('\n', stderr);
    std::signal(SIGINT, SIG_DFL);
    std::signal(SIGTERM, SIG_DFL);

    if (!result.Note.isEmpty())
        std::fprintf(stderr, "vantelo-cli %s: %s\n", options.command.c_str(), result.Note.toUtf8().constData());
    if (result.Outcome == TRunOutcome::Failed)
        for (const QString& kept : result.Written)
            std::fprintf(stderr, "vantelo-cli %s: what was written before the failure is kept in %s\n",
                         options.command.c_str(), FileNameBytes(kept).c_str());
    switch (result.Outcome) {
    case TRunOutcome::Done:
        if (!tty && shown >= 0 && shown < 100)
            std::fprintf(stderr, "progress 100%%\n");
        return 0;
    case TRunOutcome::Stopped:
        return Fail(options.command, "stopped");
    default:
        return Fail(options.command, result.Message.isEmpty() ? std::string("failed") : FileNameBytes(result.Message));
    }
}

}  // namespace vantelo::cli
