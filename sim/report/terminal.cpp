// terminal.cpp - a message box drawn with box-drawing characters, and the
// colour switch.
#include "sim/report/terminal.h"

#include <algorithm>
#include <cstdlib>
#include <sstream>
#include <unistd.h>
#include <vector>

#include <unicode/uchar.h>
#include <unicode/utf8.h>

namespace sim {
namespace {

std::string Repeat(const std::string& piece, size_t n)
{
    std::string out;
    for (size_t i = 0; i < n; i++)
        out += piece;
    return out;
}

// Columns a terminal gives one character: two for a wide or full-width
// one (CJK ideographs, kana, Hangul, full-width forms), none for a mark
// that combines with the one before or an invisible format character, one
// for the rest.
size_t Columns(UChar32 c)
{
    if (c < 0x300)
        return 1;
    int eastAsian = u_getIntPropertyValue(c, UCHAR_EAST_ASIAN_WIDTH);
    if (eastAsian == U_EA_WIDE || eastAsian == U_EA_FULLWIDTH)
        return 2;
    int8_t type = u_charType(c);
    return type == U_NON_SPACING_MARK || type == U_ENCLOSING_MARK || type == U_FORMAT_CHAR ? 0 : 1;
}

}  // namespace

size_t Width(std::string_view utf8)
{
    size_t width = 0;
    for (size_t at = 0; at < utf8.size();) {
        // A character is at most four bytes: ICU reads it from a window of
        // that many, so that no length passes its 32-bit indices.
        int32_t read = 0;
        UChar32 c;
        U8_NEXT(reinterpret_cast<const uint8_t*>(utf8.data()) + at, read, static_cast<int32_t>(std::min<size_t>(utf8.size() - at, 4)), c);
        at += static_cast<size_t>(read);
        width += c < 0 ? static_cast<size_t>(read) : Columns(c);  // a byte that is not UTF-8 shows as one
    }
    return width;
}

Paint Paint::ForStdout(ColorChoice choice)
{
    if (choice != ColorChoice::Auto)
        return Paint(choice == ColorChoice::Always);
    const char* noColor = std::getenv("NO_COLOR");
    bool suppressed = noColor && noColor[0] != 0;
    return Paint(!suppressed && ::isatty(STDOUT_FILENO));
}

std::string Paint::Wrap(std::string_view code, std::string_view text) const
{
    if (!enabled_)
        return std::string(text);
    return "\x1b[" + std::string(code) + "m" + std::string(text) + "\x1b[0m";
}

std::string DrawBox(const device::MessageBox& box)
{
    std::vector<std::string> lines;
    std::istringstream text(device::ToUtf8(box.text));
    for (std::string line; std::getline(text, line);)
        lines.push_back(line);
    std::string caption = device::ToUtf8(box.caption);
    std::string buttons = (box.type & 0xF) == MB_OKCANCEL ? "[ OK ]  [ Cancel ]" : "[ OK ]";
    size_t inner = std::max(Width(caption) + 4, Width(buttons) + 4);
    for (const std::string& line : lines)
        inner = std::max(inner, Width(line) + 4);

    auto row = [&](const std::string& content, bool centre) {
        size_t pad = inner - Width(content);
        size_t left = centre ? pad / 2 : 2;
        return "│" + std::string(left, ' ') + content + std::string(pad - left, ' ') + "│\n";
    };
    std::string out = "┌─ " + caption + " " + Repeat("─", inner - Width(caption) - 3) + "┐\n";
    for (const std::string& line : lines)
        out += row(line, false);
    out += row("", false);
    out += row(buttons, true);
    out += "└" + Repeat("─", inner) + "┘\n";
    return out;
}

}  // namespace sim
