// inf_shortcuts.cpp - the CEShortcuts sections: each entry "name, type,
// target[, folder]" one shortcut of the control file.
//
//   name     a name, not a path; ".lnk" is added where it is missing (the
//            platform documents that the name "does not require the .lnk
//            extension", and the device's shell shows only .lnk files)
//   type     0 or empty: a shortcut to a file that a CopyFiles section
//            copies, named by its name on the device; any other number: to
//            a folder, a [DestinationDirs] list or %InstallDir%
//   folder   where the shortcut is made: the fourth field, else the list's
//            [DestinationDirs] folder, else DefaultDestDir; %CEn% or
//            %InstallDir%, then names below it
#include "sim/inf/inf_planner.h"

#include "coredll/host/device.h"

namespace inf::detail {
namespace {

std::vector<std::string> Names(const std::string& text)
{
    std::vector<std::string> names;
    for (size_t start = 0; start <= text.size();) {
        size_t end = std::min(text.find('\\', start), text.size());
        names.push_back(text.substr(start, end - start));
        start = end + 1;
    }
    return names;
}

}  // namespace

void Planner::ReadShortcuts()
{
    EachEntryOf("CEShortcuts", [&](const Entry& entry, const Section& section) { ReadShortcut(entry, section.name); });
}

void Planner::ReadShortcut(const Entry& entry, const std::string& section)
{
    if (entry.hasKey) {
        findings_.Error(entry.at, "a shortcut's entry is \"name, type, target, folder\", without '=': quote a name "
                                  "that holds one");
        return;
    }
    std::string name = Value(entry, 0);
    if (name.empty()) {
        findings_.Error(entry.at, "the shortcut has no name");
        return;
    }
    if (!CheckName(name, entry.at, "the shortcut's name"))
        return;
    if (name.size() < 4 || !SameName(name.substr(name.size() - 4), ".lnk"))
        name += ".lnk";
    std::string type = Value(entry, 1);
    std::optional<uint32_t> kind = type.empty() ? 0u : ParseNumber(type);
    if (!kind) {
        findings_.Error(ValueAt(entry, 1), "the shortcut's type \"" + type + "\" is not a number (0 a file, 1 a folder)");
        return;
    }
    std::string target = Value(entry, 2);
    if (target.empty()) {
        findings_.Error(entry.at, "the shortcut names no target");
        return;
    }
    cab::LinkEntry link;
    if (*kind == 0) {
        auto files = byName_.find(Folded(target));
        if (files == byName_.end()) {
            findings_.Error(ValueAt(entry, 2), "the shortcut's target \"" + target + "\" is no file a CopyFiles section "
                                               "copies");
            return;
        }
        if (files->second.size() > 1) {
            findings_.Error(ValueAt(entry, 2), "the shortcut's target \"" + target + "\" names the files of line " +
                                                   std::to_string(files_[files->second[0]].at.line) + " and line " +
                                                   std::to_string(files_[files->second[1]].at.line) +
                                                   ": a shortcut cannot tell which");
            return;
        }
        link.kind = 1;
        link.target = files_[files->second.front()].id;
    } else if (!SameName(target, "%InstallDir%")) {
        std::optional<Folder> folder = FolderOf(target, ValueAt(entry, 2), false);
        if (!folder)
            return;
        link.target = DirId(*folder);
    }
    // Where it is made.
    std::string place = Value(entry, 3);
    Location placeAt = ValueAt(entry, 3);
    if (place.empty()) {
        const Entry* destination = Destination(section);
        std::string key = destination ? section : "DefaultDestDir";
        if (!destination)
            destination = Destination("DefaultDestDir");
        if (!destination) {
            findings_.Error(entry.at, "the shortcut has no folder: give it fourth, or give [" + section +
                                          "] one in [DestinationDirs]");
            return;
        }
        foldersUsed_.insert(Folded(key));
        place = Value(*destination, 1);
        placeAt = ValueAt(*destination, 1);
    }
    std::vector<std::string> names = Names(place);
    if (names.size() > 1 && names.back().empty())
        names.pop_back();
    int macro = MacroOf(names.front());
    if (macro < 0) {
        findings_.Error(placeAt, "the shortcut's folder \"" + place + "\" starts with neither %CEn% nor %InstallDir%, "
                                 "the places a shortcut can be made");
        return;
    }
    link.base = static_cast<uint16_t>(macro);
    names.erase(names.begin());
    for (const std::string& folder : names)
        if (folder.empty() || !CheckName(folder, placeAt, "the shortcut's folder: the name")) {
            if (folder.empty())
                findings_.Error(placeAt, "the shortcut's folder \"" + place + "\" holds an empty name");
            return;
        }
    names.push_back(name);
    std::optional<std::vector<uint16_t>> parts = StringIds(names, entry.at, "the shortcut");
    if (!parts)
        return;
    link.id = static_cast<uint16_t>(control_.links.size() + 1);
    link.parts = *parts;
    control_.links.push_back(link);
    plan_.origins[Where("LINKS", link.id)] = entry.at;
}

}  // namespace inf::detail
