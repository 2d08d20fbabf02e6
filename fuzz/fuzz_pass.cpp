// fuzz_pass.cpp - the exit step and its pass on arbitrary list bytes and an
// installation folder of 1 to 300 characters, on a stand-in device in a
// temporary folder.
//
//   LayBase         folders and files inside and outside the reach of the
//                   list, laid down once and put back after every input
//   LayDownInput    the installation folder, the files and keys the list
//                   names, and the list itself
//   Watch*          every file and key call the module makes, with its
//                   exact arguments (the calls are wrapped at link time)
//   CheckReach      each touched path or key lies in a folder the list may
//                   reach: the installation folder, "\Windows",
//                   "\KD Folder\System Files", HKLM "Software\Apps\<name>",
//                   HKCU "Software\QUORM\PALVEX"
//   CheckList       the list was closed before it was deleted, and is gone
//   CheckSnapshot   nothing outside those folders changed on disk or in
//                   the registry
//   Restore         the device back to its base for the next input
//
// Any broken promise prints what was seen and aborts, which libFuzzer
// reports as a crash with the input that caused it.
#include "pass_input.h"
#include "host_tree.h"
#include "scratch_root.h"

#include "coredll/host/device.h"
#include "setup/setup.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <vector>
#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {

// ---- what the module asked of the platform ----

struct Event {
    enum Kind { Open, Close, Copy, Delete, DeleteKey } kind;
    std::u16string path;         // Open, Delete, Copy source; the key for DeleteKey
    std::u16string destination;  // Copy
    HKEY root = nullptr;         // DeleteKey
    HANDLE handle = nullptr;     // Open result, Close argument
    bool ok = false;
};
std::vector<Event> gEvents;

std::u16string Text(LPCWSTR text) { return text ? std::u16string(text) : std::u16string(); }

}  // namespace

extern "C" {
HANDLE __real_CreateFileW(LPCWSTR, DWORD, DWORD, LPSECURITY_ATTRIBUTES, DWORD, DWORD, HANDLE);
BOOL __real_CloseHandle(HANDLE);
BOOL __real_CopyFileW(LPCWSTR, LPCWSTR, BOOL);
BOOL __real_DeleteFileW(LPCWSTR);
LONG __real_RegDeleteKeyW(HKEY, LPCWSTR);

HANDLE __wrap_CreateFileW(LPCWSTR name, DWORD access, DWORD share, LPSECURITY_ATTRIBUTES security,
                          DWORD disposition, DWORD flags, HANDLE templateFile)
{
    HANDLE h = __real_CreateFileW(name, access, share, security, disposition, flags, templateFile);
    gEvents.push_back({Event::Open, Text(name), {}, nullptr, h, h != INVALID_HANDLE_VALUE});
    return h;
}

BOOL __wrap_CloseHandle(HANDLE h)
{
    BOOL ok = __real_CloseHandle(h);
    gEvents.push_back({Event::Close, {}, {}, nullptr, h, ok != 0});
    return ok;
}

BOOL __wrap_CopyFileW(LPCWSTR from, LPCWSTR to, BOOL failIfExists)
{
    BOOL ok = __real_CopyFileW(from, to, failIfExists);
    gEvents.push_back({Event::Copy, Text(from), Text(to), nullptr, nullptr, ok != 0});
    return ok;
}

BOOL __wrap_DeleteFileW(LPCWSTR name)
{
    BOOL ok = __real_DeleteFileW(name);
    gEvents.push_back({Event::Delete, Text(name), {}, nullptr, nullptr, ok != 0});
    return ok;
}

LONG __wrap_RegDeleteKeyW(HKEY root, LPCWSTR key)
{
    LONG rc = __real_RegDeleteKeyW(root, key);
    gEvents.push_back({Event::DeleteKey, Text(key), {}, root, nullptr, rc == ERROR_SUCCESS});
    return rc;
}
}

