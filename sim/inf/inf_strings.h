// inf_strings.h - the .inf's strings: [CEStrings] and [Strings], and every
// field's text with them substituted.
//
//   StringTable   the keys of both sections ([CEStrings] first), each value
//                 expanded once, when first asked for, by a loop that keeps
//                 its own stack: no recursion an .inf can deepen, and a key
//                 met again while it is being expanded is one defined in
//                 terms of itself
//   Expand        a field's text: %key% replaced by the key's value, %% a
//                 percent sign, %CEn% (1 to 17) and %InstallDir% kept as
//                 they are, for the control file names them; a key never
//                 defined is an error at its place and stays as written
//
// Every value and field is bounded by the Win32 Setup format's 4,096
// characters, and all that substituting inserts by kMaxInsertedChars: past
// it the .inf is bad input, so that no .inf of kilobytes expands to
// gigabytes.
#pragma once

#include "sim/inf/inf_text.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace inf {

inline constexpr size_t kMaxInsertedChars = 16u << 20;
inline constexpr int kCeFolders = 17;

// "CE1".."CE17" -> 1..17, "InstallDir" -> 0, anything else -1 (names
// without their percent signs, without regard to case).
int MacroNumber(std::string_view name);
// The same for a token with its percent signs ("%CE2%" -> 2).
int MacroOf(std::string_view token);

// A field's text once substituted.
struct Expanded {
    std::string text;
    bool macros = false;   // it holds %CEn% or %InstallDir%, kept for the device
    bool clipped = false;  // far past the bound of a field: the rest was not made
};

class StringTable {
public:
    StringTable(const InfText& inf, Findings& findings);

    // The field's text substituted; findings at the field's place.
    Expanded Expand(uint32_t field);
    Expanded Expand(const Field& field);
    // A key's value substituted, nullopt when no section defines it.
    std::optional<Expanded> Value(std::string_view key);
    // Where a key is defined (its value's field), nullopt when it is not.
    std::optional<Location> Defined(std::string_view key) const;

private:
    enum class State : uint8_t { Unseen, Expanding, Done, Failed };
    struct Key {
        std::string name;
        std::string raw;  // its fields joined with ','
        Location at;
        bool inStrings = false;  // [Strings], where %% is documented not to work
        State state = State::Unseen;
        bool cyclic = false;
        Expanded value;
    };
    struct Frame {
        size_t key;
        size_t pos = 0;
        Expanded out;
    };

    void Gather(const InfText& inf, std::string_view section, bool inStrings);
    std::optional<size_t> KeyIndex(std::string_view name) const;
    void Resolve(size_t key);
    // Appends what one "%name%" stands for; a key not yet expanded is
    // answered by its index, for the caller to expand first.
    std::optional<size_t> AppendToken(std::string_view name, Expanded& out, Location at, bool inStrings);
    bool Append(Expanded& out, std::string_view text, Location at, bool inserted);
    Expanded ExpandText(std::string_view raw, Location at);

    const InfText& inf_;
    Findings& findings_;
    std::vector<Key> keys_;
    std::unordered_map<std::string, size_t> index_;  // folded name -> keys_
    size_t inserted_ = 0;
};

}  // namespace inf
