// Exact-seek latency of the player in a window: for each target, the time
// from the seek request to the moment the picture at the target is on
// screen (its shown stamp). Prints one JSON line per seek. Run by run.sh.
// With --thumbs, playback runs on and each target is asked of the thumbnail
// decoder instead (hover to picture: the first and the exact one), then the
// pictures playback dropped meanwhile are printed.
// Usage: bench_seek [--thumbs] [-o NAME=VALUE]... FILE TARGET...  (-o: a player option line)
#include <QApplication>
#include <QTimer>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "player/TAVAudioOutput.h"
#include "player/TAVPlayer.h"
#include "player/TAVThumbnailer.h"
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
    bool thumbs = false;
    for (;;) {
        if (first < argc && std::string(argv[first]) == "--thumbs") {
            thumbs = true;
            first++;
        } else if (first + 1 < argc && std::string(argv[first]) == "-o") {
            options.push_back(argv[first + 1]);
            first += 2;
        } else {
            break;
        }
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
    // Thumbnails: asked every 300 ms while playback goes on.
    TAVThumbnailer thumbnailer(160, 90);
    std::mutex thumb_lock;
    double asked_at = NAN, first_at = NAN;
    thumbnailer.OnThumbnail = [&](const TThumbnail& t) {
        std::lock_guard g(thumb_lock);
        const double now = ClockNow();
        if (std::isnan(asked_at))
            return;
        if (std::isnan(first_at)) {
            first_at = now;
            std::printf("{\"thumb_target\": %.3f, \"first_ms\": %.1f, \"first_exact\": %s}\n", t.requested,
                        (now - asked_at) * 1000.0, t.exact ? "true" : "false");
        }
        if (t.exact) {
            std::printf("{\"thumb_target\": %.3f, \"exact_ms\": %.1f}\n", t.requested, (now - asked_at) * 1000.0);
            asked_at = NAN;
        }
        std::fflush(stdout);
    };
    QTimer asker;
    if (thumbs) {
        if (!thumbnailer.Open(file)) {
            std::fprintf(stderr, "bench_seek: %s\n", thumbnailer.Error().c_str());
            return 1;
        }
        QObject::connect(&asker, &QTimer::timeout, [&] {
            if (next >= targets.size()) {
                std::printf("{\"dropped\": %lld, \"shown\": %lld}\n",
                            static_cast<long long>(player.PicturesDroppedEarly() + player.PicturesDroppedLate()),
                            static_cast<long long>(player.PicturesShown()));
                app.quit();
                return;
            }
            std::lock_guard g(thumb_lock);
            first_at = NAN;
            asked_at = ClockNow();
            thumbnailer.Request(targets[next++]);
        });
        QTimer::singleShot(1000, [&] { asker.start(300); });
    } else {
        QTimer::singleShot(1000, seek);
    }
    // A seek whose picture never comes ends the run as a failure.
    QTimer watchdog;
    QObject::connect(&watchdog, &QTimer::timeout, [&] {
        if (!thumbs && !std::isnan(requested) && ClockNow() - requested > 10) {
            std::fprintf(stderr, "bench_seek: no picture at %.3f (last %.3f)\n", target, last_shown);
            status = 1;
            app.quit();
        }
    });
    watchdog.start(200);
    app.exec();
    thumbnailer.Close();
    player.CloseMovie();
    return status;
}
