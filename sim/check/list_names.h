// list_names.h - where the device's setup DLL finds the move list, and the
// installation folder of a package that names none.
#pragma once

#include <string_view>

namespace listcheck {

inline constexpr const char* kListName = "InWcopy.ini";
inline constexpr const char* kListDevicePath = "\\Windows\\InWcopy.ini";
inline constexpr std::u16string_view kDefaultInstallDir = u"\\Program Files\\Zentrova";

}  // namespace listcheck
