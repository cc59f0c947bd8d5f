// Adding camera photos to a show and reloading its tiles, as "Select" and a
// change of show do: wall time of each and the size of the table file.
// Usage: bench_slideshow_tiles PHOTO... (bench/slideshow/run.sh makes 100 of
// 4000x3000 in bench/results/slideshow/photos). Goal: add + reload < 5 s.
#include "convert/TAVConverter.h"
#include "core/Prompts.h"
#include "core/TWindowCore.h"
#include "runtime/Dispatcher.h"
#include "slideshow/SlideShowController.h"
#include "slideshow/SlideShowTab.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QListWidget>
#include <QTemporaryDir>
#include <cstdio>
#include <ctime>

using namespace vantelo;

namespace {

// Times adding photos and rebuilding their tiles with no user present. The prompts object answers
// a request for files with the photos from the command line, and sends messages to stderr, so
// nothing waits on a dialog. It is installed before the window core, tab and controller are made.
// The two steps are timed apart and then summed; the goal is only printed, and the exit code is 0
// whatever the times are.
class ScriptedPrompts : public IPrompts {
public:
    QStringList Files;
    void ShowMessage(QWidget*, const QString& t) override { std::fprintf(stderr, "%s\n", qPrintable(t)); }
    void ShowError(QWidget*, const QString& t) override { std::fprintf(stderr, "%s\n", qPrintable(t)); }
    bool AskYesNo(QWidget*, const QString&) override { return false; }
    QStringList OpenFiles(QWidget*, const QString&, const QString&, const QString&, const QString&, bool) override
    {
        return Files;
    }
    QString SaveFile(QWidget*, const QString&, const QString&, const QString&, const QString&, const QString&) override
    {
        return {};
    }
};

}  // namespace

int main(int argc, char** argv)
{
    if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    QStringList photos = app.arguments().mid(1);
    if (photos.isEmpty()) {
        std::fprintf(stderr, "usage: bench_slideshow_tiles PHOTO...\n");
        return 2;
    }
    auto prompts = std::make_shared<ScriptedPrompts>();
    prompts->Files = photos;
    SetPrompts(prompts);

    QTemporaryDir dir;
    TWindowCore core(nullptr);
    core.State.SetPaths(dir.path());
    QDir().mkpath(core.State.DATAPATH);
    core.OpenStores(nullptr);
    SlideShowTab tab;
    SlideShowController ctl(core, tab);

    // Processor time too: on a shared machine the wall time mostly measures the others.
    const std::clock_t cpuStart = std::clock();
    QElapsedTimer timer;
    timer.start();
    ctl.SelectClick();
    const double add = timer.nsecsElapsed() / 1e9;
    timer.restart();
    ctl.LoadSlideShowTiles();
    const double reload = timer.nsecsElapsed() / 1e9;
    const double cpu = double(std::clock() - cpuStart) / CLOCKS_PER_SEC;
    const qint64 bytes = QFileInfo(core.State.DATAPATH + "SlideShows.cds").size();
    std::printf("%lld photos: add %.2f s, reload tiles %.2f s, total %.2f s (goal < 5 s), processor time %.2f s; "
                "table file %.1f MiB; %d tiles\n",
                static_cast<long long>(photos.size()), add, reload, add + reload, cpu, bytes / 1048576.0,
                ctl.Model().rowCount());
    SetPrompts(nullptr);
    return 0;
}
