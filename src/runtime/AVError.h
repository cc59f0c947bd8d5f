// The engine's exception: a fixed English message, plus the raw AVERROR code
// when the failure came from a library call.
#pragma once

#include <cstdio>
#include <stdexcept>
#include <string>
#include <utility>

namespace vantelo {

class EAVError : public std::runtime_error {
public:
    explicit EAVError(const std::string& message, int averror = 0)
        : std::runtime_error(message), averror_(averror) {}
    int averror() const { return averror_; }

private:
    int averror_;
};

// printf-style formatting of the engine's message templates ("Can not load %s").
template <typename... Args>
std::string Format(const char* fmt, Args&&... args)
{
    int n = std::snprintf(nullptr, 0, fmt, std::forward<Args>(args)...);
    if (n <= 0)
        return fmt;
    std::string out(static_cast<std::size_t>(n) + 1, '\0');
    std::snprintf(out.data(), out.size(), fmt, std::forward<Args>(args)...);
    out.resize(static_cast<std::size_t>(n));
    return out;
}

// Text of an AVERROR code ("No such file or directory").
std::string AVErrorText(int averror);

}  // namespace vantelo
