// "settings.ini": the settings the options record does not hold (LAN scope
// and sharing password, limits, service addresses). It may hold a secret, so
// it is only ever readable by its owner: the file is made with mode 0600 in a
// folder of mode 0700 (a wider existing file or folder is tightened before it
// is read or written), and it is replaced whole through a temporary file, so a
// crash leaves the old or the new file, never half of one.
//
// Keys the program does not know are kept as they are.
#pragma once

#include <QString>
#include <QStringList>
#include <utility>
#include <vector>

namespace vantelo {

// Replaces `path` whole with `text` through a temporary file beside it that
// mkstemp creates with mode 0600, so the file is never readable by others,
// not even for a moment. `what` begins the error, e.g. "Cannot write the settings file".
bool WritePrivateFile(const QString& path, const QByteArray& text, const QString& what, QString* error);

class TSettingsFile {
public:
    // `folder`: the settings folder (CONFIG_PATH).
    explicit TSettingsFile(QString folder);

    QString Path() const;

    // Reads the file; a missing one reads as empty. False (with `error` set)
    // when the file cannot be used: not a regular file, or unreadable.
    bool Load(QString* error = nullptr);
    // Writes every value; false (with `error` set) when it could not.
    bool Save(QString* error = nullptr);

    QString Value(const QString& section, const QString& key, const QString& fallback = {}) const;
    void SetValue(const QString& section, const QString& key, const QString& value);

private:
    struct Section {
        QString Name;
        std::vector<std::pair<QString, QString>> Values;
    };
    bool SecureFolder(QString* error) const;
    QString m_folder;
    std::vector<Section> m_sections;
};

// The LAN settings the options window edits.
struct TLanSettings {
    bool LocalNetwork = false;  // false: this computer only (loopback)
    QString Password;

    static TLanSettings Read(const TSettingsFile& file);
    void Write(TSettingsFile& file) const;
};

}  // namespace vantelo
