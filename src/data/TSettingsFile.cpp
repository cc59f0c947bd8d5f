/*
 * Holds an INI-style file in memory as ordered sections of key and value pairs, and uses POSIX
 * calls to keep group and others out of the file and its folder. Load replaces the sections, Value
 * and SetValue touch memory alone, and Save writes the whole set. Load therefore has to precede
 * changes and Save, or the settings already on disk are lost. Save prepares the folder with
 * SecureFolder before WritePrivateFile replaces the file. Comment lines are not stored, so a save
 * drops them.
 */
#include "TSettingsFile.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace vantelo {

namespace {

QString Errno(const QString& what, const QString& path)
{
    return QStringLiteral("%1 \"%2\": %3").arg(what, path, QString::fromLocal8Bit(std::strerror(errno)));
}

// Values are one line each: line breaks and the escape character itself are escaped.
QString Escape(const QString& v)
{
    QString out;
    for (QChar c : v) {
        if (c == '\\')
            out += QStringLiteral("\\\\");
        else if (c == '\n')
            out += QStringLiteral("\\n");
        else if (c == '\r')
            out += QStringLiteral("\\r");
        else
            out += c;
    }
    return out;
}

// Consumes escapes as pairs from left to right, so two backslashes followed by "n" give one
// backslash and an "n", not a line break. A single backslash at the very end is kept.
QString Unescape(const QString& v)
{
    QString out;
    for (qsizetype i = 0; i < v.size(); ++i) {
        if (v[i] == '\\' && i + 1 < v.size()) {
            const QChar n = v[++i];
            out += n == 'n' ? QChar('\n') : n == 'r' ? QChar('\r') : n;
        } else {
            out += v[i];
        }
    }
    return out;
}

}  // namespace

// Writes a temporary file beside the target and renames it over the old one, so a reader finds
// either the old content or the new, and a failed write leaves the old file in place. mkstemp
// creates the file for its owner only, which the renamed file keeps. `error` may be null.
bool WritePrivateFile(const QString& path, const QByteArray& text, const QString& what, QString* error)
{
    QByteArray temp = QFile::encodeName(path) + ".XXXXXX";
    const int fd = ::mkstemp(temp.data());
    if (fd < 0) {
        if (error)
            *error = Errno(what, path);
        return false;
    }
    qsizetype done = 0;
    while (done < text.size()) {
        // write() may take fewer bytes than asked, so the loop continues from `done`; an
        // interrupted call is repeated.
        const ssize_t n = ::write(fd, text.constData() + done, size_t(text.size() - done));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        done += n;
    }
    // The data is flushed before the rename, so that a crash does not leave the final name on a
    // file whose content never reached the disk.
    const bool ok = done == text.size() && ::fsync(fd) == 0;
    ::close(fd);
    if (!ok || ::rename(temp.constData(), QFile::encodeName(path).constData()) != 0) {
        if (error)
            *error = Errno(what, path);
        ::unlink(temp.constData());
        return false;
    }
    return true;
}

TSettingsFile::TSettingsFile(QString folder) : m_folder(std::move(folder))
{
    // Path() simply appends the file name, so "conf" becomes "conf/". An empty folder stays empty
    // and means the current directory.
    if (!m_folder.isEmpty() && !m_folder.endsWith('/'))
        m_folder += '/';
}

QString TSettingsFile::Path() const { return m_folder + QStringLiteral("settings.ini"); }

bool TSettingsFile::SecureFolder(QString* error) const
{
    const QByteArray folder = QFile::encodeName(m_folder);
    struct stat st {};
    if (::lstat(folder.constData(), &st) != 0) {
        // Made with its mode; the parents are the program's usual folders.
        const QString parent = QFileInfo(QDir::cleanPath(m_folder)).path();
        // cleanPath removed the final slash above; otherwise path() would give the folder itself
        // instead of its parent. EEXIST is accepted because another process may have made the
        // folder since the first lstat, and the second one fills `st` for the checks below.
        if (!QDir().mkpath(parent) || (::mkdir(folder.constData(), 0700) != 0 && errno != EEXIST)) {
            if (error)
                *error = Errno(QStringLiteral("Cannot make the settings folder"), m_folder);
            return false;
        }
        if (::lstat(folder.constData(), &st) != 0) {
            if (error)
                *error = Errno(QStringLiteral("Cannot use the settings folder"), m_folder);
            return false;
        }
    }
    if (!S_ISDIR(st.st_mode)) {
        if (error)
            *error = QStringLiteral("The settings folder \"%1\" is not a folder.").arg(m_folder);
        return false;
    }
    // For mode 0755 the mask 077 leaves 055, so the folder is changed to 0700; a folder already at
    // 0700 is not touched.
    if ((st.st_mode & 077) != 0 && ::chmod(folder.constData(), st.st_mode & 0700) != 0) {
        if (error)
            *error = Errno(QStringLiteral("Cannot make the settings folder private"), m_folder);
        return false;
    }
    return true;
}

