/*
 * Works out the home, data, config, video and download folders from environment variables, the
 * user-dirs.dirs file and fixed defaults, in that order of preference. Resolve() takes the
 * variable lookup as a function, and FromEnvironment() passes it the real environment. Apart from
 * that, the code keeps one process-wide flag for the installed layout.
 */
#include "data/XdgFolders.h"

#include <QDir>
#include <QFile>
#include <QTextStream>
#include <atomic>

namespace vantelo {

namespace {
// Only absolute paths count; a relative value is to be ignored.
bool usable(const QString& path)
{
    return !path.isEmpty() && QDir::isAbsolutePath(path);
}

// Cuts all trailing slashes but keeps the root: "/srv/media//" becomes "/srv/media", and "/" stays
// "/".
QString trimmed(QString path)
{
    while (path.size() > 1 && path.endsWith(QLatin1Char('/')))
        path.chop(1);
    return path;
}

// One entry of user-dirs.dirs: XDG_VIDEOS_DIR="$HOME/Videos". Values are
// either absolute or start with $HOME.
QString userDir(const QString& configHome, const QString& home, const QString& key)
{
    QFile file(configHome + QStringLiteral("/user-dirs.dirs"));
    if (!file.open(QIODevice::ReadOnly | QIODevice::Text))
        return {};
    QTextStream in(&file);
    QString found;
    while (!in.atEnd()) {
        const QString line = in.readLine().trimmed();
        // The equals sign is part of the match, so a longer key that begins the same way isn't
        // taken. Lines starting with # fail here too.
        if (!line.startsWith(key + QLatin1Char('=')))
            continue;
        QString value = line.mid(key.size() + 1).trimmed();
        // The length test matters for a lone quote, which both starts and ends with one and would
        // leave a negative length below.
        if (value.size() < 2 || !value.startsWith(QLatin1Char('"')) || !value.endsWith(QLatin1Char('"')))
            continue;
        value = value.mid(1, value.size() - 2);
        // With home "/home/u", "$HOME/Videos" becomes "/home/u/Videos"; the five characters
        // dropped are "$HOME".
        if (value.startsWith(QLatin1String("$HOME")))
            value = home + value.mid(5);
        if (usable(value))
            found = value;  // the last entry wins, as in the shell
    }
    return found;
}
}  // namespace

TXdgFolders TXdgFolders::Resolve(const std::function<QString(const char*)>& env)
{
    TXdgFolders f;
    f.Home = trimmed(env("HOME"));
    // Home is settled first because each default below is built on it.
    if (!usable(f.Home))
        f.Home = trimmed(QDir::homePath());
    const QString data = env("XDG_DATA_HOME");
    f.DataHome = usable(data) ? trimmed(data) : f.Home + QStringLiteral("/.local/share");
    const QString config = env("XDG_CONFIG_HOME");
    f.ConfigHome = usable(config) ? trimmed(config) : f.Home + QStringLiteral("/.config");

    // Needs ConfigHome and Home already set, as it reads the file under the one and expands $HOME
    // with the other.
    const auto userFolder = [&](const char* key, const QString& fallback) {
        const QString set = env(key);
        if (usable(set))
            return trimmed(set);
        const QString listed = userDir(f.ConfigHome, f.Home, QString::fromLatin1(key));
        return listed.isEmpty() ? f.Home + QLatin1Char('/') + fallback : trimmed(listed);
    };
    f.Videos = userFolder("XDG_VIDEOS_DIR", QStringLiteral("Videos"));
    f.Downloads = userFolder("XDG_DOWNLOAD_DIR", QStringLiteral("Downloads"));
    return f;
}

TXdgFolders TXdgFolders::FromEnvironment()
{
    return Resolve([](const char* name) { return qEnvironmentVariable(name); });
}

namespace {
// Atomic, so the flag can be read and set from different threads without a data race.
std::atomic<bool> installedLayout{false};
}

bool InstalledLayout()
{
    return installedLayout.load();
}

void SetInstalledLayout(bool on)
{
    installedLayout.store(on);
}

}  // namespace vantelo