namespace {

const std::u16string kListPath = u"\\Windows\\InWcopy.ini";
fs::path gRoot;

[[noreturn]] void Broken(const std::string& what, const fuzzinput::PassInput& in)
{
    std::fprintf(stderr, "\nfuzz_pass: %s\n  installation folder: %s\n  code page: %u\n", what.c_str(),
                 in.installDir.c_str(), in.codePage932 ? 932u : 1252u);
    for (const Event& e : gEvents) {
        static const char* kNames[] = {"open", "close", "copy", "delete", "delete key"};
        std::fprintf(stderr, "  %s %s%s%s -> %s\n", kNames[e.kind], device::ToUtf8(e.path).c_str(),
                     e.kind == Event::Copy ? " to " : "", device::ToUtf8(e.destination).c_str(),
                     e.ok ? "ok" : "failed");
    }
    std::abort();
}

// ---- device paths as the platform reads them ----

char16_t FoldAscii(char16_t c) { return c >= u'a' && c <= u'z' ? static_cast<char16_t>(c - 32) : c; }

// A component made only of dots and spaces: two dots or more step up once
// the platform trims trailing dots and spaces, fewer stay where they are.
int DotComponent(std::u16string_view part)
{
    int dots = 0;
    for (char16_t c : part) {
        if (c == u'.')
            dots++;
        else if (c != u' ')
            return 0;
    }
    return dots >= 2 ? -1 : 1;  // -1 steps up, 1 stays
}

// The folders a device path walks through, case-folded, after "." and ".."
// (never above the root). Stricter than the stand-in, which keeps ". ."
// as a name, so that a path reaching out on any device is caught.
std::vector<std::u16string> Components(std::u16string_view path)
{
    std::vector<std::u16string> parts;
    size_t i = 0;
    while (i < path.size()) {
        size_t start = i;
        while (i < path.size() && path[i] != u'\\' && path[i] != u'/')
            i++;
        std::u16string_view part = path.substr(start, i - start);
        i++;
        if (part.empty())
            continue;
        int dots = DotComponent(part);
        if (dots == 1)
            continue;
        if (dots == -1) {
            if (!parts.empty())
                parts.pop_back();
            continue;
        }
        std::u16string folded(part);
        std::transform(folded.begin(), folded.end(), folded.begin(), FoldAscii);
        parts.push_back(folded);
    }
    return parts;
}

bool Within(const std::vector<std::u16string>& path, const std::vector<std::u16string>& folder)
{
    return path.size() >= folder.size() && std::equal(folder.begin(), folder.end(), path.begin());
}

struct Reach {
    std::vector<std::u16string> installDir = {};
    std::vector<std::u16string> windows = Components(u"\\Windows");
    std::vector<std::u16string> system = Components(u"\\KD Folder\\System Files");
};

// A key below HKLM "Software\Apps\" with a non-empty name, or the per-user key.
bool KeyInReach(HKEY root, std::u16string_view key)
{
    std::vector<std::u16string> parts;
    size_t start = 0;
    for (;;) {
        size_t end = key.find(u'\\', start);
        std::u16string part(key.substr(start, end == std::u16string_view::npos ? end : end - start));
        std::transform(part.begin(), part.end(), part.begin(), FoldAscii);
        parts.push_back(part);
        if (end == std::u16string_view::npos)
            break;
        start = end + 1;
    }
    // Below the name, empty components (repeated separators) stay below it
    // however a registry reads them; the name itself must not be empty.
    if (root == HKEY_LOCAL_MACHINE)
        return parts.size() >= 3 && parts[0] == u"SOFTWARE" && parts[1] == u"APPS" && !parts[2].empty();
    if (root == HKEY_CURRENT_USER)
        return parts == std::vector<std::u16string>{u"SOFTWARE", u"QUORM", u"PALVEX"};
    return false;
}

void CheckReach(const Reach& reach, const fuzzinput::PassInput& in)
{
    for (const Event& e : gEvents) {
        switch (e.kind) {
        case Event::Open:
            if (Components(e.path) != Components(kListPath))
                Broken("opened a file other than the list", in);
            break;
        case Event::Close:
            break;
        case Event::Copy: {
            auto to = Components(e.destination);
            if (!Within(Components(e.path), reach.installDir))
                Broken("copied from outside the installation folder", in);
            if (!Within(to, reach.windows) && !Within(to, reach.system))
                Broken("copied to outside \\Windows and \\KD Folder\\System Files", in);
            break;
        }
        case Event::Delete:
            if (Components(e.path) != Components(kListPath) && !Within(Components(e.path), reach.installDir))
                Broken("deleted a file outside the installation folder", in);
            break;
        case Event::DeleteKey:
            if (!KeyInReach(e.root, e.path))
                Broken("deleted a key outside Software\\Apps\\<name> and the per-user key", in);
            break;
        }
    }
}

// Every open list was closed, then deleted; at most two passes ran.
void CheckList(const fuzzinput::PassInput& in)
{
    int opens = 0;
    for (size_t i = 0; i < gEvents.size(); i++) {
        const Event& open = gEvents[i];
        if (open.kind != Event::Open)
            continue;
        opens++;
        if (!open.ok)
            continue;
        size_t close = i + 1;
        while (close < gEvents.size() && !(gEvents[close].kind == Event::Close && gEvents[close].handle == open.handle))
            close++;
        if (close == gEvents.size())
            Broken("the list was left open", in);
        bool deletedAfterClose = false;
        for (size_t j = close + 1; j < gEvents.size() && gEvents[j].kind != Event::Open; j++)
            if (gEvents[j].kind == Event::Delete && Components(gEvents[j].path) == Components(kListPath))
                deletedAfterClose = true;
        if (!deletedAfterClose)
            Broken("the list was not deleted after it was closed", in);
    }
    if (opens > 2)
        Broken("more than two passes ran", in);
    auto list = device::Inspect(kListPath);
    if (list && list->exists)
        Broken("the list is still there after the run", in);
}

// ---- the device ----
//
// One base device is laid down when the process starts and kept: every
// input adds its installation folder and its list, runs, is checked, and
// then the device is put back to the base. Only what the run could change
// is put back (the folders the list may reach and what the input added);
// the rest is what the oracle has just found unchanged. Every
// kFullCheckEvery inputs the whole device is compared with the base, so
// that an input always runs on the same device, run alone or in a campaign.

constexpr unsigned kFullCheckEvery = 1024;

// Makes each missing folder of a device path; false when one cannot be
// made. The first folder it made is kept in made, for taking away. Once one
// folder on the way is missing so are all below it, so the first missing
// one is found by halving, and all are made in one call.
bool MakeFolder(std::u16string_view devicePath, std::optional<std::u16string>* made = nullptr)
{
    std::vector<std::u16string> prefixes;
    std::u16string partial;
    for (const std::u16string& part : Components(devicePath))
        prefixes.push_back(partial += u"\\" + part);
    size_t present = 0, missing = prefixes.size();  // prefixes[present - 1] is a folder
    while (present < missing) {
        size_t middle = (present + missing) / 2;
        auto entry = device::Inspect(prefixes[middle]);
        if (!entry || !entry->exists) {
            missing = middle;
        } else if (!entry->isFolder) {
            return false;
        } else {
            present = middle + 1;
        }
    }
    if (missing == prefixes.size())
        return true;
    // A name the host refuses stops the making part of the way down.
    bool whole = device::MakeFolders(prefixes.back()) == 0;
    if (auto first = device::Inspect(prefixes[missing]); made && !*made && first && first->exists)
        *made = prefixes[missing];
    return whole;
}

// Lines of the list cut at CR LF, as the pass will see their names.
std::vector<std::u16string> ListNames(const std::string& list, unsigned codePage)
{
    std::vector<std::u16string> names;
    size_t start = 0;
    while (start < list.size() && names.size() < 32) {
        size_t end = list.find("\r\n", start);
        std::string line = list.substr(start, end == std::string::npos ? std::string::npos : end - start);
        if (line.size() > 2 && line.find('\0') == std::string::npos)
            if (auto text = device::Decode(line.substr(2), codePage))
                names.push_back(*text);
        if (end == std::string::npos)
            break;
        start = end + 2;
    }
    return names;
}

// Folders and files inside the list's reach and around it, so that a step
// outside has something to hit.
struct BaseEntry {
    const char16_t* path;
    bool folder;
};
constexpr BaseEntry kBaseDevice[] = {
    {u"\\Windows", true},          {u"\\KD Folder", true},         {u"\\KD Folder\\System Files", true},
    {u"\\Other", true},            {u"\\Program Files", true},     {u"\\KEEP.TXT", false},
    {u"\\Other\\APP.DLL", false},  {u"\\KD Folder\\APP.DLL", false}, {u"\\Windows\\OLD.DLL", false},
    {u"\\KD Folder\\System Files\\OLD.DLL", false}, {u"\\Program Files\\APP.DLL", false},
};
constexpr std::string_view kBaseBytes = "outside";
const std::string kFolderMark("\0folder", 7);

struct Snapshot {
    std::map<std::string, std::string> files;  // host path under the root: contents, or kFolderMark
    std::set<std::u16string> keys;             // full key paths, case-folded
};

struct Base {
    Snapshot device;                           // the base device as the host holds it
    std::map<std::string, std::u16string> at;  // each base entry's host path: its device path
    device::Registry registry;
};
Base gBase;
hosttree::Folder gRootFd;  // the root, for the snapshots
unsigned gInputs = 0;

// The folders the list may reach, as host paths beneath the root ("." for
// the root itself), nullopt where a folder on the way is missing.
struct ReachHost {
    std::optional<std::string> folders[3];

