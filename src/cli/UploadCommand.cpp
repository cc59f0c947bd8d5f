// vantelo-cli upload FILE --title T [--description D] [--no-browser]: uploads
// a video to the video service with the program's stored sign-in (settings.ini
// [videoservice], youtube.ini). Without a valid sign-in it prints the sign-in
// address and waits for the browser's answer; --no-browser exits 3 instead.
#include "Command.h"

#include "data/MainState.h"
#include "data/TSettingsFile.h"
#include "data/XdgFolders.h"
#include "videoservice/TResumableUpload.h"
#include "videoservice/TVideoServiceClient.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <cstdio>

namespace vantelo::cli {

namespace {

// Uploads one video file from the terminal, signing in first when needed. RunUpload checks the
// arguments, loads the settings and stored tokens, then picks one of three ways: upload at once,
// refresh the access first, or start a browser sign-in. The last two lead to the upload later,
// through callbacks in the Qt event loop. The callbacks share a local status, which starts at -1
// and is set before each quit. It returns 0 for success, 1 for bad arguments or a failed upload, 2
// for a configuration problem, 3 when a sign-in is needed but --no-browser forbids it, and 4 when
// signing in fails.
int Usage(std::FILE* out, int status)
{
    std::fprintf(out, "Usage: vantelo-cli upload FILE --title TITLE [--description TEXT] [--no-browser]\n"
                      "Settings: the [videoservice] section of settings.ini (client_id, client_secret, ...).\n");
    return status;
}

void Err(const QString& text) { std::fprintf(stderr, "vantelo-cli: %s\n", text.toLocal8Bit().constData()); }

int RunUpload(const std::vector<std::string>& args)
{
    QString file, title, description;
    bool noBrowser = false, haveTitle = false;
    for (size_t i = 0; i < args.size(); ++i) {
        const std::string& a = args[i];
        if (a == "-h" || a == "--help")
            return Usage(stdout, 0);
        if (a == "--no-browser") {
            noBrowser = true;
        } else if ((a == "--title" || a == "--description") && i + 1 < args.size()) {
            (a == "--title" ? title : description) = QString::fromLocal8Bit(args[++i].c_str());
            // Kept apart from the text, so that an empty title gets the message about entering one
            // and a missing option gets the usage text.
            haveTitle = haveTitle || a == "--title";
        } else if (!a.empty() && a[0] != '-' && file.isEmpty()) {
            file = QString::fromLocal8Bit(a.c_str());
        } else {
            return Usage(stderr, 1);
        }
    }
    if (file.isEmpty() || !haveTitle)
        return Usage(stderr, 1);
    if (title.trimmed().isEmpty()) {
        Err(QStringLiteral("Please enter a title for the video."));
        return 1;
    }
    if (!QFileInfo(file).isFile()) {
        Err(QStringLiteral("%1: no such file").arg(file));
        return 1;
    }

    // QCoreApplication keeps references to these, so they must outlive it; being static they do.
    static int argc = 1;
    static char name[] = "vantelo-cli";
    static char* argv[] = {name, nullptr};
    QCoreApplication app(argc, argv);

    TMainState state;
    if (InstalledLayout())
        state.SetInstalledPaths(TXdgFolders::FromEnvironment());
    else
        state.SetPaths(QDir::currentPath());
    TSettingsFile settings(state.CONFIG_PATH);
    QString error;
    if (!settings.Load(&error)) {
        Err(error);
        return 2;
    }
    // Binds the section name, so the configuration code asks for plain keys. An empty client id is
    // refused below, before the client is created.
    TVideoServiceConfig config = TVideoServiceConfig::FromSettings(
        [&](const QString& key) { return settings.Value(QStringLiteral("videoservice"), key); });
    config.TokenFolder = state.DATAPATH;
    if (config.ClientId.isEmpty()) {
        Err(QStringLiteral("Please provide a valid application ID for the client component (client_id in the "
                           "[videoservice] section of %1).")
                .arg(settings.Path()));
        return 2;
    }
    TVideoServiceClient client(config);
    if (!client.CheckAddresses(&error)) {
        Err(error);
        return 2;
    }
    // Not fatal: the error is printed, and the token checks further down decide how to go on.
    if (!client.LoadTokens(&error))
        Err(error);

    int status = -1;
    const auto upload = [&] {
        TResumableUpload* up = client.Upload(file, title, description);
        // The connection outlives this lambda: it keeps its own last value.
        QObject::connect(up, &TResumableUpload::Progress, [lastPercent = -1](qint64 sent, qint64 total) mutable {
            // A total of zero shows 0% instead of dividing by it.
            const int percent = total > 0 ? int(sent * 100 / total) : 0;
            // Redraws once per step of five: after 12%, 14% is skipped (both give 2) and 15% is
            // shown. As -1 / 5 is 0, nothing appears below 5%.
            if (percent / 5 != lastPercent / 5) {
                lastPercent = percent;
                std::fprintf(stderr, "\r%3d%%", percent);
            }
        });
        QObject::connect(up, &TResumableUpload::Finished, [&](const TVideo& video, const QString& e) {
            std::fprintf(stderr, "\n");
            if (e.isEmpty()) {
                std::printf("Uploaded: %s\n", video.Link.toLocal8Bit().constData());
                status = 0;
            } else {
                Err(QStringLiteral("Upload failed: %1").arg(e));
                status = 1;
            }
            QCoreApplication::quit();
        });
    };
    // Does not wait for the user. After printing the address it returns, and AccessTokenReceived
    // or SignInFailed continues from the event loop.
    const auto signIn = [&] {
        if (noBrowser) {
            Err(QStringLiteral("No valid sign-in to the video service is stored. Run the same command without "
                               "--no-browser to sign in."));
            status = 3;
            QCoreApplication::quit();
            return;
        }
        QString e;
        const QUrl url = client.StartAuthorization(&e);
        if (url.isEmpty()) {
            Err(e);
            status = 4;
            QCoreApplication::quit();
            return;
        }
        std::printf("Open this address in a web browser to sign in:\n%s\n", url.toEncoded().constData());
        std::fflush(stdout);
    };
    // Connected before any sign-in can start, so its answer finds a receiver.
    QObject::connect(&client, &TVideoServiceClient::AccessTokenReceived, upload);
    QObject::connect(&client, &TVideoServiceClient::SignInFailed, [&](const QString& reason) {
        Err(reason);
        status = 4;
        QCoreApplication::quit();
    });
    if (client.TokensValid()) {
        upload();
    } else if (client.HasRefreshToken()) {
        // An empty error alone is not enough: the tokens must also be valid now, otherwise the
        // user has to sign in anew.
        client.RefreshAccess([&](const QString& e) {
            if (e.isEmpty() && client.TokensValid())
                upload();
            else
                signIn();
        });
    } else {
        signIn();
    }
    // signIn may already have set a status above. Its quit() had no effect then, because no loop
    // was running, so entering exec() now would wait with nothing left to end it.
    if (status < 0)
        QCoreApplication::exec();
    // A loop that ended without an outcome counts as a failure.
    return status < 0 ? 1 : status;
}

const CommandRegistrar registrar{
    {"upload", "upload a video to the video service (signs in through the web browser)", RunUpload}};

}  // namespace

}  // namespace vantelo::cli
