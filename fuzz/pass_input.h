// pass_input.h - how a fuzz input for the pass is laid out, shared by the
// target and the seed maker so seeds decode to what they were made from.
//
//   byte 0        flags: bit 0 picks code page 932 instead of 1252
//   bytes 1-2     the installation folder's length - 1, little-endian,
//                 taken modulo 300 (so 1 to 300 characters)
//   next bytes    one byte a character after the leading "\", each an
//                 index into kFolderAlphabet (missing ones read as 'A')
//   the rest      the move list's exact bytes
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace fuzzinput {

inline constexpr unsigned kMaxFolderChars = 300;
inline constexpr std::string_view kFolderAlphabet =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789 ._-\\";

struct PassInput {
    bool codePage932 = false;
    std::string installDir;  // ASCII, starts with '\'
    std::string list;
};

inline PassInput DecodePass(const uint8_t* data, size_t size)
{
    PassInput in;
    size_t at = 0;
    auto next = [&]() -> std::optional<uint8_t> {
        if (at < size)
            return data[at++];
        return std::nullopt;
    };
    in.codePage932 = (next().value_or(0) & 1) != 0;
    unsigned low = next().value_or(0), high = next().value_or(0);
    unsigned length = 1 + (low | (high << 8)) % kMaxFolderChars;
    in.installDir = "\\";
    for (unsigned i = 1; i < length; i++)
        in.installDir += kFolderAlphabet[next().value_or(0) % kFolderAlphabet.size()];
    if (at < size)
        in.list.assign(reinterpret_cast<const char*>(data) + at, size - at);
    return in;
}

// nullopt when the folder holds a character outside the alphabet.
inline std::optional<std::string> EncodePass(const PassInput& in)
{
    if (in.installDir.empty() || in.installDir[0] != '\\' || in.installDir.size() > kMaxFolderChars)
        return std::nullopt;
    std::string out;
    out += static_cast<char>(in.codePage932 ? 1 : 0);
    unsigned length = static_cast<unsigned>(in.installDir.size()) - 1;
    out += static_cast<char>(length & 0xFF);
    out += static_cast<char>(length >> 8);
    for (size_t i = 1; i < in.installDir.size(); i++) {
        size_t index = kFolderAlphabet.find(in.installDir[i]);
        if (index == std::string_view::npos)
            return std::nullopt;
        out += static_cast<char>(index);
    }
    return out + in.list;
}

}  // namespace fuzzinput