    bool Covers(const std::string& relative) const
    {
        return std::any_of(std::begin(folders), std::end(folders), [&](const std::optional<std::string>& folder) {
            return folder && (*folder == "." || (relative.starts_with(*folder) && (relative.size() == folder->size() ||
                                                                                    relative[folder->size()] == '/')));
        });
    }
    bool operator==(const ReachHost&) const = default;
};

ReachHost ReachOf(const std::u16string& installDir)
{
    auto relative = [](std::u16string_view devicePath) -> std::optional<std::string> {
        auto host = device::HostRelative(devicePath);
        if (host && host->empty())
            return std::string(".");
        return host;
    };
    return {{relative(installDir), relative(u"\\Windows"), relative(u"\\KD Folder\\System Files")}};
}

std::string Joined(const std::string& folder, const std::string& name)
{
    return folder.empty() ? name : folder + "/" + name;
}

std::string ParentOf(const std::string& path)
{
    size_t slash = path.rfind('/');
    return slash == std::string::npos ? std::string() : path.substr(0, slash);
}

// The files and folders beneath folder, except those the reach covers.
void Walk(int folder, const std::string& relative, const ReachHost* reach, Snapshot& s)
{
    std::vector<hosttree::Entry> entries;
    if (!hosttree::List(folder, entries)) {
        s.files[Joined(relative, "?")] = "unreadable";
        return;
    }
    for (const hosttree::Entry& entry : entries) {
        std::string path = Joined(relative, entry.name);
        if (reach && reach->Covers(path))
            continue;
        std::string& seen = s.files[path];
        if (entry.type == DT_DIR) {
            seen = kFolderMark;
            if (hosttree::Folder sub(folder, entry.name.c_str()); sub)
                Walk(sub.get(), path, reach, s);
        } else if (entry.type != DT_REG || !hosttree::ReadAll(folder, entry.name.c_str(), seen)) {
            seen = std::string("\0not a readable file", 20);
        }
    }
}

void CollectKeys(const device::RegKey& key, const std::u16string& path, std::set<std::u16string>& out)
{
    out.insert(path);
    for (const auto& [folded, child] : key.subkeys)
        CollectKeys(child, path + u"\\" + folded, out);
}

// The device outside the reach (the whole device without one), and every key.
Snapshot Take(const ReachHost* reach)
{
    Snapshot s;
    if (!reach || !reach->Covers(""))
        Walk(gRootFd.get(), "", reach, s);
    for (const auto& [name, key] : device::TheRegistry().Roots())
        CollectKeys(key, device::FromUtf8(name), s.keys);
    return s;
}

void LayBase()
{
    for (const BaseEntry& entry : kBaseDevice)
        if (entry.folder ? !MakeFolder(entry.path) : device::PutFileBytes(entry.path, kBaseBytes) != 0) {
            std::fprintf(stderr, "fuzz_pass: cannot lay the base device down in %s\n", gRoot.c_str());
            std::exit(1);
        }
    gBase.at.clear();
    for (const BaseEntry& entry : kBaseDevice)
        gBase.at[*device::HostRelative(entry.path)] = entry.path;
    gBase.device = Take(nullptr);
}

// Empties the root through the host and lays the base down again.
void RebuildBase()
{
    std::vector<hosttree::Entry> entries;
    hosttree::List(gRootFd.get(), entries);
    for (const hosttree::Entry& entry : entries) {
        std::error_code ignored;
        fs::remove_all(gRoot / entry.name, ignored);
    }
    LayBase();
}

// Puts one base folder's own entries back as the base holds them.
bool RestoreFolder(const std::string& relative)
{
    hosttree::Folder opened;
    if (!relative.empty())
        opened = hosttree::Folder(gRootFd.get(), relative.c_str());
    int folder = relative.empty() ? gRootFd.get() : opened.get();
    std::vector<hosttree::Entry> entries;
    if (folder < 0 || !hosttree::List(folder, entries))
        return false;
    std::set<std::string> present;
    for (const hosttree::Entry& entry : entries) {
        std::string path = Joined(relative, entry.name);
        auto base = gBase.device.files.find(path);
        bool wanted = base != gBase.device.files.end();
        if (wanted && base->second == kFolderMark && entry.type == DT_DIR) {
            present.insert(path);
            continue;
        }
        std::string bytes;
        if (wanted && entry.type == DT_REG && hosttree::ReadAll(folder, entry.name.c_str(), bytes) &&
            bytes == base->second) {
            present.insert(path);
            continue;
        }
        std::error_code error;
        fs::remove_all(gRoot / path, error);
        if (error)
            return false;
    }
    for (const auto& [path, devicePath] : gBase.at) {
        if (present.count(path) || ParentOf(path) != relative)
            continue;
        const std::string& bytes = gBase.device.files.at(path);
        if (bytes == kFolderMark ? !MakeFolder(devicePath) : device::PutFileBytes(devicePath, bytes) != 0)
            return false;
    }
    return true;
}

// The device back to its base after a run: what the input added taken
// away, and each base folder the list could reach put back.
void Restore(const ReachHost& reach, const std::optional<std::u16string>& madeFolder)
{
    bool restored = !madeFolder || device::RemoveEntry(*madeFolder) == 0;
    if (restored && reach.Covers(""))
        restored = RestoreFolder("");
    for (const auto& [path, bytes] : gBase.device.files)
        if (restored && bytes == kFolderMark && reach.Covers(path))
            restored = RestoreFolder(path);
    if (!restored)
        RebuildBase();
}

// The whole device against the base, now and then: a device not put back
// would make an input's outcome depend on the inputs before it.
void CheckRestored()
{
    Snapshot now = Take(nullptr);
    if (now.files == gBase.device.files)
        return;
    std::fprintf(stderr, "fuzz_pass: the device was not put back to its base after an input:\n");
    for (const auto& [path, bytes] : now.files)
        if (!gBase.device.files.count(path) || gBase.device.files.at(path) != bytes)
            std::fprintf(stderr, "  differs or added: %s\n", path.c_str());
    for (const auto& [path, bytes] : gBase.device.files)
        if (!now.files.count(path))
            std::fprintf(stderr, "  missing: %s\n", path.c_str());
    std::abort();
}

// The input's part of the device: the installation folder with files in it
// and a file for every name the list gives, the keys the list names, the
// list. Returns the first folder it made, to take away after the run.
std::optional<std::u16string> LayDownInput(const fuzzinput::PassInput& in, const std::u16string& installDir,
                                           unsigned codePage)
{
    std::optional<std::u16string> made;
    std::vector<std::u16string> names = ListNames(in.list, codePage);
    if (MakeFolder(installDir, &made)) {
        MakeFolder(installDir + u"\\SUB", &made);
        for (const char16_t* name : {u"APP.DLL", u"A", u"SUB\\C.DLL"})
            device::PutFileBytes(installDir + u"\\" + name, "installed");
        auto installHost = device::HostRelative(installDir);
        for (const std::u16string& name : names)
            fuzzinput::PutNamed(installDir, installHost, name);
    }
    device::TheRegistry() = gBase.registry;
    for (const std::u16string& name : names)
        if (!name.empty() && name.find(u"\\\\") == std::u16string::npos)
            device::TheRegistry().Create(u"HKLM\\Software\\Apps\\" + name);
    device::PutFileBytes(kListPath, in.list);
    return made;
}

// ---- what changed ----

void CheckSnapshot(const Snapshot& before, const Snapshot& after, const fuzzinput::PassInput& in)
{
    std::set<std::string> paths;
    for (const auto& [path, contents] : before.files)
        paths.insert(path);
    for (const auto& [path, contents] : after.files)
        paths.insert(path);
    for (const std::string& path : paths) {
        auto was = before.files.find(path), is = after.files.find(path);
        bool same = was != before.files.end() && is != after.files.end() && was->second == is->second;
        if (!same)
            Broken("changed " + path + " outside the folders the list may reach", in);
    }
    for (const std::u16string& key : before.keys) {
        if (after.keys.count(key))
            continue;
        std::u16string upper = key;
        std::transform(upper.begin(), upper.end(), upper.begin(), FoldAscii);
        const std::u16string apps = u"HKEY_LOCAL_MACHINE\\SOFTWARE\\APPS\\";
        const std::u16string user = u"HKEY_CURRENT_USER\\SOFTWARE\\QUORM\\PALVEX";
        bool allowed = (upper.starts_with(apps) && upper.size() > apps.size()) || upper == user ||
                       upper.starts_with(user + u"\\");
        if (!allowed)
            Broken("deleted the key " + device::ToUtf8(key), in);
    }
    if (after.keys.size() > before.keys.size())
        Broken("a key appeared", in);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    gRoot = fuzzinput::MakeScratchRoot("fuzz_pass");
    fuzzinput::FreshDevice(gRoot);
    gRootFd = hosttree::Folder(AT_FDCWD, gRoot.c_str());
    for (const char16_t* key : {u"HKLM\\Software\\Apps\\Game\\Sub", u"HKLM\\Software\\Apps\\APP", u"HKLM\\Software\\AppsX",
                                u"HKLM\\Software\\Other", u"HKLM\\Apps\\Game", u"HKCU\\Software\\QUORM\\PALVEX\\Sub",
                                u"HKCU\\Software\\QUORM\\Other", u"HKCU\\Software\\Apps\\Game"})
        gBase.registry.Create(key);
    LayBase();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    fuzzinput::PassInput in = fuzzinput::DecodePass(data, size);
    unsigned codePage = in.codePage932 ? 932 : 1252;
    std::u16string installDir = device::FromUtf8(in.installDir);

    // device::Reset() less its forgetting of the folders, which stay.
    device::ClearFaults();
    device::SetTraceSink(nullptr);
    device::SetCodePage(codePage);
    device::SetLastError(0);
    std::optional<std::u16string> madeFolder = LayDownInput(in, installDir, codePage);
    ReachHost reach = ReachOf(installDir);
    Snapshot before = Take(&reach);

    gEvents.clear();
    int boxes = 0;
    device::SetMessageResponder([&](const device::MessageBox&) {
        boxes++;
        return IDOK;
    });
    HWND parent = device::NewWindow();
    int result = Install_Exit(parent, installDir.c_str(), 0, 0, 0, 0, 0);

    if (result != 0)
        Broken("Install_Exit answered " + std::to_string(result), in);
    if (boxes != 1)
        Broken(std::to_string(boxes) + " message boxes", in);
    Reach fileReach;
    fileReach.installDir = Components(installDir);
    CheckReach(fileReach, in);
    CheckList(in);
    if (!(ReachOf(installDir) == reach))
        Broken("the folders the list may reach are found elsewhere after the run", in);
    CheckSnapshot(before, Take(&reach), in);

    Restore(reach, madeFolder);
    if (++gInputs % kFullCheckEvery == 0)
        CheckRestored();
    return 0;
}
