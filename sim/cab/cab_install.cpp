// cab_install.cpp - placing a cabinet's contents on the stand-in device.
//
//   door         device files by device path through the stand-in's door,
//                never a host path built here
//   folders      every folder the cabinet names, made one component at a
//                time; one that cannot be made is counted once
//   files        written beside the target and renamed over it, after the
//                flags say whether an existing file is replaced
//   values       into the registry, kept where flag 0x2 asks
//   shortcuts    small files holding their target
//   undo         files back as they were, values back, new keys and empty
//                new folders gone
#include "sim/cab/cab_install.h"

#include "coredll/host/device.h"

#include <algorithm>
#include <set>

namespace cab {
namespace {

// Every device file is reached through the stand-in's door (device.h):
// by device path, beneath the root's handle, never through a link.
std::optional<device::EntryInfo> Entry(std::u16string_view devicePath) { return device::Inspect(devicePath); }

// Cuts at the last backslash: "\Windows\app.lnk" gives "\Windows". A cut at 0, as in "\app.lnk",
// or no backslash at all gives the root "\" instead of an empty path.
std::u16string Parent(std::u16string_view path)
{
    size_t cut = path.rfind(u'\\');
    return std::u16string(cut == 0 || cut == std::u16string_view::npos ? u"\\" : path.substr(0, cut));
}

// An entry that cannot be inspected, or one that is not plain, does not count as a folder, so
// nothing is placed beneath it.
bool IsFolder(std::u16string_view devicePath)
{
    auto entry = Entry(devicePath);
    return entry && entry->exists && entry->isFolder && entry->plain;
}

// An empty file gives an empty string, not nullopt. UndoCabinet depends on the difference: it
// writes an empty string back as a file, but takes nullopt as the order to remove what was placed.
std::optional<std::string> ReadDeviceFile(std::u16string_view devicePath)
{
    auto entry = Entry(devicePath);
    std::string bytes;
    if (!entry || !entry->exists || entry->isFolder || !entry->plain || device::GetFileBytes(devicePath, bytes) != 0)
        return std::nullopt;
    return bytes;
}

// Written unnamed and linked in whole by the door: never a torn file.
bool WriteDeviceFile(std::u16string_view devicePath, std::string_view bytes)
{
    auto entry = Entry(devicePath);
    if (!entry || (entry->exists && (entry->isFolder || !entry->plain)))
        return false;
    return device::PutFileBytes(devicePath, bytes) == 0;
}

// Leaves a folder of that name alone, so undoing a file cannot take a folder away.
void RemoveDeviceFile(std::u16string_view devicePath)
{
    auto entry = Entry(devicePath);
    if (entry && entry->exists && !entry->isFolder)
        device::RemoveEntry(devicePath);
}

// The modification time of a device file, in seconds since 1970.
std::optional<int64_t> DeviceFileTime(std::u16string_view devicePath)
{
    auto entry = Entry(devicePath);
    if (!entry || !entry->exists)
        return std::nullopt;
    return entry->modified;
}

// A folder that cannot be named or opened counts as not empty, so UndoCabinet leaves it in place.
bool IsEmptyFolder(std::u16string_view devicePath)
{
    auto relative = device::HostRelative(devicePath);
    hostdoor::Fd folder;
    if (!relative || device::RootDoor().OpenFolder(*relative, folder) != 0)
        return false;
    bool empty = true;
    hostdoor::ListFolder(folder.get(), [&empty](const std::string&, unsigned char) { empty = false; });
    return empty;
}

// Makes every missing folder on the way; false when one cannot be made. A
// path the device cannot name is not begun.
bool MakeFolders(const std::u16string& path, CabinetRun& run)
{
    if (path.size() >= kDevicePathChars)
        return false;
    // Starts behind the leading backslash. For "\A\B", the first pass ends at 2 and tries "\A";
    // the second finds no further backslash, ends at the size, 4, and tries "\A\B"; at is then 5
    // and the loop stops.
    size_t at = 1;
    while (at <= path.size()) {
        size_t end = std::min(path.find(u'\\', at), path.size());
        std::u16string partial = path.substr(0, end);
        at = end + 1;
        if (IsFolder(partial))
            continue;
        // Here the component is not a usable folder. If something exists under the name, it is a
        // file or an unusable entry, and the path cannot go through it.
        auto entry = Entry(partial);
        if (!entry || entry->exists || device::MakeFolders(partial) != 0)
            return false;
        // Recorded as soon as it is made, parent before child. If a deeper component then fails,
        // UndoCabinet still knows about this one.
        run.foldersMade.push_back(partial);
    }
    return true;
}

void PlaceFolders(const Cabinet& cabinet, CabinetRun& run)
{
    // A set, so a folder named by several DIRS entries or shortcuts is tried once and adds at most
    // one to the failure count.
    std::set<std::u16string> wanted;
    for (const auto& [id, folder] : cabinet.folders)
        wanted.insert(folder);
    for (const PlacedLink& link : cabinet.links)
        wanted.insert(Parent(link.path));
    for (const std::u16string& folder : wanted)
        if (folder != u"\\" && !MakeFolders(folder, run))
            run.failed.dirs++;
}

// The order of the tests sets which flag wins: a missing file is judged by kFileOnlyIfExists
// alone, and kFileNeverOverwrite settles an existing file before any date is compared.
FileAction Decide(const PlacedFile& file, const Member& member, bool exists)
{
    if (!exists)
        return file.flags & kFileOnlyIfExists ? FileAction::SkippedMissing : FileAction::Placed;
    if (file.flags & kFileNeverOverwrite)
        return FileAction::KeptExisting;
    // kFileIgnoreDate cancels kFileKeepNewer. Only a strictly newer device file is kept: against a
    // member date of 1000, a file of 1001 stays and one of 1000 is replaced. A file whose time
    // cannot be had is replaced too.
    if ((file.flags & kFileKeepNewer) && !(file.flags & kFileIgnoreDate)) {
        std::optional<int64_t> written = DeviceFileTime(file.path);
        if (written && *written > member.date)
            return FileAction::KeptNewer;
    }
    return FileAction::Replaced;
}

// Adds exactly one FileResult for each call, whatever happens. The first obstacle found gives the
// reason, and a failure here does not stop the files after it.
void PlaceFile(const Cabinet& cabinet, const PlacedFile& file, CabinetRun& run)
{
    FileResult result;
    result.member = file.member;
    result.path = file.path;
    auto entry = Entry(file.path);
    if (file.path.size() >= kDevicePathChars) {
        result.action = FileAction::Failed;
        result.why = "the path is longer than the device takes";
    } else if (!entry || !IsFolder(file.folder)) {
        result.action = FileAction::Failed;
        result.why = "its folder " + device::ToUtf8(file.folder) + " is not there";
    } else if (entry->exists && entry->isFolder) {
        result.action = FileAction::Failed;
        result.why = "a folder of that name is in the way";
    } else if (entry->exists && !entry->plain) {
        result.action = FileAction::Failed;
        result.why = "an unusable entry (a link or the like) of that name is in the way";
    } else {
        // Read before the write, which would destroy the old contents that undo needs.
        std::optional<std::string> before = ReadDeviceFile(file.path);
        result.action = Decide(file, cabinet.MemberOf(file), entry->exists);
        bool writes = result.action == FileAction::Placed || result.action == FileAction::Replaced;
        if (writes && !WriteDeviceFile(file.path, cabinet.MemberOf(file).bytes)) {
            result.action = FileAction::Failed;
            result.why = "the file cannot be written";
        } else if (writes) {
            // Recorded only after a successful write, so kept, skipped and failed files are not
            // touched by undo. If two entries place the same path, the second record holds the
            // first one's bytes; undoing in reverse passes through them back to the original.
            run.previousFiles.push_back({file.path, std::move(before)});
        }
    }
    // Files kept or skipped because of their flags are not failures and are not counted.
    if (result.action == FileAction::Failed)
        run.failed.files++;
    run.files.push_back(std::move(result));
}

void PlaceValue(const PlacedValue& value, device::Registry& registry, CabinetRun& run)
{
    ValueResult result;
    result.key = value.key;
    result.name = value.name;
    result.shown = value.shown;
    // Must be asked before Create, which would make the key and hide whether it was there.
    bool keyExisted = registry.Find(value.key) != nullptr;
    device::RegKey* key = registry.Create(value.key);
    // Counts a key and a value for each value that fails this way: two values under one missing
    // root add two to both counts.
    if (!key) {
        run.failed.keys++;
        run.failed.values++;
        result.why = "the stand-in device has no such root";
        run.values.push_back(std::move(result));
        return;
    }
    device::RegValue* old = key->Value(value.name);
    if (old && value.keepExisting) {
        result.why = "kept the existing value (do not overwrite)";
    } else {
        // The old value is copied before SetValue replaces it. Of several values written into a
        // new key, the first alone carries keyMade, since the key exists by the time the next one
        // arrives.
        run.previousValues.push_back({value.key, value.name, old ? std::optional(*old) : std::nullopt, !keyExisted});
        key->SetValue({value.name, value.type, value.data});
        result.written = true;
    }
    run.values.push_back(std::move(result));
}

void PlaceLink(const PlacedLink& link, unsigned codePage, CabinetRun& run)
{
    LinkResult result;
    result.path = link.path;
    result.target = link.target;
    // No overwrite flags apply to a shortcut: an existing plain file is replaced. Its bytes go
    // into the same previousFiles list as the cabinet's files, so a shortcut written over a file
    // just placed is undone in the right order.
    if (IsFolder(Parent(link.path)) && !IsFolder(link.path)) {
        std::optional<std::string> before = ReadDeviceFile(link.path);
        result.made = WriteDeviceFile(link.path, ShortcutText(link.target, codePage));
        if (result.made)
            run.previousFiles.push_back({link.path, std::move(before)});
    }
    if (!result.made)
        run.failed.shortcuts++;
    run.links.push_back(std::move(result));
}

}  // namespace

std::string_view FileActionText(FileAction action)
{
    switch (action) {
    case FileAction::Placed: return "placed";
    case FileAction::Replaced: return "replaced the existing file";
    case FileAction::KeptExisting: return "kept the existing file (never overwrite)";
    case FileAction::SkippedMissing: return "not placed: copied only over an existing file";
    case FileAction::KeptNewer: return "kept the existing newer file";
    case FileAction::Failed: return "failed";
    }
    return "";
}

// The count covers the quoted target in UTF-16 units, not the encoded bytes. The 14 characters of
// \Windows\a.exe become 16 with the quotes, giving 16#"\Windows\a.exe". A target the code page
// cannot encode is written as UTF-8.
std::string ShortcutText(std::u16string_view target, unsigned codePage)
{
    std::u16string quoted = u"\"" + std::u16string(target) + u"\"";
    std::string bytes = device::Encode(quoted, codePage).value_or(device::ToUtf8(quoted));
    return std::to_string(quoted.size()) + "#" + bytes;
}

// Folders come first because PlaceFile and PlaceLink refuse a target whose folder is not there.
// Failures are counted in the run and the remaining steps still go on.
CabinetRun PlaceCabinet(const Cabinet& cabinet, device::Registry& registry)
{
    CabinetRun run;
    PlaceFolders(cabinet, run);
    for (const PlacedFile& file : cabinet.files)
        PlaceFile(cabinet, file, run);
    for (const PlacedValue& value : cabinet.values)
        PlaceValue(value, registry, run);
    for (const PlacedLink& link : cabinet.links)
        PlaceLink(link, device::CodePage(), run);
    return run;
}

void UndoCabinet(CabinetRun& run, device::Registry& registry)
{
    // Newest first, so a path written more than once ends with its oldest recorded contents.
    for (auto it = run.previousFiles.rbegin(); it != run.previousFiles.rend(); ++it) {
        if (it->bytes)
            WriteDeviceFile(it->path, *it->bytes);
        else
            RemoveDeviceFile(it->path);
    }
    for (auto it = run.previousValues.rbegin(); it != run.previousValues.rend(); ++it) {
        device::RegKey* key = registry.Find(it->key);
        // A key this run made is deleted whole. Its record is the oldest for that key, so the
        // values written later have already been taken out one by one.
        if (it->keyMade) {
            registry.Delete(it->key);
            continue;
        }
        if (!key)
            continue;
        if (it->value)
            key->SetValue(*it->value);
        else
            key->RemoveValue(it->name);
    }
    // Runs after the files are gone, and children before parents, so folders made for the cabinet
    // have emptied by now. One that holds anything else stays.
    for (auto it = run.foldersMade.rbegin(); it != run.foldersMade.rend(); ++it)
        if (IsEmptyFolder(*it))
            device::RemoveEntry(*it);
    // The results and failure counts are left as they were; this flag alone tells that they no
    // longer describe the device.
    run.undone = true;
}

}  // namespace cab

namespace cab {

namespace {

// The list is recognised by its place, the file kListName in the %CE2% folder, not by its member
// name. The first match wins, and null means the cabinet has none.
const PlacedFile* MoveList(const Cabinet& cabinet)
{
    for (const PlacedFile& file : cabinet.files)
        if (device::names::Same(file.path, cabinet.ceFolders.path[2] + u"\\" + device::FromUtf8(kListName)))
            return &file;
    return nullptr;
}

}  // namespace

// An empty result can mean no list or an empty one; MoveListMember tells the two apart.
std::string MoveListBytes(const Cabinet& cabinet)
{
    const PlacedFile* list = MoveList(cabinet);
    return list ? cabinet.MemberOf(*list).bytes : std::string();
}

std::string MoveListMember(const Cabinet& cabinet)
{
    const PlacedFile* list = MoveList(cabinet);
    return list ? list->member : std::string();
}

// Turning the names into a set drops duplicates and sorts them.
std::set<std::u16string> InstallFolderNameSet(const Cabinet& cabinet)
{
    std::vector<std::u16string> names = cabinet.InstallFolderNames();
    return {names.begin(), names.end()};
}

}  // namespace cab
