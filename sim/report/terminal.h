// terminal.h - what setupsim draws on a terminal: the message box as the
// user sees it, and colour where the output is a terminal.
#pragma once

#include "coredll/host/device.h"

#include <string>
#include <string_view>

namespace sim {

std::string DrawBox(const device::MessageBox& box);

enum class ColorChoice { Auto, Always, Never };

// Colour only on a terminal, never when NO_COLOR is set (to anything but
// an empty string), unless asked for always or never.
class Paint {
public:
    explicit Paint(bool enabled) : enabled_(enabled) {}
    static Paint ForStdout(ColorChoice choice);

    std::string Bold(std::string_view text) const { return Wrap("1", text); }
    std::string Dim(std::string_view text) const { return Wrap("2", text); }
    std::string Red(std::string_view text) const { return Wrap("31", text); }
    std::string Green(std::string_view text) const { return Wrap("32", text); }
    std::string Yellow(std::string_view text) const { return Wrap("33", text); }
    std::string Cyan(std::string_view text) const { return Wrap("36", text); }
    bool enabled() const { return enabled_; }

private:
    std::string Wrap(std::string_view code, std::string_view text) const;
    bool enabled_;
};

// Columns a UTF-8 string takes on a terminal: two a wide character (CJK),
// none a combining mark, one any other character or stray byte.
size_t Width(std::string_view utf8);

}  // namespace sim
