// Enumeration fields that FFmpeg fills from the input without a range check.
//
// FFmpeg is C: an enum field of its structs may hold any int, and a few hold
// what the input said unchecked (FFmpeg 5.1's H.264 reader puts any chroma
// location of the stream into AVCodecContext::chroma_sample_location; a fuzzed
// stream gave 33). In C++, reading such a field as its enum type is undefined
// behaviour for a value outside the enumeration. Read it with CheckedEnum:
//
//   enc->chroma_sample_location =
//       CheckedEnum(dec->chroma_sample_location, AVCHROMA_LOC_NB, AVCHROMA_LOC_UNSPECIFIED);
#pragma once

#include <cstring>
#include <type_traits>

namespace vantelo {

// The field's value when it lies in [0, end), else `fallback`; the field is
// read as its raw bits, never as an out-of-range enum value.
template <class E>
E CheckedEnum(const E& field, E end, E fallback)
{
    static_assert(std::is_enum_v<E>, "CheckedEnum reads enumeration fields");
    std::underlying_type_t<E> raw;
    std::memcpy(&raw, &field, sizeof raw);
    const long long value = static_cast<long long>(raw);
    return value >= 0 && value < static_cast<long long>(end) ? static_cast<E>(raw) : fallback;
}

}  // namespace vantelo
