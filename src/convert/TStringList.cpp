/*
 * Stores plain lines and finds "name=value" pairs by searching them at each call, so there is no
 * index to keep in step. Names may repeat: Add appends blindly, while lookups and SetValue work on
 * the first match.
 */
#include "TStringList.h"

#include <strings.h>

namespace vantelo {

std::string TStringList::Names(int i) const
{
    // operator[] checks the range, so a bad index throws std::out_of_range.
    const std::string& line = (*this)[i];
    auto eq = line.find('=');
    return eq == std::string::npos ? line : line.substr(0, eq);
}

std::string TStringList::ValueFromIndex(int i) const
{
    const std::string& line = (*this)[i];
    auto eq = line.find('=');
    return eq == std::string::npos ? std::string() : line.substr(eq + 1);
}

int TStringList::IndexOfName(const std::string& name) const
{
    for (int i = 0; i < Count(); ++i) {
        const std::string& line = FLines[static_cast<size_t>(i)];
        auto eq = line.find('=');
        // The name must fill the whole part before '=', so "g" does not match "gop=15". A line
        // without '=' is not found, though Names returns it whole.
        if (eq != std::string::npos && eq == name.size() && strncasecmp(line.c_str(), name.c_str(), eq) == 0)
            return i;
    }
    return -1;
}

std::string TStringList::Values(const std::string& name) const
{
    int i = IndexOfName(name);
    // A missing name and an empty value look the same to the caller; IndexOfName tells them apart.
    return i < 0 ? std::string() : ValueFromIndex(i);
}

void TStringList::SetValue(const std::string& name, const std::string& value)
{
    int i = IndexOfName(name);
    if (value.empty()) {
        if (i >= 0)
            Delete(i);
        return;
    }
    if (i < 0)
        Add(name + "=" + value);
    else
        FLines[static_cast<size_t>(i)] = Names(i) + "=" + value;
}

std::string TStringList::Text() const
{
    std::string out;
    for (const auto& l : FLines)
        out += l + "\n";
    return out;
}

void TStringList::SetText(const std::string& text)
{
    FLines.clear();
    size_t start = 0;
    // A final line break adds no empty line, but blank lines between others are kept: "a\n\nb"
    // gives three.
    while (start < text.size()) {
        auto nl = text.find('\n', start);
        std::string line = text.substr(start, nl == std::string::npos ? std::string::npos : nl - start);
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        FLines.push_back(line);
        if (nl == std::string::npos)
            break;
        start = nl + 1;
    }
}

}  // namespace vantelo
