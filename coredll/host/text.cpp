// text.cpp - UTF-8 and UTF-16 for the host side, the device's case folding
// of names and keys, and the device's wide-string routines.
#include "coredll/host/internal.h"

namespace device {

// Converts text between UTF-8 and UTF-16, hands case folding on to the name rules, and copies and
// joins zero-terminated wide strings. Neither converter reports bad input: what it cannot decode
// becomes U+FFFD and the walk goes on, so damaged text does not survive a round trip. The
// converters go by the view's length and carry a zero inside the text across, while the two
// wide-string routines stop at the first zero.
std::string ToUtf8(std::u16string_view text)
{
    std::string out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size(); i++) {
        char32_t c = text[i];
        if (c >= 0xD800 && c < 0xDC00 && i + 1 < text.size() && text[i + 1] >= 0xDC00 &&
            text[i + 1] < 0xE000) {
            // Each half carries ten bits: D83D DE00 gives 0x10000 + 0xF400 + 0x200 = 0x1F600.
            c = 0x10000 + ((c - 0xD800) << 10) + (text[i + 1] - 0xDC00);
            // The low half is used up here; left in place, it would come round again as a lone
            // surrogate.
            i++;
        } else if (c >= 0xD800 && c < 0xE000) {
            c = 0xFFFD;  // a lone surrogate has no UTF-8 form
        }
        if (c < 0x80) {
            out += static_cast<char>(c);
        } else if (c < 0x800) {
            out += static_cast<char>(0xC0 | (c >> 6));
            out += static_cast<char>(0x80 | (c & 0x3F));
        } else if (c < 0x10000) {
            out += static_cast<char>(0xE0 | (c >> 12));
            out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (c & 0x3F));
        } else {
            out += static_cast<char>(0xF0 | (c >> 18));
            out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
            out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (c & 0x3F));
        }
    }
    return out;
}

std::u16string FromUtf8(std::string_view text)
{
    std::u16string out;
    out.reserve(text.size());
    size_t i = 0;
    while (i < text.size()) {
        unsigned char b = static_cast<unsigned char>(text[i]);
        // -1 marks a continuation byte with no lead before it.
        int extra = b < 0x80 ? 0 : b >= 0xF0 ? 3 : b >= 0xE0 ? 2 : b >= 0xC0 ? 1 : -1;
        char32_t c = extra == 0 ? b : extra == 1 ? (b & 0x1F) : extra == 2 ? (b & 0x0F) : (b & 0x07);
        bool ok = extra >= 0;
        for (int k = 1; ok && k <= extra; k++) {
            // The length is tested first, so a sequence cut off by the end of the text is not read
            // past it.
            if (i + k >= text.size() || (static_cast<unsigned char>(text[i + k]) & 0xC0) != 0x80)
                ok = false;
            else
                c = (c << 6) | (static_cast<unsigned char>(text[i + k]) & 0x3F);
        }
        if (!ok) {
            out += u'\uFFFD';
            // Only the lead is skipped, so E2 41 gives U+FFFD and then "A".
            i++;
            continue;
        }
        i += extra + 1;
        if (c >= 0x10000) {
            c -= 0x10000;
            out += static_cast<char16_t>(0xD800 + (c >> 10));
            out += static_cast<char16_t>(0xDC00 + (c & 0x3FF));
        } else {
            out += static_cast<char16_t>(c);
        }
    }
    return out;
}

namespace internal {

// The device's case folding lives with its other name rules (names.cpp).
char16_t FoldChar(char16_t c) { return names::Fold(c); }
std::u16string Fold(std::u16string_view text) { return names::Fold(text); }
bool SameFolded(std::u16string_view a, std::u16string_view b) { return names::Same(a, b); }

}  // namespace internal

}  // namespace device

WCHAR* wcscpy(WCHAR* dest, const WCHAR* src)
{
    WCHAR* out = dest;
    // The zero is copied before it ends the loop, so dest needs room for it too.
    while ((*out++ = *src++) != 0) {
    }
    return dest;
}

WCHAR* wcscat(WCHAR* dest, const WCHAR* src)
{
    WCHAR* end = dest;
    while (*end != 0)
        end++;
    // The copy starts on dest's old terminator and overwrites it.
    wcscpy(end, src);
    return dest;
}
