// cab_package.h - an installation cabinet as a package: what the device's
// installer places from it, resolved against the device it goes to.
//
//   OpenCabinetPackage  the cabinet read from its file with the device's
//                       %CEn% folders (from its registry) and the
//                       installation folder chosen (or the one given)
//   HoldCabinetPackage  the cabinet read and parsed once, resolved for each
//                       device that opens it; its members' bytes shared
//   ShortcutText        a shortcut file's text
//   the move list       the member placed at %CE2%\InWcopy.ini
#pragma once

#include "sim/cab/cabinet.h"
#include "sim/cab/container.h"
#include "sim/engine/package.h"

#include <filesystem>
#include <memory>
#include <set>
#include <string>

namespace cab {

// Throws sim::InputError naming the cabinet, the member and the entry.
std::unique_ptr<sim::PackageSource> OpenCabinetPackage(const std::filesystem::path& file,
                                                       const sim::PackageContext& context);
// The same for members already read (the cabinet step's fuzz target lays
// payload beside a control file of its own); file names it in error lines.
std::unique_ptr<sim::PackageSource> OpenCabinetPackage(const std::filesystem::path& file, Container container,
                                                       const sim::PackageContext& context);
// The cabinet read and its control file parsed once, for devices to open one
// after another: each resolves it against its own registry, code page and
// processor. Throws sim::InputError as OpenCabinetPackage does for what is
// not the device's.
std::shared_ptr<const sim::HeldPackage> HoldCabinetPackage(const std::filesystem::path& file);
// The same for members already read (an .inf's cabinet, made in memory).
std::shared_ptr<const sim::HeldPackage> HoldCabinetPackage(const std::filesystem::path& file, Container container);

// The text of a shortcut file: the target's length, '#', the target.
std::string ShortcutText(std::u16string_view target, unsigned codePage);

// The bytes of the cabinet's move list (empty when it carries none), its
// member's name, and the names of its files in the installation folder.
std::string MoveListBytes(const Cabinet& cabinet);
std::string MoveListMember(const Cabinet& cabinet);
std::set<std::u16string> InstallFolderNameSet(const Cabinet& cabinet);

}  // namespace cab
