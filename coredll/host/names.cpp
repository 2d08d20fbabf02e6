// names.cpp - how the device reads a path and compares names, written once
// for every call of the stand-in and for the tools.
//
//   Split        a device path into the components it names: separators,
//                "." and "..", trailing dots and spaces, a trailing
//                separator, forbidden characters, a network path, lengths
//   NameReadTwoWays  a folder name on a path's way that trims to one name
//                where a path ends at it and to another where one goes on
//   Fold, Same   names compared without regard to case over Unicode's
//                simple case mappings (ICU's tables), as upper case
//
// Nothing public says how the device's file system reads these corners,
// so they follow the documented desktop Win32 rules for file names and
// paths ("Naming Files, Paths, and Namespaces" and the path normalisation
// it describes), checked call by call against Wine by tests/conformance/:
//   - '\' and '/' separate; a run of separators counts as one, except two
//     at the very start, which begin a network path (3: the device has no
//     network shares);
//   - "." names the folder itself and ".." its parent, never above "\";
//   - a component followed by another loses one trailing dot; the last
//     component loses all its trailing dots and spaces;
//   - a path ending in a separator names a folder only: a file there, or
//     a file to be made there, is an invalid name (123); a missing one is
//     missing (2); its last component then loses only one trailing dot;
//   - control characters and < > : " | ? * are in no name (123);
//   - names compare as upper case, one UTF-16 unit at a time, over
//     Unicode's simple case mappings, except where a character's upper case
//     does not map back to it: those 27 keep their own (the micro sign,
//     dotless i, long s, the title-case digraphs, final sigma, the Greek
//     symbol forms, the ypogegrammeni, the old Cyrillic letter forms, long s
//     with dot, the Greek prosgegrammeni), as Win32 leaves them, so "µ.DLL"
//     (micro sign) is not "Μ.DLL" (Greek capital mu) and "ı" is not "I".
//     Upper, not lower case: "ß" and "ẞ" are two names, as are "k" and the
//     Kelvin sign;
//   - a path longer than MAX_PATH (259 characters before its terminator)
//     is refused (206), as both the device's and the desktop's CreateFile
//     documentation state (Wine lifts the limit);
//   - no name is longer than 255 characters: a longer one is not found
//     (2, or 3 on the way), which is what Win32 answers (the code is not
//     documented).
#include "coredll/host/internal.h"

#include <algorithm>
#include <array>
#include <cstdint>

#include <unicode/uchar.h>

