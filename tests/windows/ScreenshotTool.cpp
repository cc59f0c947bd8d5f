// Takes the README's screenshots: the main window on each tab and the history,
// options, help and getting-started windows, in the Air and Dark styles, as
// small PNG files. Run it on a real X server (Xvfb), see docs/screenshots/take.sh.
//
//   windows_screenshots <output folder>
#include "core/Styles.h"
#include "shell/TVantel1.h"
#include "windows/AuxWindows.h"

#include <QApplication>
#include <QDir>
#include <QImage>
#include <QTabWidget>
#include <QTemporaryDir>
#include <QTest>
#include <cstdio>

using namespace vantelo;

namespace {

// Waits until the window system reports the window as shown. A timeout is only reported on stderr,
// so one window that fails to appear does not end the run.
void Expose(QWidget* w)
{
    if (!QTest::qWaitForWindowExposed(w))
        std::fprintf(stderr, "%s was not shown\n", qPrintable(w->windowTitle()));
}

void Save(QWidget* w, const QString& path, double scale)
{
    w->raise();
    // The wait lets the event loop finish layout and painting before the window is grabbed.
    QTest::qWait(150);
    QImage shot = w->grab().toImage();
    // Only shrinks. The height follows the width, so an image 1100 pixels wide at 0.55 becomes 605
    // pixels wide in the same proportions.
    if (scale < 1.0)
        shot = shot.scaledToWidth(int(shot.width() * scale), Qt::SmoothTransformation);
    // Drops the alpha channel, which a window shot does not need. For PNG, Qt takes a low quality
    // number as strong compression, so the 9 below makes the file smaller without losing detail.
    shot = shot.convertToFormat(QImage::Format_RGB888);
    if (!shot.save(path, "PNG", 9))
        std::fprintf(stderr, "could not write %s\n", qPrintable(path));
}

}  // namespace

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    // Checked after QApplication is made, because that takes Qt's own options out of argc and
    // argv.
    if (argc < 2) {
        std::fprintf(stderr, "usage: windows_screenshots <output folder>\n");
        return 2;
    }
    // Made absolute before the current folder changes below; otherwise a relative path would lead
    // into the temporary folder, which is deleted when main ends.
    const QString out = QDir(QString::fromLocal8Bit(argv[1])).absolutePath();
    QDir().mkpath(out);
    QTemporaryDir work;
    QDir::setCurrent(work.path());

    for (const QString& style : {QStringLiteral("Air"), QStringLiteral("Dark")}) {
        const QString low = style.toLower();
        TVantel1 w({"vantelo"});
        // Has to come before the history, options, help and getting-started windows are used
        // further down.
        w.CreateAuxWindows();
        TMainState& s = w.State;
        s.STYLE_NAME = style + ".Style";
        s.GRIDGRAD_COLOR = style == "Air" ? 0xFF3B6EA8 : 0xFF2A2F36;
        ApplyStyleFile(s.STYLE_PATH, s.STYLE_NAME);
        // A little history to show (the second style sees the same files).
        if (style == "Air") {
            w.Core.Stores->AddHistoryRecord("S", "/home/kim/Videos/holiday.mkv", "",
                                            "/home/kim/Videos/holiday-phone.mp4");
            w.Core.Stores->AddHistoryRecord("C", "/home/kim/Videos/match.mp4", "", "/home/kim/Videos/match-goal.mp4");
            w.Core.Stores->AddHistoryRecord("J", "/home/kim/Videos/part1.mp4", "/home/kim/Videos/part2.mp4",
                                            "/home/kim/Videos/whole.mp4");
            QImage photo(160, 90, QImage::Format_RGB32);
            photo.fill(QColor(90, 140, 200));
            w.Core.Stores->AddSldShwHistRecord("/home/kim/Videos/garden-show.mp4", photo, "Garden");
            w.Core.Stores->AddTethHistRecord("/home/kim/Downloads/beach.jpg", "R", photo);
        }
        // Set before the show, so that the getting-started window comes up together with the main
        // window. It is the first one saved and is then hidden.
        s.SHOWSTRTIPS_FLG = true;
        w.resize(1100, 660);
        w.show();
        Expose(&w);
        // Repeated because showing a window can change its size, and the shots of the tabs should
        // match.
        w.resize(1100, 660);
        Save(w.QuikStart1, out + "/gettingstarted-" + low + ".png", 0.7);
        w.QuikStart1->hide();
        // In the order of the tabs, since the index picks both the tab and the file name.
        const char* tabs[] = {"favorites", "editor", "cutjoinmerge", "slideshow", "capture"};
        for (int t = 0; t < 5; ++t) {
            w.TabControl1->setCurrentIndex(t);
            Save(&w, out + "/main-" + tabs[t] + "-" + low + ".png", 0.55);
        }
        w.HistLog1()->show();
        Expose(w.HistLog1());
        Save(w.HistLog1(), out + "/history-" + low + ".png", 0.75);
        w.HistLog1()->hide();
        w.SetOptn1()->show();
        Expose(w.SetOptn1());
        Save(w.SetOptn1(), out + "/options-" + low + ".png", 0.8);
        w.SetOptn1()->hide();
        // The empty code in the next line makes help go by the active tab. Tab 1 is the A/V
        // editor, so topic 2 is in the picture.
        w.TabControl1->setCurrentIndex(1);
        w.Core.Help->ShowHelp({});
        Expose(w.HelpWin1());
        Save(w.HelpWin1(), out + "/help-" + low + ".png", 0.75);
        w.HelpWin1()->hide();
        w.close();
    }
    return 0;
}
