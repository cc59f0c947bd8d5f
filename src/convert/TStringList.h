// A list of text lines with name=value access, the shape every option list
// of the converter uses (output/input options, maps, formats, metadata).
#pragma once

#include <string>
#include <vector>

namespace vantelo {

class TStringList {
public:
    TStringList() = default;
    TStringList(std::initializer_list<std::string> lines) : FLines(lines) {}

    int Count() const { return static_cast<int>(FLines.size()); }
    const std::string& operator[](int i) const { return FLines.at(static_cast<size_t>(i)); }
    std::string& operator[](int i) { return FLines.at(static_cast<size_t>(i)); }
    void Add(const std::string& line) { FLines.push_back(line); }
    void Clear() { FLines.clear(); }
    void Delete(int i) { FLines.erase(FLines.begin() + i); }
    bool Empty() const { return FLines.empty(); }

    // The part before the first '=' (the whole line when there is none).
    std::string Names(int i) const;
    // The part after the first '=' (empty when there is none).
    std::string ValueFromIndex(int i) const;
    // First line whose name equals `name`, ignoring letter case; -1 when none.
    int IndexOfName(const std::string& name) const;
    // Value of the first line named `name`, empty when none.
    std::string Values(const std::string& name) const;
    // Appends "name=value", or replaces the value of the first such line;
    // an empty value removes that line.
    void SetValue(const std::string& name, const std::string& value);
    // Lines joined with '\n' / replaced by the lines of `text`.
    std::string Text() const;
    void SetText(const std::string& text);

    const std::vector<std::string>& Lines() const { return FLines; }
    bool operator==(const TStringList&) const = default;

private:
    std::vector<std::string> FLines;
};

}  // namespace vantelo
