// UTF-8 checks for text that arrives as bytes (file names above all).
#pragma once

#include <cstddef>
#include <string>

namespace vantelo {

// The length of the valid UTF-8 sequence at text[i] (shortest form, no
// surrogates, at most U+10FFFF) with its code point, or 0.
size_t Utf8SequenceLength(const std::string& text, size_t i, char32_t& codePoint);
// `bytes` as valid UTF-8: every byte that is not part of a valid sequence
// becomes U+FFFD.
std::string ValidUtf8(const std::string& bytes);
// The bytes as lower-case hexadecimal digits, two per byte.
std::string HexBytes(const std::string& bytes);

}  // namespace vantelo
