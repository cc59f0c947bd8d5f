/*
 * Parses INI text into sections of ordered lines, answers typed reads from that model and turns it
 * back into text. Reads and writes go through FindSection and FindLine, where the first match
 * wins, and the typed writers all end in WriteString. Changes stay in memory until UpdateFile,
 * which writes the whole model and does not reread the file, so edits made on disk since loading
 * are replaced. Pointers to sections and lines are short-lived, because adding or erasing entries
 * can move them.
 */
#include "TIniFile.h"

#include "runtime/AVError.h"

#include <charconv>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <strings.h>
#include <unistd.h>

namespace vantelo {

namespace {

bool SameName(const std::string& a, const std::string& b)
{
    // The sizes are compared first because strncasecmp looks at only a.size() characters: without
    // that, "Key" would match "KeyName".
    return a.size() == b.size() && strncasecmp(a.c_str(), b.c_str(), a.size()) == 0;
}

std::string Trim(const std::string& s)
{
    size_t b = 0, e = s.size();
    while (b < e && (s[b] == ' ' || s[b] == '\t' || s[b] == '\r'))
        ++b;
    while (e > b && (s[e - 1] == ' ' || s[e - 1] == '\t' || s[e - 1] == '\r'))
        --e;
    return s.substr(b, e - b);
}

std::string OneLine(std::string s)
{
    // A line break inside a name or value would be parsed as a new line at the next load.
    for (char& c : s)
        if (c == '\n' || c == '\r')
            c = ' ';
    return s;
}

// A value that would lose blanks (or carriage returns) at its ends, or that
// starts with a quote, is written in double quotes; reading strips one pair of
// enclosing quotes.
std::string QuoteValue(const std::string& v)
{
    // Leaves early because front() and back() must not be called on an empty string.
    if (v.empty())
        return v;
    auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\r'; };
    const bool edges = blank(v.front()) || blank(v.back());
    // A value that is itself "x" in quotes is written with a second pair, so that stripping one
    // pair on reading gives the quotes back. A quote at the end alone needs nothing, since
    // UnquoteValue wants a matching one in front.
    if (edges || v.front() == '"' || v.front() == '\'')
        return "\"" + v + "\"";
    return v;
}

std::string UnquoteValue(const std::string& v)
{
    // The size check keeps a lone quote from being taken as both ends of a pair. Quotes of
    // different kinds at the two ends are left in place.
    if (v.size() >= 2 && (v.front() == '"' || v.front() == '\'') && v.back() == v.front())
        return v.substr(1, v.size() - 2);
    return v;
}

}  // namespace

TIniFile::TIniFile(std::string fileName) : FFileName(std::move(fileName))
{
    std::error_code ec;
    // The error_code form does not throw. A status that cannot be determined is not "regular"
    // either, so it ends in the exception below and not in an empty file.
    const auto status = std::filesystem::status(FFileName, ec);
    if (status.type() == std::filesystem::file_type::not_found)
        return;
    if (status.type() != std::filesystem::file_type::regular)
        throw EAVError("Cannot read file " + FFileName);
    std::ifstream in(FFileName, std::ios::binary);
    if (!in)
        throw EAVError("Cannot read file " + FFileName);
    std::ostringstream text;
    // For an empty file this sets the fail bit on `text`, not on `in`, so the file loads as empty
    // contents.
    text << in.rdbuf();
    if (in.bad())
        throw EAVError("Cannot read file " + FFileName);
    SetText(text.str());
}

void TIniFile::SetText(const std::string& text)
{
    FLeading.clear();
    FSections.clear();
    Section* current = nullptr;
    size_t start = 0;
    while (start <= text.size()) {
        size_t nl = text.find('\n', start);
        if (nl == std::string::npos)
            nl = text.size();
        std::string raw = text.substr(start, nl - start);
        start = nl + 1;
        if (!raw.empty() && raw.back() == '\r')
            raw.pop_back();
        // The piece after a final line break is not a line: "a\n" gives one line, and saving and
        // loading again adds no blank line at the end.
        if (start > text.size() && raw.empty())
            break;
        const std::string line = Trim(raw);
        if (!line.empty() && line.front() == '[' && line.back() == ']') {
            std::string name = Trim(line.substr(1, line.size() - 2));
            // A header that repeats an earlier name, in any letter case, continues that section,
            // so its lines are merged there and the second header is gone when the file is
            // rewritten.
            current = FindSection(name);
            if (!current) {
                FSections.push_back({name, {}});
                // Taken again after push_back, which may move the sections in memory.
                current = &FSections.back();
            }
            continue;
        }
        Line entry;
        const auto eq = line.find('=');
        // Lines without a usable key, such as "=5" or plain text, are kept raw like comments, so
        // rewriting does not lose them.
        if (line.empty() || line.front() == ';' || line.front() == '#' || eq == std::string::npos || eq == 0) {
            entry.comment = true;
            entry.value = raw;
        } else {
            // The split is at the first '=', so "a=b=c" has the key "a" and the value "b=c".
            entry.key = Trim(line.substr(0, eq));
            entry.value = UnquoteValue(Trim(line.substr(eq + 1)));
        }
        // Lines before the first header belong to no section: they are written back, but key
        // lookups do not see them.
        if (current)
            current->lines.push_back(entry);
        else
            FLeading.push_back(entry.comment ? raw : line);
    }
}

std::string TIniFile::Text() const
{
    std::string out;
    for (const auto& l : FLeading)
        out += l + "\n";
    for (const auto& s : FSections) {
        out += "[" + s.name + "]\n";
        for (const auto& l : s.lines)
            out += l.comment ? l.value + "\n" : l.key + "=" + QuoteValue(l.value) + "\n";
    }
    return out;
}

const TIniFile::Section* TIniFile::FindSection(const std::string& name) const
{
    for (const auto& s : FSections)
        if (SameName(s.name, name))
            return &s;
    return nullptr;
}

TIniFile::Section* TIniFile::FindSection(const std::string& name)
{
    // The cast is valid because this overload runs on a non-const object, so the section found is
    // not const either.
    return const_cast<Section*>(static_cast<const TIniFile*>(this)->FindSection(name));
}

const TIniFile::Line* TIniFile::FindLine(const std::string& section, const std::string& ident) const
{
    const Section* s = FindSection(section);
    if (!s)
        return nullptr;
    for (const auto& l : s->lines)
        if (!l.comment && SameName(l.key, ident))
            return &l;
    return nullptr;
}

bool TIniFile::SectionExists(const std::string& section) const
{
    return FindSection(section) != nullptr;
}

bool TIniFile::ValueExists(const std::string& section, const std::string& ident) const
{
    return FindLine(section, ident) != nullptr;
}

std::vector<std::string> TIniFile::ReadSections() const
{
    std::vector<std::string> names;
    for (const auto& s : FSections)
        names.push_back(s.name);
    return names;
}

std::vector<std::string> TIniFile::ReadSection(const std::string& section) const
{
    std::vector<std::string> keys;
    if (const Section* s = FindSection(section))
        for (const auto& l : s->lines)
            if (!l.comment)
                keys.push_back(l.key);
    return keys;
}

void TIniFile::EraseSection(const std::string& section)
{
    for (auto it = FSections.begin(); it != FSections.end(); ++it)
        if (SameName(it->name, section)) {
            FSections.erase(it);
            // Leaves at once, since the erase has made the iterator invalid.
            return;
        }
}

void TIniFile::DeleteKey(const std::string& section, const std::string& ident)
{
    Section* s = FindSection(section);
    if (!s)
        return;
    for (auto it = s->lines.begin(); it != s->lines.end(); ++it)
        if (!it->comment && SameName(it->key, ident)) {
            // If the key occurs twice, only the first line goes and later reads find the second.
            s->lines.erase(it);
            return;
        }
}

std::string TIniFile::ReadString(const std::string& section, const std::string& ident, const std::string& def) const
{
    const Line* l = FindLine(section, ident);
    // A key that is present with an empty value returns that empty value, not `def`.
    return l ? l->value : def;
}

void TIniFile::WriteString(const std::string& section, const std::string& ident, const std::string& value)
{
    const std::string key = Trim(OneLine(ident));
    // A key containing '=' would be split at the wrong place when read back.
    if (key.empty() || key.find('=') != std::string::npos)
        throw EAVError("Invalid INI key name");
    Section* s = FindSection(section);
    if (!s) {
        FSections.push_back({Trim(OneLine(section)), {}});
        s = &FSections.back();
    }
    for (auto& l : s->lines)
        if (!l.comment && SameName(l.key, key)) {
            // Replaced in place, so the line keeps its position and the key its stored spelling.
            l.value = OneLine(value);
            return;
        }
    // New keys go after the section's last key, before trailing blank lines.
    auto pos = s->lines.end();
    // A trailing comment with text stops the walk back, so the new key goes after it.
    while (pos != s->lines.begin() && std::prev(pos)->comment && Trim(std::prev(pos)->value).empty())
        --pos;
    s->lines.insert(pos, Line{key, OneLine(value), false});
}

int TIniFile::ReadInteger(const std::string& section, const std::string& ident, int def) const
{
    const Line* l = FindLine(section, ident);
    if (!l)
        return def;
    const std::string& v = l->value;
    int out = 0;
    const char* first = v.data();
    // from_chars does not accept a leading '+', so it is skipped here.
    if (!v.empty() && v.front() == '+')
        ++first;
    auto [end, ec] = std::from_chars(first, v.data() + v.size(), out);
    // The whole text must be used up: "12abc", a lone "+" and 3000000000, too large for a 32-bit
    // int, all give `def`.
    if (ec != std::errc() || end != v.data() + v.size() || first == v.data() + v.size())
        return def;
    return out;
}

void TIniFile::WriteInteger(const std::string& section, const std::string& ident, int value)
{
    WriteString(section, ident, std::to_string(value));
}

bool TIniFile::ReadBool(const std::string& section, const std::string& ident, bool def) const
{
    const Line* l = FindLine(section, ident);
    if (!l)
        return def;
    if (SameName(l->value, "true"))
        return true;
    if (SameName(l->value, "false"))
        return false;
    // Other text, such as "yes", is no number and so comes back as `def`; "2" reads as true.
    return ReadInteger(section, ident, def ? 1 : 0) != 0;
}

void TIniFile::WriteBool(const std::string& section, const std::string& ident, bool value)
{
    WriteString(section, ident, value ? "1" : "0");
}

double TIniFile::ReadFloat(const std::string& section, const std::string& ident, double def) const
{
    const Line* l = FindLine(section, ident);
    if (!l)
        return def;
    std::string v = l->value;
    // from_chars knows only the point: "1,5" becomes 1.5, while "1,234.5" becomes "1.234.5", is
    // not fully read and gives `def`.
    for (char& c : v)
        if (c == ',')
            c = '.';
    double out = 0;
    auto [end, ec] = std::from_chars(v.data(), v.data() + v.size(), out);
    if (ec != std::errc() || end != v.data() + v.size() || v.empty())
        return def;
    return out;
}

void TIniFile::WriteFloat(const std::string& section, const std::string& ident, double value)
{
    char buf[64];
    auto [end, ec] = std::to_chars(buf, buf + sizeof buf, value);
    WriteString(section, ident, ec == std::errc() ? std::string(buf, end) : std::string("0"));
}

void TIniFile::UpdateFile() const
{
    if (FFileName.empty())
        throw EAVError("Cannot write file: no file name");
    // The temporary file sits beside the target because a rename does not work across file
    // systems; the process id keeps two running programs from sharing it.
    const std::string temp = FFileName + ".tmp-" + std::to_string(getpid());
    {
        std::ofstream out(temp, std::ios::binary | std::ios::trunc);
        if (out)
            out << Text();
        // Pushes the buffered text out now, so that a full disk shows in the check below, before
        // the old file is replaced. The enclosing block closes the stream before the rename.
        out.flush();
        if (!out) {
            out.close();
            std::remove(temp.c_str());
            throw EAVError("Cannot write file " + FFileName);
        }
    }
    if (std::rename(temp.c_str(), FFileName.c_str()) != 0) {
        std::remove(temp.c_str());
        throw EAVError("Cannot write file " + FFileName);
    }
}

}  // namespace vantelo
