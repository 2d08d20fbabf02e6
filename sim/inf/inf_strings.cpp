// inf_strings.cpp - the string keys, gathered and expanded.
//
//   gathering  [CEStrings] then [Strings]; the first definition of a key
//              is the one used, a second is a warning
//   expanding  a value scanned once from left to right; a reference to a
//              key not yet expanded pushes a frame, and the scan goes on
//              where it stopped once that key is done: each key is
//              expanded once whatever the number of its uses
#include "sim/inf/inf_strings.h"

#include "coredll/host/device.h"

#include <charconv>

namespace inf {

int MacroNumber(std::string_view name)
{
    if (SameName(name, "InstallDir"))
        return 0;
    if (name.size() < 3 || name.size() > 4 || !SameName(name.substr(0, 2), "CE"))
        return -1;
    int n = 0;
    auto [end, error] = std::from_chars(name.data() + 2, name.data() + name.size(), n);
    if (error != std::errc() || end != name.data() + name.size() || name[2] == '0')
        return -1;
    return n >= 1 && n <= kCeFolders ? n : -1;
}

int MacroOf(std::string_view token)
{
    return token.size() > 2 && token.front() == '%' && token.back() == '%' ? MacroNumber(token.substr(1, token.size() - 2))
                                                                            : -1;
}

StringTable::StringTable(const InfText& inf, Findings& findings) : inf_(inf), findings_(findings)
{
    Gather(inf, "CEStrings", false);
    Gather(inf, "Strings", true);
}

void StringTable::Gather(const InfText& inf, std::string_view section, bool inStrings)
{
    const Section* strings = inf.Find(section);
    if (!strings)
        return;
    for (uint32_t index : strings->entries) {
        const Entry& entry = inf.EntryAt(index);
        if (!entry.hasKey) {
            findings_.Warning(entry.at, "an entry without '=' in [" + std::string(section) + "] defines no string");
            continue;
        }
        std::string name(inf.Text(entry.key));
        Key key;
        key.name = name;
        key.at = entry.values ? inf.FieldAt(entry.firstValue).at : entry.at;
        key.inStrings = inStrings;
        for (uint32_t v = 0; v < entry.values; v++)
            key.raw += (v ? "," : "") + std::string(inf.Text(entry.firstValue + v));
        auto [it, fresh] = index_.try_emplace(Folded(name), keys_.size());
        if (!fresh) {
            const Key& first = keys_[it->second];
            findings_.Warning(entry.at, "the string %" + name + "% is defined again; line " +
                                            std::to_string(first.at.line) + "'s value is the one used");
            continue;
        }
        keys_.push_back(std::move(key));
    }
}

std::optional<size_t> StringTable::KeyIndex(std::string_view name) const
{
    auto it = index_.find(Folded(name));
    return it == index_.end() ? std::nullopt : std::optional<size_t>(it->second);
}

std::optional<Location> StringTable::Defined(std::string_view key) const
{
    std::optional<size_t> index = KeyIndex(key);
    return index ? std::optional<Location>(keys_[*index].at) : std::nullopt;
}

// Appends text to out within the bound of a field; inserted text (a key's
// value) is paid for from the budget of the whole .inf.
bool StringTable::Append(Expanded& out, std::string_view text, Location at, bool inserted)
{
    if (out.clipped)
        return false;
    if (inserted) {
        if (text.size() > kMaxInsertedChars - inserted_)
            throw BadInf(at, "substituting the .inf's strings would insert more than " +
                                 std::to_string(kMaxInsertedChars >> 20) + " Mi characters");
        inserted_ += text.size();
    }
    if (out.text.size() + text.size() > kMaxLineChars * 4) {
        out.clipped = true;  // far past the bound: the rest is not made at all
        return false;
    }
    out.text += text;
    return true;
}

std::optional<size_t> StringTable::AppendToken(std::string_view name, Expanded& out, Location at, bool inStrings)
{
    std::string token = "%" + std::string(name) + "%";
    if (name.empty()) {
        if (inStrings)
            findings_.Warning(at, "%% in [Strings]: the CAB Wizard's documentation says it is no percent sign "
                                  "there; setupsim reads it as one");
        Append(out, "%", at, false);
        return std::nullopt;
    }
    if (MacroNumber(name) >= 0) {
        out.macros = true;
        Append(out, token, at, false);
        return std::nullopt;
    }
    std::optional<size_t> key = KeyIndex(name);
    if (!key) {
        bool ce = name.size() > 2 && SameName(name.substr(0, 2), "CE") &&
                  name.find_first_not_of("0123456789", 2) == std::string_view::npos;
        findings_.Error(at, ce ? token + " is no folder: the folders are %CE1% to %CE17%"
                               : token + " is never defined: no [Strings] or [CEStrings] entry names it");
        Append(out, token, at, false);
        return std::nullopt;
    }
    Key& k = keys_[*key];
    switch (k.state) {
    case State::Unseen:
        return key;
    case State::Expanding:
        k.cyclic = true;
        findings_.Error(k.at, token + " is defined in terms of itself, so it never ends");
        Append(out, token, at, false);
        return std::nullopt;
    case State::Failed:
        Append(out, token, at, false);
        return std::nullopt;
    case State::Done:
        out.macros = out.macros || k.value.macros;
        Append(out, k.value.text, at, true);
        return std::nullopt;
    }
    return std::nullopt;
}

void StringTable::Resolve(size_t first)
{
    std::vector<Frame> stack;
    stack.push_back({first, 0, {}});
    keys_[first].state = State::Expanding;
    while (!stack.empty()) {
        Frame& frame = stack.back();
        Key& key = keys_[frame.key];
        std::string_view raw = key.raw;
        std::optional<size_t> next;
        while (!next && frame.pos < raw.size()) {
            size_t open = raw.find('%', frame.pos);
            Append(frame.out, raw.substr(frame.pos, open == std::string_view::npos ? open : open - frame.pos), key.at,
                   false);
            size_t close = open == std::string_view::npos ? open : raw.find('%', open + 1);
            if (close == std::string_view::npos) {
                if (open != std::string_view::npos) {
                    findings_.Warning(key.at, "a '%' without its closing '%' is kept as it is: write %% for a percent sign");
                    Append(frame.out, raw.substr(open), key.at, false);
                }
                frame.pos = raw.size();
                break;
            }
            frame.pos = close + 1;
            next = AppendToken(raw.substr(open + 1, close - open - 1), frame.out, key.at, key.inStrings);
        }
        if (next) {
            keys_[*next].state = State::Expanding;
            stack.push_back({*next, 0, {}});
            continue;
        }
        // This key is done: its value goes where its parent refers to it.
        bool failed = key.cyclic || frame.out.clipped || frame.out.text.size() > kMaxLineChars;
        if (failed && !key.cyclic)
            findings_.Error(key.at, "the string %" + key.name + "% comes to more than " + std::to_string(kMaxLineChars) +
                                        " characters once substituted");
        key.value = std::move(frame.out);
        key.state = failed ? State::Failed : State::Done;
        std::string token = "%" + key.name + "%";
        stack.pop_back();
        if (!stack.empty()) {
            Expanded& parent = stack.back().out;
            parent.macros = parent.macros || (!failed && key.value.macros);
            Append(parent, failed ? std::string_view(token) : std::string_view(key.value.text), key.at, !failed);
        }
    }
}

Expanded StringTable::ExpandText(std::string_view raw, Location at)
{
    Expanded out;
    size_t pos = 0;
    while (pos < raw.size()) {
        size_t open = raw.find('%', pos);
        Append(out, raw.substr(pos, open == std::string_view::npos ? open : open - pos), at, false);
        size_t close = open == std::string_view::npos ? open : raw.find('%', open + 1);
        if (close == std::string_view::npos) {
            if (open != std::string_view::npos) {
                findings_.Warning(at, "a '%' without its closing '%' is kept as it is: write %% for a percent sign");
                Append(out, raw.substr(open), at, false);
            }
            break;
        }
        pos = close + 1;
        std::string_view name = raw.substr(open + 1, close - open - 1);
        if (std::optional<size_t> key = AppendToken(name, out, at, false)) {
            Resolve(*key);
            AppendToken(name, out, at, false);
        }
    }
    // A field that is long as written is its line's error already.
    if ((out.clipped || out.text.size() > kMaxLineChars) && raw.size() <= kMaxLineChars) {
        findings_.Error(at, "the field comes to more than " + std::to_string(kMaxLineChars) +
                                " characters once its strings are substituted, past the Win32 Setup format's bound");
    }
    return out;
}

Expanded StringTable::Expand(const Field& field) { return ExpandText(inf_.Text(field), field.at); }

Expanded StringTable::Expand(uint32_t field) { return Expand(inf_.FieldAt(field)); }

std::optional<Expanded> StringTable::Value(std::string_view name)
{
    std::optional<size_t> key = KeyIndex(name);
    if (!key)
        return std::nullopt;
    if (keys_[*key].state == State::Unseen)
        Resolve(*key);
    return keys_[*key].value;
}

}  // namespace inf
