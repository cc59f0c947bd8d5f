// Exact-seek latency of the player in a window: for each target, the time
// from the seek request to the moment the picture at the target is on
// screen (its shown stamp). Prints one JSON line per seek. Run by run.sh.
// Usage: bench_seek [-o NAME=VALUE]... FILE TARGET...  (-o: a player option line)
#include <QApplication>
#include <QTimer>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "player/TAVAudioOutput.h"
#include "player/TAVPlayer.h"
#include "player/qt/TAVView.h"
#include "runtime/qt/QtDispatcher.h"

using namespace vantelo;

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    if (argc < 3) {
        std::fprintf(stderr, "Usage: bench_seek FILE TARGET...\n");
        return 2;
    }
    std::vector<std::string> options;
    int first = 1;
    while (first + 1 < argc && std::string(argv[first]) == "-o") {
        options.push_back(argv[first + 1]);
        first += 2;
    }
    if (argc - first < 2) {
        std::fprintf(stderr, "Usage: bench_seek [-o NAME=VALUE]... FILE TARGET...\n");
        return 2;
    }
    const std::string file = argv[first];
    std::vector<double> targets;
    for (int i = first + 1; i < argc; i++)
        targets.push_back(std::atof(argv[i]));

    QtDispatcher dispatcher;
    TAVPlayer player(&dispatcher);
    TAVView view;
    view.resize(960, 540);
    view.setWindowTitle("bench_seek");
    view.show();
    view.SetPlayer(&player);
    player.SetAudioOutput(std::make_shared<TAVAudioOutput>());
    player.SetPresentPictures(true);
    player.SetOptions(options);

    size_t next = 0;
    double requested = NAN, target = NAN, last_shown = NAN;
    int status = 0;
    // A seek, then the next one half a second after its picture is shown.
    auto seek = [&] {
        if (next >= targets.size()) {
            app.quit();
            return;
        }
        target = targets[next++];
        requested = ClockNow();
        player.SetPosition(target);
    };
    player.OnPictureShown = [&](TAVPlayer*, double pts, double shown_at) {
        last_shown = pts;
        if (std::isnan(requested) || std::isnan(pts) || pts < target - 0.001 || pts > target + 0.1)
            return;
        std::printf("{\"target\": %.3f, \"picture\": %.3f, \"latency_ms\": %.1f}\n", target, pts,
                    (shown_at - requested) * 1000.0);
        std::fflush(stdout);
        requested = NAN;
        QTimer::singleShot(500, seek);
    };
    try {
        player.OpenMovie(file, false, true);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "bench_seek: %s\n", e.what());
        return 1;
    }
    QTimer::singleShot(1000, seek);
    // A seek whose picture never comes ends the run as a failure.
    QTimer watchdog;
    QObject::connect(&watchdog, &QTimer::timeout, [&] {
        if (!std::isnan(requested) && ClockNow() - requested > 10) {
            std::fprintf(stderr, "bench_seek: no picture at %.3f (last %.3f)\n", target, last_shown);
            status = 1;
            app.quit();
        }
    });
    watchdog.start(200);
    app.exec();
    player.CloseMovie();
    return status;
}
