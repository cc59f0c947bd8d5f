// vantelo-cli record: the screen, a region, sound or a webcam into a file;
// vantelo-cli devices: what can be recorded here.
#include "Command.h"
#include "OperationCommand.h"
#include "RunOperation.h"

#include "data/TSettingsFile.h"
#include "data/XdgFolders.h"
#include "operations/TRecordOperation.h"
#include "runtime/TSysDevEnum.h"
#include "runtime/capture/TCaptureInputs.h"

#include <QCoreApplication>
#include <cstdio>
#include <cstdlib>
#include <memory>

namespace vantelo::cli {

namespace {

// Turns command-line options into a TRecordOperation that RunOperationCommand carries out, and
// separately lists the devices that can be recorded. The option loop fills the operation and notes
// which sources were asked for; the checks after it reject impossible combinations, and only then
// is the mode chosen. For a screen recording in a Wayland session the settings file supplies a
// saved token and receives a new one, so the settings object has to outlive the recording.
const char* kUsage =
    "Usage: vantelo-cli record --screen [--window] [--cursor] [--region WxH+X+Y] [--grabber x11grab|gdi2]\n"
    "                          [--audio SOURCE] [--rate R] [--t SECONDS] [--display :N] [-y] -o OUT\n"
    "       vantelo-cli record --webcam DEVICE [--audio SOURCE] [--rate R] [--t SECONDS] [-y] -o OUT\n"
    "       vantelo-cli record --audio SOURCE [--t SECONDS] [-y] -o OUT\n"
    "       --screen records the X screen (the whole screen, or the region), with x11grab, or with\n"
    "       the program's own grabber gdi2 when --audio is given. In a Wayland session (WAYLAND_DISPLAY\n"
    "       set) it records through the desktop's screen-cast portal: a monitor, or with --window a\n"
    "       window, as chosen in the desktop's picker (asked once: the choice is kept in settings.ini);\n"
    "       --region is then a part of that monitor, --cursor draws the pointer. SOURCE \"default\" (or 0, 1) is the\n"
    "       sound server's default source; DEVICE \"0\" the first webcam (see vantelo-cli devices).\n"
    "       Ctrl-C or --t running out ends the recording; the file is complete either way.\n";

// Where settings.ini lives for the command line.
QString ScreenCastConfigFolder()
{
    // The sharing commands read their settings from the same folder unless --config names another.
    return TXdgFolders::FromEnvironment().ConfigHome + QStringLiteral("/vantelo");
}

// Arguments are taken from left to right: a repeated option keeps its last value, and --help is
// honoured only if no earlier argument was refused.
int RunRecord(const std::vector<std::string>& args)
{
    TRecordOperation rec;
    bool overwrite = false, screen = false, webcam = false, audio = false;
    for (size_t i = 0; i < args.size(); ++i) {
        const std::string& a = args[i];
        if (a == "-h" || a == "--help") {
            std::fputs(kUsage, stdout);
            return 0;
        }
        if (a == "-y") {
            overwrite = true;
            continue;
        }
        if (a == "--screen") {
            screen = true;
            continue;
        }
        if (a == "--window") {
            // Besides the kind of source, this selects the key under which the token is looked up
            // and saved below.
            rec.CastSource = TCastSource::Window;
            continue;
        }
        if (a == "--cursor") {
            rec.ShowCursor = true;
            continue;
        }
        // Everything past this test takes a value. A new option with a value must be added both
        // here and to the chain below: listed only here, it would reach the final else and set the
        // output file.
        if (a != "--region" && a != "--grabber" && a != "--audio" && a != "--webcam" && a != "--rate" &&
            a != "--t" && a != "--display" && a != "-o")
            return Fail("record", "unknown argument " + a + "\n" + kUsage);
        if (i + 1 >= args.size())
            return Fail("record", "missing value after " + a + "\n" + kUsage);
        // The next argument is taken whatever it looks like, so "--audio -y" names a source "-y"
        // and does not set overwrite.
        const std::string& v = args[++i];
        const QString q = QString::fromStdString(v);
        if (a == "--region") {
            if (!ParseRegion(q, rec.Region))
                return Fail("record", "the region is WxH+X+Y, e.g. 640x480+0+0: " + v);
            rec.HasRegion = true;
        } else if (a == "--grabber") {
            if (v != "x11grab" && v != "gdi2")
                return Fail("record", "the grabber is x11grab or gdi2: " + v);
            rec.Grabber = q;
        } else if (a == "--audio") {
            audio = true;
            rec.AudioSource = q;
        } else if (a == "--webcam") {
            webcam = true;
            rec.VideoDevice = q;
        } else if (a == "--rate") {
            double r = 0;
            // The seconds parser serves here as a plain decimal parser. The accepted range is
            // above 0 up to and including 240: 29.97 passes, 0 and 240.5 do not.
            if (!ParseDecimalSeconds(v, r) || r <= 0 || r > 240)
                return Fail("record", "the rate is a number of pictures per second above 0: " + v);
            rec.Rate = r;
        } else if (a == "--t") {
            // Parsed straight into the operation; a refused value does no harm there because the
            // command ends at once.
            if (!ParseDecimalSeconds(v, rec.Seconds) || rec.Seconds <= 0)
                return Fail("record", "--t is a number of seconds above 0: " + v);
        } else if (a == "--display") {
            rec.Display = q;
        } else {
            // Only -o can get here, since the test above let no other name through.
            rec.Output = q;
        }
    }
    if (screen && webcam)
        return Fail("record", std::string("--screen and --webcam cannot be recorded together\n") + kUsage);
    if (!screen && !webcam && !audio)
        return Fail("record", std::string("nothing to record: give --screen, --webcam or --audio\n") + kUsage);
    if (rec.Output.isEmpty())
        return Fail("record", std::string("-o is needed\n") + kUsage);
    // The checks above guarantee at least one source and never screen and webcam together, so the
    // last branch means sound alone. For example, --webcam 0 --audio default gives WebcamAudio.
    rec.Mode = screen ? (audio ? TRecordMode::ScreenAudio : TRecordMode::Screen)
                      : webcam ? (audio ? TRecordMode::WebcamAudio : TRecordMode::Webcam) : TRecordMode::Audio;
    // Both pointers are declared outside the block because the token callback uses the settings
    // while the recording runs, and the application must exist as long. They stay empty outside a
    // Wayland screen recording.
    std::unique_ptr<QCoreApplication> app;
    std::unique_ptr<TSettingsFile> settings;
    if (screen && IsWaylandSession()) {
        // The portal is reached over QtDBus, which needs an application object.
        static int argc = 1;
        // QCoreApplication keeps using argc and argv after construction, so they are static; the
        // name is an array because argv needs writable characters.
        static char name[] = "vantelo-cli";
        static char* argv[] = {name, nullptr};
        // A process may hold only one application object.
        if (!QCoreApplication::instance())
            app = std::make_unique<QCoreApplication>(argc, argv);
        settings = std::make_unique<TSettingsFile>(ScreenCastConfigFolder());
        QString error;
        if (!settings->Load(&error))
            return Fail("record", error.toStdString());
        const QString key = ScreenCastTokenKey(rec.CastSource);
        // Read before the recording starts, so that the earlier choice can be offered to the
        // portal again.
        rec.RestoreToken = settings->Value(QStringLiteral("ScreenCast"), key);
        // The key is copied because it ends with this block, while the settings pointer outside it
        // can be captured by reference. A failed save only prints a message and does not end the
        // recording.
        rec.OnRestoreToken = [&settings, key](const QString& token) {
            settings->SetValue(QStringLiteral("ScreenCast"), key, token);
            QString error;
            if (!settings->Save(&error))
                std::fprintf(stderr, "vantelo-cli record: %s\n", error.toUtf8().constData());
        };
    }
    // The request is built inside the callback, and the note is read after Request() so that a
    // text set while building it is shown too.
    return RunOperationCommand("record", overwrite, [&] {
        TRunRequest r = rec.Request();
        if (!rec.Note.isEmpty())
            std::fprintf(stderr, "vantelo-cli record: %s\n", rec.Note.toUtf8().constData());
        return r;
    });
}

int RunDevices(const std::vector<std::string>& args)
{
    // The loop never reaches a second argument: the first one either prints the help or is
    // refused.
    for (const std::string& a : args) {
        if (a == "-h" || a == "--help") {
            std::fputs("Usage: vantelo-cli devices\n       Lists the screen, webcams and sound sources that can be "
                       "recorded.\n",
                       stdout);
            return 0;
        }
        return Fail("devices", "unknown argument " + a);
    }
    std::unique_ptr<QCoreApplication> app;
    static int argc = 1;
    static char name[] = "vantelo-cli";
    static char* argv[] = {name, nullptr};
    // Created only in a Wayland session without an application object; it then lives until the
    // function returns, across all the queries below.
    if (IsWaylandSession() && !QCoreApplication::instance())
        app = std::make_unique<QCoreApplication>(argc, argv);
    std::printf("Screen: %s\n", ScreenCaptureKind().toUtf8().constData());
    std::printf("Webcams (--webcam):\n");
    const auto cams = SystemRecordDevices(true);
    if (cams.empty())
        std::printf("  none\n");
    // The first column is the name to pass to --webcam. It is padded to 24 characters, and a
    // longer name shifts the second column instead of being cut.
    for (const auto& d : cams)
        std::printf("  %-24s %s\n", d.DeviceName.c_str(), d.FriendlyName.c_str());
    std::printf("Sound sources (--audio):\n");
    const auto sources = SystemRecordDevices(false);
    // This row is printed even if no source was found, so the sound list needs no "none" line.
    std::printf("  %-24s %s\n", "default", "the sound server's default source");
    for (const auto& d : sources)
        std::printf("  %-24s %s\n", d.DeviceName.c_str(), d.FriendlyName.c_str());
    return 0;
}

CommandRegistrar recordRegistrar({"record", "record the screen, a region, sound or a webcam (see record --help)",
                                  RunRecord});
CommandRegistrar devicesRegistrar({"devices", "list the screen, webcams and sound sources to record", RunDevices});

}  // namespace
}  // namespace vantelo::cli