bool TSettingsFile::Load(QString* error)
{
    m_sections.clear();
    const QByteArray path = QFile::encodeName(Path());
    // O_NOFOLLOW makes the open fail if the file name is a symbolic link. The later checks use the
    // descriptor, so they concern the very file that is read.
    const int fd = ::open(path.constData(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) {
        // A missing file counts as success with no sections, and Value then returns the fallbacks.
        if (errno == ENOENT)
            return true;
        if (error)
            *error = Errno(QStringLiteral("Cannot read the settings file"), Path());
        return false;
    }
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        if (error)
            *error = QStringLiteral("The settings file \"%1\" is not a regular file.").arg(Path());
        return false;
    }
    // A file others could read is closed to them before its secrets are used.
    if ((st.st_mode & 077) != 0 && ::fchmod(fd, st.st_mode & 0600) != 0) {
        ::close(fd);
        if (error)
            *error = Errno(QStringLiteral("Cannot make the settings file private"), Path());
        return false;
    }
    QByteArray bytes;
    char buffer[4096];
    for (;;) {
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        bytes.append(buffer, n);
        if (bytes.size() > (1 << 20))
            break;  // no settings file is this big; the rest is not read
    }
    ::close(fd);
    Section* current = nullptr;
    for (const QString& raw : QString::fromUtf8(bytes).split('\n')) {
        const QString line = raw.trimmed();
        if (line.isEmpty() || line.startsWith(';') || line.startsWith('#'))
            continue;
        if (line.startsWith('[') && line.endsWith(']')) {
            m_sections.push_back({line.mid(1, line.size() - 2).trimmed(), {}});
            // push_back can move the sections in memory, so the pointer is taken anew after each
            // one.
            current = &m_sections.back();
            continue;
        }
        const qsizetype eq = line.indexOf('=');
        // Skips lines without "=" or with nothing before it. The first "=" divides, so "a=b=c"
        // gives key "a" and value "b=c".
        if (eq <= 0)
            continue;
        // Entries ahead of any header go into a nameless section. It can only be the first one,
        // and Save writes it without a header, so it reads back the same way.
        if (!current) {
            m_sections.push_back({QString(), {}});
            current = &m_sections.back();
        }
        // Trimming comes before unescaping, so an escaped line break at the end of a value
        // survives.
        current->Values.emplace_back(line.left(eq).trimmed(), Unescape(line.mid(eq + 1).trimmed()));
    }
    return true;
}

// The first match wins. A key stored with an empty value returns that empty value, not the
// fallback.
QString TSettingsFile::Value(const QString& section, const QString& key, const QString& fallback) const
{
    for (const Section& s : m_sections)
        if (s.Name == section)
            for (const auto& [k, v] : s.Values)
                if (k == key)
                    return v;
    return fallback;
}

void TSettingsFile::SetValue(const QString& section, const QString& key, const QString& value)
{
    for (Section& s : m_sections)
        if (s.Name == section) {
            for (auto& [k, v] : s.Values)
                if (k == key) {
                    v = value;
                    return;
                }
            // If the file repeats a section, the key is added to the first of them, which is also
            // where Value looks first.
            s.Values.emplace_back(key, value);
            return;
        }
    m_sections.push_back({section, {{key, value}}});
}

bool TSettingsFile::Save(QString* error)
{
    if (!SecureFolder(error))
        return false;
    QByteArray text;
    // Only values are escaped: section names and keys must not contain line breaks, and a key must
    // not contain "=".
    for (const Section& s : m_sections) {
        if (!s.Name.isEmpty())
            text += '[' + s.Name.toUtf8() + "]\n";
        for (const auto& [k, v] : s.Values)
            text += k.toUtf8() + '=' + Escape(v).toUtf8() + '\n';
        text += '\n';
    }
    return WritePrivateFile(Path(), text, QStringLiteral("Cannot write the settings file"), error);
}

TLanSettings TLanSettings::Read(const TSettingsFile& file)
{
    TLanSettings s;
    // Any text other than "network", as well as a missing entry, selects the narrower "computer"
    // scope.
    s.LocalNetwork = file.Value(QStringLiteral("lan"), QStringLiteral("scope")) == QLatin1String("network");
    s.Password = file.Value(QStringLiteral("lan"), QStringLiteral("password"));
    return s;
}

// Changes the sections in memory only; the caller has to call Save to store them.
void TLanSettings::Write(TSettingsFile& file) const
{
    file.SetValue(QStringLiteral("lan"), QStringLiteral("scope"),
                  LocalNetwork ? QStringLiteral("network") : QStringLiteral("computer"));
    file.SetValue(QStringLiteral("lan"), QStringLiteral("password"), Password);
}

}  // namespace vantelo
