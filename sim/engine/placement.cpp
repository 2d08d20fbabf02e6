// placement.cpp - a package's contents onto the stand-in device, checked
// whole before the first change, and taken back on request.
//
//   check       every folder and file against the device as it is
//   folders     made one component at a time, each new one remembered
//   files       written unnamed and linked in whole by the door, after the
//               rules say whether an existing file is replaced
//   values      into the registry, kept where the package asks
//   shortcuts   small files holding their target
//   take back   files back as they were, values back, new keys and empty
//               new folders gone
#include "sim/engine/placement.h"

#include "sim/engine/errors.h"

#include <climits>
#include <cstring>
#include <map>
#include <set>

namespace sim {
namespace {

std::string U8(std::u16string_view text) { return device::ToUtf8(text); }

// A path as an error line shows it: a path far past what the device takes
// (a hostile package's, thousands of characters) by its start alone.
std::string Shown(std::u16string_view path)
{
    constexpr size_t kShownChars = 2 * device::names::kMaxPath;
    return path.size() <= kShownChars ? U8(path) : U8(path.substr(0, kShownChars)) + "...";
}

std::optional<device::EntryInfo> Entry(std::u16string_view devicePath) { return device::Inspect(devicePath); }

std::u16string Parent(std::u16string_view path)
{
    size_t cut = path.rfind(u'\\');
    return std::u16string(cut == 0 || cut == std::u16string_view::npos ? u"\\" : path.substr(0, cut));
}

bool IsFolder(std::u16string_view devicePath)
{
    auto entry = Entry(devicePath);
    return entry && entry->exists && entry->isFolder && entry->plain;
}

// The folders on the way to path, "\A", "\A\B", ..., path itself last.
std::vector<std::u16string> Way(std::u16string_view path)
{
    std::vector<std::u16string> way;
    for (size_t at = 1; at <= path.size();) {
        size_t end = std::min(path.find(u'\\', at), path.size());
        if (end > at)
            way.emplace_back(path.substr(0, end));
        at = end + 1;
    }
    return way;
}

// ---- the check ----

class Checker {
public:
    explicit Checker(const Contents& contents)
    {
        // A path the device cannot take is refused by Folder() before it is
        // looked at: its folders on the way (a copy of the path each) would
        // cost the square of its length.
        for (const ContentFolder& folder : contents.folders)
            if (folder.path.size() < device::names::kMaxPath)
                for (const std::u16string& step : Way(folder.path))
                    made_.insert(device::names::Canonical(step));
    }

    void Folder(const ContentFolder& folder)
    {
        Path(folder.where, folder.path);
        NoFileOnTheWay(folder.where, folder.path, true);
        Writable(folder.where, folder.path + u"\\x");
    }

    void File(const std::string& where, const std::u16string& path)
    {
        Path(where, path);
        std::u16string parent = Parent(path);
        NoFileOnTheWay(where, parent, true);
        if (!IsFolder(parent) && !made_.count(device::names::Canonical(parent)))
            throw InputError(where + ": the device has no folder " + U8(parent) + " for " + U8(path));
        auto entry = Entry(path);
        if (entry && entry->exists && entry->isFolder)
            throw InputError(where + ": " + U8(path) + " is a folder on the device");
        Writable(where, path);
    }

private:
    // A path the device takes and the host can spell: within MAX_PATH, valid
    // names, each name within the host's limit.
    static void Path(const std::string& where, const std::u16string& path)
    {
        if (path.size() >= device::names::kMaxPath)
            throw InputError(where + ": the device path " + Shown(path) + " is " + std::to_string(path.size()) +
                             " characters long; the device takes at most " +
                             std::to_string(device::names::kMaxPath - 1));
        device::names::SplitPath split = device::names::Split(path);
        if (split.error != ERROR_SUCCESS || device::names::IsNetworkPath(path))
            throw InputError(where + ": the device cannot hold the path " + U8(path) + " (" +
                             device::ErrorName(split.error ? split.error : ERROR_PATH_NOT_FOUND) + ")");
        for (std::u16string_view name : split.components)
            if (U8(name).size() > NAME_MAX)
                throw InputError(where + ": the name \"" + U8(name) + "\" is " + std::to_string(U8(name).size()) +
                                 " bytes in UTF-8, more than this host's file names hold (" + std::to_string(NAME_MAX) +
                                 ")");
        OneReadingOnTheWay(where, path);
    }

