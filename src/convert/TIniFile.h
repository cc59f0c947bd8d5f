// A plain INI file: [Section] headers and Key=Value lines, read whole into
// memory and written back only by UpdateFile. Section and key names compare
// without letter case, as the Windows profile functions did. Comment lines
// (';' or '#') and blank lines are kept in place when the file is rewritten.
#pragma once

#include <string>
#include <vector>

namespace vantelo {

class TIniFile {
public:
    // An empty file in memory, with no name (UpdateFile throws).
    TIniFile() = default;
    // Reads `fileName` when it exists; a missing file starts empty. Throws
    // EAVError("Cannot read file <name>") when it exists but cannot be read.
    explicit TIniFile(std::string fileName);

    const std::string& FileName() const { return FFileName; }

    // Replaces the contents with the parsed `text` / the file's text.
    void SetText(const std::string& text);
    std::string Text() const;

    bool SectionExists(const std::string& section) const;
    bool ValueExists(const std::string& section, const std::string& ident) const;
    std::vector<std::string> ReadSections() const;
    std::vector<std::string> ReadSection(const std::string& section) const;  // key names
    void EraseSection(const std::string& section);
    void DeleteKey(const std::string& section, const std::string& ident);

    std::string ReadString(const std::string& section, const std::string& ident, const std::string& def) const;
    // Line breaks in `value` become blanks: one key is one line.
    void WriteString(const std::string& section, const std::string& ident, const std::string& value);
    // Decimal; `def` when missing or not a number in range.
    int ReadInteger(const std::string& section, const std::string& ident, int def) const;
    void WriteInteger(const std::string& section, const std::string& ident, int value);
    // "1"/"0" written; any non-zero number reads as true, "true"/"false" are accepted too.
    bool ReadBool(const std::string& section, const std::string& ident, bool def) const;
    void WriteBool(const std::string& section, const std::string& ident, bool value);
    // Written with a decimal point whatever the locale, shortest exact form;
    // read with a point or a comma.
    double ReadFloat(const std::string& section, const std::string& ident, double def) const;
    void WriteFloat(const std::string& section, const std::string& ident, double value);

    // Writes the contents to FileName through a temporary file in the same
    // folder, renamed over the old one, so a failed write never truncates it.
    // Throws EAVError("Cannot write file <name>") on failure.
    void UpdateFile() const;

private:
    struct Line {
        std::string key;    // empty for a comment or blank line
        std::string value;  // the raw text for comments
        bool comment = false;
    };
    struct Section {
        std::string name;
        std::vector<Line> lines;
    };

    const Section* FindSection(const std::string& name) const;
    Section* FindSection(const std::string& name);
    const Line* FindLine(const std::string& section, const std::string& ident) const;

    std::string FFileName;
    std::vector<std::string> FLeading;  // comments before the first section
    std::vector<Section> FSections;
};

}  // namespace vantelo
