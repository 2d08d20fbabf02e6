// ascii.h - the cabinet format's own names (member names, processor names,
// _setup.xml's attributes) compared without regard to ASCII case. Device
// file names are never compared here: device::names holds their rules.
#pragma once

#include <algorithm>
#include <string>
#include <string_view>

namespace cab {

inline char AsciiLower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

inline std::string AsciiLower(std::string_view text)
{
    std::string lower(text);
    std::transform(lower.begin(), lower.end(), lower.begin(), [](char c) { return AsciiLower(c); });
    return lower;
}

inline bool SameAscii(std::string_view a, std::string_view b)
{
    return a.size() == b.size() &&
           std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) { return AsciiLower(x) == AsciiLower(y); });
}

}  // namespace cab