namespace device::names {

bool IsSeparator(char16_t c) { return c == u'\\' || c == u'/'; }

bool IsForbidden(char16_t c)
{
    // Control characters and < > : " | ? *: all but | lie below 0x40, one
    // bit each, so that a name costs one test a character.
    constexpr uint64_t kBelow40 = 0xFFFFFFFFu | 1ull << '"' | 1ull << '*' | 1ull << ':' | 1ull << '<' | 1ull << '>' |
                                  1ull << '?';
    return c < 0x40 ? ((kBelow40 >> c) & 1) != 0 : c == u'|';
}

bool IsNetworkPath(std::u16string_view path)
{
    return path.size() >= 2 && IsSeparator(path[0]) && IsSeparator(path[1]);
}

bool EndsInSeparator(std::u16string_view path)
{
    size_t i = path.size();
    while (i > 0 && IsSeparator(path[i - 1]))
        i--;
    return i > 0 && i < path.size();
}

std::u16string_view Trimmed(std::u16string_view component, bool last)
{
    if (!last) {
        if (!component.empty() && component.back() == u'.')
            component.remove_suffix(1);
        return component;
    }
    while (!component.empty() && (component.back() == u'.' || component.back() == u' '))
        component.remove_suffix(1);
    return component;
}

std::u16string_view NameReadTwoWays(std::u16string_view path)
{
    size_t at = 0;
    while (at < path.size()) {
        size_t end = at;
        while (end < path.size() && !IsSeparator(path[end]))
            end++;
        std::u16string_view name = path.substr(at, end - at);
        size_t next = end;
        while (next < path.size() && IsSeparator(path[next]))
            next++;
        if (next < path.size() && name != u"." && name != u".." && Trimmed(name, true) != Trimmed(name, false))
            return name;
        at = next;
    }
    return {};
}

std::string TwoReadingsOf(std::u16string_view path)
{
    std::u16string_view name = NameReadTwoWays(path);
    if (name.empty())
        return {};
    return "the device makes the folder \"" + ToUtf8(name) + "\" as \"" + ToUtf8(Trimmed(name, true)) +
           "\" but looks in \"" + ToUtf8(Trimmed(name, false)) + "\" for " + ToUtf8(path);
}

namespace {

struct Component {
    std::u16string_view name;
    bool forbidden = false;  // holds a character no name may hold
};

// The next component at or after i (empty at the end), i moved past it,
// read once for its end and its characters alike.
Component NextComponent(std::u16string_view path, size_t& at)
{
    size_t i = at;
    while (i < path.size() && IsSeparator(path[i]))
        i++;
    size_t start = i;
    bool forbidden = false;
    for (; i < path.size() && !IsSeparator(path[i]); i++)
        forbidden |= IsForbidden(path[i]);
    at = i;
    return {path.substr(start, i - start), forbidden};
}

// Trimming takes only dots and spaces, so a trimmed component holds a
// forbidden character when the component did.
DWORD CheckComponent(const Component& component, std::u16string_view trimmed, bool last)
{
    if (component.forbidden)
        return ERROR_INVALID_NAME;
    if (trimmed.size() > kMaxComponent)
        return last ? ERROR_FILE_NOT_FOUND : ERROR_PATH_NOT_FOUND;
    return ERROR_SUCCESS;
}

}  // namespace

namespace {

// Split into split, whose storage is kept from call to call.
void SplitInto(std::u16string_view path, SplitPath& split)
{
    split.components.clear();
    split.error = ERROR_SUCCESS;
    split.folderOnly = false;
    if (path.empty() || IsNetworkPath(path)) {
        split.error = ERROR_PATH_NOT_FOUND;
        return;
    }
    if (path.size() >= kMaxPath) {
        split.error = ERROR_FILENAME_EXCED_RANGE;
        return;
    }
    split.folderOnly = EndsInSeparator(path);
    size_t at = 0;
    Component next = NextComponent(path, at);
    while (!next.name.empty()) {
        Component component = next;
        next = NextComponent(path, at);
        if (component.name == u".")
            continue;
        if (component.name == u"..") {
            if (!split.components.empty())
                split.components.pop_back();
            continue;
        }
        bool last = next.name.empty();
        std::u16string_view part = Trimmed(component.name, last && !split.folderOnly);
        if (part.empty())
            continue;
        // "..." trimmed is "..", which must never step out of a folder: no
        // name is "." or "..".
        if (part == u"." || part == u"..") {
            split.error = ERROR_INVALID_NAME;
            return;
        }
        if ((split.error = CheckComponent(component, part, last)) != ERROR_SUCCESS)
            return;
        split.components.push_back(part);
    }
}

}  // namespace

SplitPath Split(std::u16string_view path)
{
    // Read in one pass, with room for every component made at once: a path
    // is split on every lookup, and each allocation shows.
    SplitPath split;
    split.components.reserve(static_cast<size_t>(std::count_if(path.begin(), path.end(), IsSeparator)) + 1);
    SplitInto(path, split);
    return split;
}

DWORD FolderOnlyError(bool exists, bool isFolder, bool creating)
{
    if (exists ? !isFolder : creating)
        return ERROR_INVALID_NAME;
    return ERROR_SUCCESS;
}

// Upper case, as the device compares names: each UTF-16 unit on its own.
// Compared as it is: a surrogate, a character whose upper case lies outside
// the Basic Multilingual Plane, and one whose upper case does not map back
// to it (see above).
char16_t Fold(char16_t c)
{
    if (c < 0x80)
        return c >= u'a' && c <= u'z' ? static_cast<char16_t>(c - 0x20) : c;
    if (c >= 0xD800 && c < 0xE000)
        return c;
    UChar32 upper = u_toupper(c);
    if (upper == c || upper > 0xFFFF || u_tolower(upper) != c)
        return c;
    return static_cast<char16_t>(upper);
}

std::u16string Fold(std::u16string_view name)
{
    std::u16string out(name);
    for (char16_t& c : out)
        c = Fold(c);
    return out;
}

bool Same(std::u16string_view a, std::u16string_view b)
{
    if (a.size() != b.size())
        return false;
    for (size_t i = 0; i < a.size(); i++)
        if (a[i] != b[i] && Fold(a[i]) != Fold(b[i]))
            return false;
    return true;
}

namespace {

// ASCII as a plain path reads it: each character folded, '/' as '\\',
// and 0 for a character that no name may hold; made from the rules above.
const std::array<char16_t, 0x80> kPlainAscii = [] {
    std::array<char16_t, 0x80> table{};
    for (char16_t c = 0; c < 0x80; c++)
        table[c] = IsForbidden(c) ? 0 : IsSeparator(c) ? u'\\' : c >= u'a' && c <= u'z' ? static_cast<char16_t>(c - 0x20) : c;
    return table;
}();

// The common case read in one pass: a path of plain components (from "\",
// one separator between them, none ending in a dot or a space, so none "."
// or "..", none too long, no forbidden character) reaches exactly those
// components, untrimmed, and its place is the path itself folded, '/' as
// '\'. false as soon as the path is anything else, and Split decides.
bool CanonicalPlain(std::u16string_view path, std::u16string& out)
{
    if (path.size() < 2 || path.size() >= kMaxPath || !IsSeparator(path[0]))
        return false;
    out.resize(path.size());
    char16_t* to = out.data();
    to[0] = u'\\';
    size_t start = 1;  // of the component being read
    for (size_t i = 1; i <= path.size(); i++) {
        // Past ASCII no character is forbidden.
        char16_t c = i < path.size() ? (path[i] < 0x80 ? kPlainAscii[path[i]] : Fold(path[i])) : u'\\';
        if (c == 0)
            return false;
        if (c == u'\\' && (i == path.size() || IsSeparator(path[i]))) {
            // An empty component is a run of separators, a network path or
            // a trailing separator.
            size_t length = i - start;
            if (length == 0 || length > kMaxComponent || path[i - 1] == u'.' || path[i - 1] == u' ')
                return false;
            start = i + 1;
        }
        if (i < path.size())
            to[i] = c;
    }
    return true;
}

}  // namespace

void Canonical(std::u16string_view path, std::u16string& out)
{
    // A checker asks for a place once or twice a line: most paths are plain
    // and read in one pass; the others are split, the components' room kept
    // from call to call, and the result written in place.
    if (CanonicalPlain(path, out))
        return;
    [[gnu::tls_model("initial-exec")]] thread_local SplitPath split;
    split.components.reserve(kMaxPath / 2);  // what a path Split accepts can hold
    SplitInto(path, split);
    if (split.error != ERROR_SUCCESS) {
        out.resize(path.size());
        for (size_t i = 0; i < path.size(); i++)
            out[i] = Fold(path[i]);
        return;
    }
    size_t length = 0;
    for (std::u16string_view component : split.components)
        length += 1 + component.size();
    if (length == 0) {
        out = u"\\";
        return;
    }
    out.resize(length);
    char16_t* at = out.data();
    for (std::u16string_view component : split.components) {
        *at++ = u'\\';
        for (char16_t c : component)
            *at++ = Fold(c);
    }
}

std::u16string Canonical(std::u16string_view path)
{
    std::u16string out;
    Canonical(path, out);
    return out;
}

}  // namespace device::names