    // A folder on the way must read the same where a path ends at it (as
    // when it is made) and where a path goes on past it: otherwise the
    // device makes one folder and copies into another that is not there.
    static void OneReadingOnTheWay(const std::string& where, std::u16string_view path)
    {
        if (std::string said = device::names::TwoReadingsOf(path); !said.empty())
            throw InputError(where + ": " + said + "; write the name without its trailing dots and spaces");
    }

    // Every folder on the way is a folder or missing, never a file.
    static void NoFileOnTheWay(const std::string& where, const std::u16string& path, bool includingLast)
    {
        std::vector<std::u16string> way = Way(path);
        if (!includingLast && !way.empty())
            way.pop_back();
        for (const std::u16string& step : way) {
            auto entry = Entry(step);
            if (!entry)
                return;  // a missing folder on the way: the rest is made
            if (entry->exists && !entry->isFolder)
                throw InputError(where + ": " + U8(step) + " is a file on the device, not a folder");
        }
    }

    // The deepest folder of path that exists can take a new file: the rest
    // is made there. Each folder is tried once.
    void Writable(const std::string& where, const std::u16string& path)
    {
        std::u16string deepest = u"\\";
        for (const std::u16string& step : Way(Parent(path))) {
            if (!IsFolder(step))
                break;
            deepest = step;
        }
        auto [at, fresh] = writable_.emplace(device::names::Canonical(deepest), true);
        if (fresh) {
            hostdoor::Fd folder;
            auto host = device::HostRelative(deepest);
            at->second = host && device::RootDoor().OpenFolder(*host, folder) == 0 && hostdoor::CanWrite(folder.get());
        }
        if (!at->second)
            throw InputError(where + ": the device's folder " + U8(deepest) + " cannot be written, and " + U8(path) +
                             " goes there");
    }

