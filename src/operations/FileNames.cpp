/*
 * Converts names between raw bytes and UTF-16 strings, one sequence or unit at a time.
 * FileNameFromBytes and FileNameBytes form the two directions, and the functions that ask the
 * system something go through them, so a name that is not UTF-8 reaches it unchanged.
 * DisplayFileName only goes one way: it drops the original byte, so its result must not be used as
 * a path again.
 */
#include "FileNames.h"

#include "runtime/Utf8.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>

#include <vector>

namespace vantelo {

namespace {

// Does no range check: callers pass a joined surrogate pair, a unit that is no surrogate, or
// U+FFFD. U+20AC, for example, takes the three-byte branch and gives E2 82 AC.
void AppendUtf8(std::string& out, char32_t cp)
{
    if (cp < 0x80) {
        out += static_cast<char>(cp);
    } else if (cp < 0x800) {
        out += static_cast<char>(0xC0 | (cp >> 6));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
        out += static_cast<char>(0xE0 | (cp >> 12));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (cp >> 18));
        out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    }
}

}  // namespace

QString FileNameFromBytes(const std::string& bytes)
{
    QString out;
    out.reserve(static_cast<qsizetype>(bytes.size()));
    for (size_t i = 0; i < bytes.size();) {
        char32_t cp = 0;
        const size_t n = Utf8SequenceLength(bytes, i, cp);
        if (n == 0) {
            // Only one byte is consumed, so decoding resumes at the very next one. Byte 0xFF
            // becomes U+DCFF.
            out += QChar(static_cast<char16_t>(0xDC00 + static_cast<unsigned char>(bytes[i])));
            ++i;
            continue;
        }
        if (cp >= 0x10000) {
            out += QChar(QChar::highSurrogate(cp));
            out += QChar(QChar::lowSurrogate(cp));
        } else {
            out += QChar(static_cast<char16_t>(cp));
        }
        i += n;
    }
    return out;
}

std::string FileNameBytes(const QString& name)
{
    std::string out;
    out.reserve(static_cast<size_t>(name.size()));
    for (qsizetype i = 0; i < name.size(); ++i) {
        const char16_t u = name[i].unicode();
        // Pairs must be tested before lone units: U+1F4A9 is D83D DCA9, and its second half would
        // otherwise pass for an escaped byte A9.
        if (QChar::isHighSurrogate(u) && i + 1 < name.size() && QChar::isLowSurrogate(name[i + 1].unicode())) {
            AppendUtf8(out, QChar::surrogateToUcs4(u, name[i + 1].unicode()));
            ++i;
        } else if (u >= 0xDC80 && u <= 0xDCFF) {
            out += static_cast<char>(u - 0xDC00);
        } else if (QChar::isSurrogate(u)) {
            // A lone surrogate outside DC80 to DCFF stands for no byte, so it is written as EF BF
            // BD and cannot be recovered.
            AppendUtf8(out, 0xFFFD);
        } else {
            AppendUtf8(out, u);
        }
    }
    return out;
}

QString AbsoluteFileName(const QString& name)
{
    if (name.startsWith(QLatin1Char('/')) || name.isEmpty())
        return name;
    std::vector<char> buf(4096);
    // ERANGE means the buffer was too small, so it doubles from 4096 bytes and the last try is
    // made with 2 MiB. On another error the name comes back still relative.
    while (!::getcwd(buf.data(), buf.size())) {
        if (errno != ERANGE || buf.size() > (1u << 20))
            return name;
        buf.resize(buf.size() * 2);
    }
    std::string folder(buf.data());
    // The root folder already ends in a slash and must not get a second one.
    if (folder.empty() || folder.back() != '/')
        folder += '/';
    std::string rest = FileNameBytes(name);
    while (rest.rfind("./", 0) == 0)
        rest.erase(0, 2);
    return FileNameFromBytes(folder + rest);
}

QString DisplayFileName(const QString& name)
{
    QString out = name;
    for (qsizetype i = 0; i < out.size(); ++i) {
        const char16_t u = out[i].unicode();
        // Skips the low half, so valid pairs stay as they are.
        if (QChar::isHighSurrogate(u) && i + 1 < out.size() && QChar::isLowSurrogate(out[i + 1].unicode()))
            ++i;
        else if (QChar::isSurrogate(u))
            out[i] = QChar(QChar::ReplacementCharacter);
    }
    return out;
}

std::string FileNameHex(const std::string& bytes) { return HexBytes(bytes); }

QString TempFolder()
{
    // With an error code the call reports a missing or unusable folder instead of throwing.
    std::error_code ec;
    const std::filesystem::path folder = std::filesystem::temp_directory_path(ec);
    return FileNameFromBytes(ec ? std::string("/tmp") : folder.string());
}

bool FileNameExists(const QString& name)
{
    struct stat st {};
    // False also covers a failed lookup, such as a folder that may not be searched.
    return !name.isEmpty() && ::lstat(FileNameBytes(name).c_str(), &st) == 0;
}

}  // namespace vantelo
