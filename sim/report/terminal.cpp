// terminal.cpp - a message box drawn with box-drawing characters, and the
// colour switch.
#include "sim/report/terminal.h"

#include <algorithm>
#include <cstdlib>
#include <sstream>
#include <unistd.h>
#include <vector>

namespace sim {
namespace {

std::string Repeat(const std::string& piece, size_t n)
{
    std::string out;
    for (size_t i = 0; i < n; i++)
        out += piece;
    return out;
}

}  // namespace

size_t Width(std::string_view utf8)
{
    return static_cast<size_t>(std::count_if(utf8.begin(), utf8.end(), [](char c) { return (c & 0xC0) != 0x80; }));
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
