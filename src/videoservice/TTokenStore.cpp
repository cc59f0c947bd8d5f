/*
 * Keeps the sign-in's tokens in a small INI-style file. Load and Save use the same three keys, so
 * a change to one needs the same change in the other. TTokenStore itself holds only the folder;
 * the tokens live with the caller. AccessValid decides whether a loaded access token can still be
 * used or has to be renewed.
 */
#include "TTokenStore.h"

#include "data/TSettingsFile.h"

#include <QDir>
#include <QFile>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace vantelo {

namespace {

// Applies to reading only; a larger file is refused by Load, not cut short.
constexpr qint64 MaxFileSize = 64 * 1024;

QString Errno(const QString& what, const QString& path)
{
    return QStringLiteral("%1 %2: %3").arg(what, path, QString::fromLocal8Bit(std::strerror(errno)));
}

}  // namespace

bool TTokens::AccessValid() const
{
    if (AccessToken.isEmpty())
        return false;
    // A token with less than a minute left would die on the way.
    return ExpiresAt.isValid() && QDateTime::currentDateTimeUtc().secsTo(ExpiresAt) > 60;
}

TTokenStore::TTokenStore(QString folder) : m_folder(std::move(folder)) {}

QString TTokenStore::Path() const { return QDir(m_folder).filePath(QStringLiteral("youtube.ini")); }

bool TTokenStore::Load(TTokens& tokens, QString* error) const
{
    // Cleared before anything can fail, so a missing or unreadable file never leaves the caller
    // with old tokens.
    tokens = {};
    const QByteArray path = QFile::encodeName(Path());
    // O_NOFOLLOW makes the open fail if the file itself is a symbolic link, and O_CLOEXEC keeps
    // the descriptor out of programs started later.
    const int fd = ::open(path.constData(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) {
        if (errno == ENOENT)
            return true;
        if (error)
            *error = Errno(QStringLiteral("Cannot read the token file"), Path());
        return false;
    }
    struct stat st {};
    // The checks use the open descriptor rather than the path, so they describe the very file that
    // is read below.
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_size > MaxFileSize) {
        ::close(fd);
        if (error)
            *error = QStringLiteral("The token file %1 is not a small regular file").arg(Path());
        return false;
    }
    QFile file;
    // On success the QFile owns the descriptor and closes it; on failure it is still ours, hence
    // the close in the branch.
    if (!file.open(fd, QIODevice::ReadOnly, QFileDevice::AutoCloseHandle)) {
        ::close(fd);
        if (error)
            *error = QStringLiteral("Cannot read the token file %1").arg(Path());
        return false;
    }
    const QList<QByteArray> lines = file.read(MaxFileSize).split('\n');
    bool inTokens = false;
    for (QByteArray line : lines) {
        line = line.trimmed();
        if (line.startsWith('[')) {
            inTokens = line == "[tokens]";
            continue;
        }
        // Only the first '=' separates, so "access_token=ab==" keeps the value "ab==". A line with
        // no '=' or with nothing before it is skipped.
        const int eq = line.indexOf('=');
        if (!inTokens || eq <= 0)
            continue;
        const QByteArray key = line.left(eq).trimmed();
        const QString value = QString::fromUtf8(line.mid(eq + 1).trimmed());
        if (key == "access_token")
            tokens.AccessToken = value;
        else if (key == "refresh_token")
            tokens.RefreshToken = value;
        else if (key == "expires_at")
            tokens.ExpiresAt = QDateTime::fromString(value, Qt::ISODate);
    }
    return true;
}

bool TTokenStore::Save(const TTokens& tokens, QString* error) const
{
    if (!QDir().mkpath(m_folder)) {
        if (error)
            *error = QStringLiteral("Cannot make the folder %1").arg(m_folder);
        return false;
    }
    // Values are single-line tokens from the service; anything else is dropped.
    const auto clean = [](const QString& v) {
        QString s = v;
        s.remove('\n');
        s.remove('\r');
        return s.toUtf8();
    };
    QByteArray text = "[tokens]\n";
    text += "access_token=" + clean(tokens.AccessToken) + '\n';
    text += "refresh_token=" + clean(tokens.RefreshToken) + '\n';
    // Without a known expiry the line is left out, and Load then returns an invalid date, which
    // AccessValid treats as not usable.
    if (tokens.ExpiresAt.isValid())
        text += "expires_at=" + tokens.ExpiresAt.toUTC().toString(Qt::ISODate).toUtf8() + '\n';
    return WritePrivateFile(Path(), text, QStringLiteral("Cannot write the token file"), error);
}

bool TTokenStore::Clear(QString* error) const
{
    // A file that was never there counts as removed, so clearing twice succeeds.
    if (::unlink(QFile::encodeName(Path()).constData()) == 0 || errno == ENOENT)
        return true;
    if (error)
        *error = Errno(QStringLiteral("Cannot remove the token file"), Path());
    return false;
}

}  // namespace vantelo
