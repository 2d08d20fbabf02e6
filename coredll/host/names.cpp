// names.cpp - how the device reads a path and compares names, written once
// for every call of the stand-in and for the tools.
//
//   Split        a device path into the components it names: separators,
//                "." and "..", trailing dots and spaces, a trailing
//                separator, forbidden characters, a network path, lengths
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

#include <unicode/uchar.h>

namespace device::names {

bool IsSeparator(char16_t c) { return c == u'\\' || c == u'/'; }

bool IsForbidden(char16_t c)
{
    return c < 0x20 || c == u'<' || c == u'>' || c == u':' || c == u'"' || c == u'|' || c == u'?' || c == u'*';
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

namespace {

// The next component at or after i (empty at the end), i moved past it.
std::u16string_view NextComponent(std::u16string_view path, size_t& i)
{
    while (i < path.size() && IsSeparator(path[i]))
        i++;
    size_t start = i;
    while (i < path.size() && !IsSeparator(path[i]))
        i++;
    return path.substr(start, i - start);
}

DWORD CheckComponent(std::u16string_view component, bool last)
{
    for (char16_t c : component)
        if (IsForbidden(c))
            return ERROR_INVALID_NAME;
    if (component.size() > kMaxComponent)
        return last ? ERROR_FILE_NOT_FOUND : ERROR_PATH_NOT_FOUND;
    return ERROR_SUCCESS;
}

}  // namespace

SplitPath Split(std::u16string_view path)
{
    SplitPath split;
    if (path.empty() || IsNetworkPath(path)) {
        split.error = ERROR_PATH_NOT_FOUND;
        return split;
    }
    if (path.size() >= kMaxPath) {
        split.error = ERROR_FILENAME_EXCED_RANGE;
        return split;
    }
    split.folderOnly = EndsInSeparator(path);
    size_t at = 0;
    std::u16string_view next = NextComponent(path, at);
    while (!next.empty()) {
        std::u16string_view part = next;
        next = NextComponent(path, at);
        if (part == u".")
            continue;
        if (part == u"..") {
            if (!split.components.empty())
                split.components.pop_back();
            continue;
        }
        bool last = next.empty();
        part = Trimmed(part, last && !split.folderOnly);
        if (part.empty())
            continue;
        // "..." trimmed is "..", which must never step out of a folder: no
        // name is "." or "..".
        if (part == u"." || part == u"..") {
            split.error = ERROR_INVALID_NAME;
            return split;
        }
        if ((split.error = CheckComponent(part, last)) != ERROR_SUCCESS)
            return split;
        split.components.push_back(part);
    }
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

std::u16string Canonical(std::u16string_view path)
{
    SplitPath split = Split(path);
    if (split.error != ERROR_SUCCESS)
        return Fold(path);
    std::u16string out;
    for (std::u16string_view component : split.components)
        out += u'\\' + Fold(component);
    return out.empty() ? u"\\" : out;
}

}  // namespace device::names