    std::set<std::u16string> made_;              // canonical
    std::map<std::u16string, bool> writable_;    // canonical folder: can take a new file
};

// ---- placing ----

std::optional<std::string> ReadDeviceFile(std::u16string_view devicePath)
{
    auto entry = Entry(devicePath);
    std::string bytes;
    if (!entry || !entry->exists || entry->isFolder || !entry->plain || device::GetFileBytes(devicePath, bytes) != 0)
        return std::nullopt;
    return bytes;
}

void MakeFolders(const std::u16string& path, Placement& placement)
{
    for (const std::u16string& step : Way(path)) {
        if (IsFolder(step))
            continue;
        if (int error = device::MakeFolders(step))
            throw HostFailure("cannot make the folder " + U8(step) + " on the device: " + std::strerror(error));
        placement.foldersMade.push_back(step);
    }
}

FileAction Decide(const ContentFile& file, const device::EntryInfo& entry)
{
    if (!entry.exists)
        return file.onlyIfExists ? FileAction::SkippedMissing : FileAction::Placed;
    if (file.neverOverwrite)
        return FileAction::KeptExisting;
    if (file.keepNewerThan && entry.modified > *file.keepNewerThan)
        return FileAction::KeptNewer;
    return FileAction::Replaced;
}

// A file written whole in one step; a failure is the host's.
void Write(std::u16string_view path, mode_t mode, const hostdoor::Filler& fill)
{
    if (int error = device::PutFile(path, mode, fill))
        throw HostFailure("cannot place " + U8(path) + " on the device: " + std::strerror(error));
}

void PlaceFile(const PackageSource& package, size_t index, Placement& placement)
{
    const ContentFile& file = package.Files().files[index];
    auto entry = Entry(file.path);
    if (!entry || (entry->exists && (entry->isFolder || !entry->plain)))
        throw HostFailure("cannot place " + U8(file.path) + " on the device: the device changed under the run");
    FileResult result{file.origin, file.path, Decide(file, *entry), {}};
    if (result.action == FileAction::Placed || result.action == FileAction::Replaced) {
        std::optional<std::string> before = ReadDeviceFile(file.path);
        Write(file.path, file.mode, [&](hostdoor::Handle to) { return package.Fill(index, to); });
        placement.previousFiles.push_back({file.path, std::move(before)});
    }
    placement.files.push_back(std::move(result));
}

void PlaceValue(const ContentValue& value, device::Registry& registry, Placement& placement)
{
    ValueResult result{value.key, value.name, value.shown, false, {}};
    bool keyExisted = registry.Find(value.key) != nullptr;
    device::RegKey* key = registry.Create(value.key);
    if (!key) {
        placement.failed.keys++;
        placement.failed.values++;
        result.why = "the stand-in device has no such root";
        placement.values.push_back(std::move(result));
        return;
    }
    device::RegValue* old = key->Value(value.name);
    if (old && value.keepExisting) {
        result.why = "kept the existing value (do not overwrite)";
    } else {
        placement.previousValues.push_back({value.key, value.name, old ? std::optional(*old) : std::nullopt, !keyExisted});
        key->SetValue({value.name, value.type, value.data});
        result.written = true;
    }
    placement.values.push_back(std::move(result));
}

void PlaceLink(const ContentLink& link, Placement& placement)
{
    std::optional<std::string> before = ReadDeviceFile(link.path);
    Write(link.path, 0644, [&](hostdoor::Handle to) { return hostdoor::WriteAll(to, link.bytes); });
    placement.previousFiles.push_back({link.path, std::move(before)});
    placement.links.push_back({link.path, link.target, true});
}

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

void CheckPlacement(const PackageSource& package)
{
    const Contents& contents = package.Files();
    Checker check(contents);
    for (const ContentFolder& folder : contents.folders)
        check.Folder(folder);
    for (const ContentFile& file : contents.files)
        check.File(file.where, file.path);
    for (const ContentLink& link : contents.links)
        check.File(link.where, link.path);
}

void Place(const PackageSource& package, device::Registry& registry, Placement& placement)
{
    const Contents& contents = package.Files();
    for (const ContentFolder& folder : contents.folders)
        MakeFolders(folder.path, placement);
    for (size_t i = 0; i < contents.files.size(); i++)
        PlaceFile(package, i, placement);
    for (const ContentValue& value : contents.values)
        PlaceValue(value, registry, placement);
    for (const ContentLink& link : contents.links)
        PlaceLink(link, placement);
}

void TakeBack(Placement& placement, device::Registry& registry)
{
    for (auto it = placement.previousFiles.rbegin(); it != placement.previousFiles.rend(); ++it) {
        auto entry = Entry(it->path);
        if (it->bytes)
            device::PutFileBytes(it->path, *it->bytes);
        else if (entry && entry->exists && !entry->isFolder)
            device::RemoveEntry(it->path);
    }
    for (auto it = placement.previousValues.rbegin(); it != placement.previousValues.rend(); ++it) {
        if (it->keyMade) {
            registry.Delete(it->key);
            continue;
        }
        device::RegKey* key = registry.Find(it->key);
        if (!key)
            continue;
        if (it->value)
            key->SetValue(*it->value);
        else
            key->RemoveValue(it->name);
    }
    for (auto it = placement.foldersMade.rbegin(); it != placement.foldersMade.rend(); ++it)
        if (IsEmptyFolder(*it))
            device::RemoveEntry(*it);
    placement.undone = true;
}

std::u16string JoinDevicePath(std::u16string_view folder, std::u16string_view name)
{
    std::u16string path(folder);
    if (path.empty() || path.back() != u'\\')
        path += u'\\';
    return path + std::u16string(name);
}

std::set<std::u16string> InstallFolderNames(const PackageSource& package)
{
    std::u16string folder = JoinDevicePath(package.InstallDir(), u"");
    std::set<std::u16string> names;
    for (const ContentFile& file : package.Files().files)
        if (file.path.size() > folder.size() &&
            device::names::Same(std::u16string_view(file.path).substr(0, folder.size()), folder))
            names.insert(file.path.substr(folder.size()));
    return names;
}

}  // namespace sim
