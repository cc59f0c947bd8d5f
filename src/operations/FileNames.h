// File names as the system has them: Linux names are bytes, and a name need
// not be UTF-8. A QString carries any name here without loss: bytes that form
// UTF-8 become their characters, and each other byte b becomes the lone
// surrogate U+DC00 + b (which no UTF-8 decodes to). Convert at the edges:
// the command line's arguments and getcwd() with FileNameFromBytes, library
// calls and file-system calls with FileNameBytes. Qt's own file classes
// (QFile, QFileInfo, QDir) replace such bytes, so paths held this way go to
// the file system through std::filesystem or POSIX calls on the bytes.
//
// For the user (a message, a dialog, JSON) DisplayFileName gives valid text,
// with U+FFFD where a byte is not UTF-8; FileNameHex gives the exact bytes as
// lower-case hexadecimal digits.
#pragma once

#include <QString>
#include <string>

namespace vantelo {

QString FileNameFromBytes(const std::string& bytes);
std::string FileNameBytes(const QString& name);
// A relative name joined to the current folder (read as bytes); an absolute
// one as it is. Not resolved further ("..", links).
QString AbsoluteFileName(const QString& name);
QString DisplayFileName(const QString& name);
std::string FileNameHex(const std::string& bytes);
// The system's folder for temporary files ($TMPDIR, else /tmp), read as bytes.
QString TempFolder();
// True when something exists under the name (a broken link counts).
bool FileNameExists(const QString& name);

}  // namespace vantelo
