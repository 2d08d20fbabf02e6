// fuzz_pass.cpp - the exit step and its pass on arbitrary list bytes and an
// installation folder of 1 to 300 characters, on a stand-in device held in
// memory (a fresh one for every input).
//
//   LayBase         folders and files inside and outside the reach of the
//                   list
//   LayDownInput    the installation folder, the files and keys the list
//                   names, and the list itself
//   Watch*          every file and key call the module makes, with its
//                   exact arguments (the calls are wrapped at link time)
//   CheckReach      each touched path or key lies in a folder the list may
//                   reach: the installation folder, "\Windows",
//                   "\KD Folder\System Files", HKLM "Software\Apps\<name>",
//                   HKCU "Software\QUORM\PALVEX"
//   CheckList       the list was closed before it was deleted, and is gone
//   CheckSnapshot   nothing outside those folders changed on the device or
//                   in the registry
//
// Any broken promise prints what was seen and aborts, which libFuzzer
// reports as a crash with the input that caused it.
#include "pass_input.h"
#include "fresh_device.h"

#include "coredll/host/device.h"
#include "setup/setup.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <set>
#include <string>
#include <vector>
#include <fcntl.h>

namespace {

// ---- what the module asked of the platform ----

// Where an event's text lies in gText.
struct Span {
    size_t at = 0;
    size_t size = 0;
};

struct Event {
    enum Kind { Open, Close, Copy, Delete, DeleteKey } kind;
    Span path;         // Open, Delete, Copy source; the key for DeleteKey
    Span destination;  // Copy
    HKEY root = nullptr;      // DeleteKey
    HANDLE handle = nullptr;  // Open result, Close argument
    bool ok = false;
};
std::vector<Event> gEvents;
// The events' texts one after another, kept with its room from input to
// input: a string of its own for each would be an allocation a call.
std::u16string gText;

Span Text(LPCWSTR text)
{
    Span span{gText.size(), 0};
    if (text) {
        std::u16string_view view(text);
        gText += view;
        span.size = view.size();
    }
    return span;
}

std::u16string_view View(Span span) { return std::u16string_view(gText).substr(span.at, span.size); }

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

[[noreturn]] void Broken(const std::string& what, const fuzzinput::PassInput& in)
{
    std::fprintf(stderr, "\nfuzz_pass: %s\n  installation folder: %s\n  code page: %u\n", what.c_str(),
                 in.installDir.c_str(), in.codePage932 ? 932u : 1252u);
    for (const Event& e : gEvents) {
        static const char* kNames[] = {"open", "close", "copy", "delete", "delete key"};
        std::fprintf(stderr, "  %s %s%s%s -> %s\n", kNames[e.kind], device::ToUtf8(View(e.path)).c_str(),
                     e.kind == Event::Copy ? " to " : "", device::ToUtf8(View(e.destination)).c_str(),
                     e.ok ? "ok" : "failed");
    }
    std::abort();
}

// ---- device paths as the platform reads them ----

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

// The folders a device path walks through, as one string ("\\A\\B", "" for
// the root), after "." and ".." (never above the root), each name folded as
// the device compares names. Stricter than the stand-in, which keeps ". ."
// as a name, so that a path reaching out on any device is caught. Written
// into out, whose room is kept from path to path.
void NormalizeInto(std::u16string_view path, std::u16string& out)
{
    out.clear();
    out.reserve(path.size() + 1);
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
            out.resize(out.empty() ? 0 : out.rfind(u'\\'));
            continue;
        }
        out += u'\\';
        for (char16_t c : part)
            out += device::names::Fold(c);
    }
}

std::u16string Normalized(std::u16string_view path)
{
    std::u16string out;
    NormalizeInto(path, out);
    return out;
}

// Normalized, into a buffer of its own kept from call to call: the checks
// after every input look at every path the module used.
const std::u16string& NormalizedScratch(std::u16string_view path, int which = 0)
{
    static std::u16string scratch[2];
    NormalizeInto(path, scratch[which]);
    return scratch[which];
}

bool Within(std::u16string_view path, std::u16string_view folder)
{
    return path.starts_with(folder) && (path.size() == folder.size() || path[folder.size()] == u'\\');
}

const std::u16string kList = Normalized(kListPath);

struct Reach {
    std::u16string installDir;
    std::u16string windows = Normalized(u"\\Windows");
    std::u16string system = Normalized(u"\\KD Folder\\System Files");
};

// Whether part, folded as the device compares names, is upper (upper case).
bool FoldsTo(std::u16string_view part, std::u16string_view upper)
{
    return part.size() == upper.size() &&
           std::equal(part.begin(), part.end(), upper.begin(), [](char16_t a, char16_t b) { return device::names::Fold(a) == b; });
}

// A key below HKLM "Software\Apps\" with a non-empty name, or the per-user key.
bool KeyInReach(HKEY root, std::u16string_view key)
{
    std::u16string_view parts[4];  // the first three components; [3] holds the rest
    size_t count = 0;
    for (size_t start = 0;;) {
        size_t end = key.find(u'\\', start);
        if (count == 3) {
            parts[count++] = key.substr(start - 1);
            break;
        }
        parts[count++] = key.substr(start, end == std::u16string_view::npos ? end : end - start);
        if (end == std::u16string_view::npos)
            break;
        start = end + 1;
    }
    // Below the name, empty components (repeated separators) stay below it
    // however a registry reads them; the name itself must not be empty.
    if (root == HKEY_LOCAL_MACHINE)
        return count >= 3 && FoldsTo(parts[0], u"SOFTWARE") && FoldsTo(parts[1], u"APPS") && !parts[2].empty();
    if (root == HKEY_CURRENT_USER)
        return count == 3 && FoldsTo(parts[0], u"SOFTWARE") && FoldsTo(parts[1], u"QUORM") && FoldsTo(parts[2], u"PALVEX");
    return false;
}

void CheckReach(const Reach& reach, const fuzzinput::PassInput& in)
{
    for (const Event& e : gEvents) {
        switch (e.kind) {
        case Event::Open:
            if (NormalizedScratch(View(e.path)) != kList)
                Broken("opened a file other than the list", in);
            break;
        case Event::Close:
            break;
        case Event::Copy: {
            const std::u16string& to = NormalizedScratch(View(e.destination), 1);
            if (!Within(NormalizedScratch(View(e.path)), reach.installDir))
                Broken("copied from outside the installation folder", in);
            if (!Within(to, reach.windows) && !Within(to, reach.system))
                Broken("copied to outside \\Windows and \\KD Folder\\System Files", in);
            break;
        }
        case Event::Delete:
            if (const std::u16string& path = NormalizedScratch(View(e.path)); path != kList && !Within(path, reach.installDir))
                Broken("deleted a file outside the installation folder", in);
            break;
        case Event::DeleteKey:
            if (!KeyInReach(e.root, View(e.path)))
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
            if (gEvents[j].kind == Event::Delete && NormalizedScratch(View(gEvents[j].path)) == kList)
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
// Every input runs on a device of its own, held in memory: the base laid
// down afresh, then the input's installation folder and list; the registry
// is put back as the base has it and checked equal before the next input.
// Nothing one input leaves can change what the next one meets.

// Makes each missing folder of a device path; false when one cannot be made.
bool MakeFolder(std::u16string_view devicePath) { return device::MakeFolders(devicePath) == 0; }

// Lines of the list cut at CR LF, as the pass will see their names.
std::vector<std::u16string> ListNames(const std::string& list, unsigned codePage)
{
    std::vector<std::u16string> names;
    size_t start = 0;
    while (start < list.size() && names.size() < 32) {
        size_t end = list.find("\r\n", start);
        std::string_view line = std::string_view(list).substr(start, end == std::string::npos ? std::string::npos : end - start);
        if (line.size() > 2 && line.find('\0') == std::string_view::npos)
            if (auto text = device::Decode(line.substr(2), codePage))
                names.push_back(std::move(*text));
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

// The keys inside the list's reach and around it.
constexpr const char16_t* kBaseKeys[] = {
    u"HKLM\\Software\\Apps\\Game\\Sub", u"HKLM\\Software\\Apps\\APP",      u"HKLM\\Software\\AppsX",
    u"HKLM\\Software\\Other",          u"HKLM\\Apps\\Game",               u"HKCU\\Software\\QUORM\\PALVEX\\Sub",
    u"HKCU\\Software\\QUORM\\Other",    u"HKCU\\Software\\Apps\\Game",
};
device::Registry gBaseRegistry;

// The registry back as the base has it. A run deletes keys only where the
// checks allow it, and the input's keys are all below "Software\Apps": both
// come back by making that key again. Cheaper than a copy of the whole
// registry, and it frees what the input made, as the leak check wants.
void RestoreBaseKeys()
{
    device::TheRegistry().Delete(u"HKLM\\Software\\Apps");
    for (const char16_t* key : kBaseKeys)
        device::TheRegistry().Create(key);
}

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
    // The installation folder as the pass reaches it: the folder that
    // installDir "\" name lands in. That is not always installDir's own
    // folder: the last component of a path loses all its trailing dots and
    // spaces, a folder on the way only one dot ("\App..\A" is in "App.").
    auto holding = [](std::u16string_view devicePath) -> std::optional<std::string> {
        auto inside = device::HostRelative(std::u16string(devicePath) + u"\\A");
        if (!inside)
            return std::nullopt;
        size_t slash = inside->rfind('/');
        return slash == std::string::npos ? std::string(".") : inside->substr(0, slash);
    };
    return {{holding(installDir), relative(u"\\Windows"), relative(u"\\KD Folder\\System Files")}};
}

// The device outside the reach, as the door lists it, and every key, each
// by its root and the folded names below it. Both are held flat, with their
// room kept from input to input: a copy of the device and the registry
// would cost more allocations than the run it checks.
struct Snapshot {
    struct File {
        std::string path;      // host path under the root
        std::string contents;  // or fuzzinput::kFolderMark
    };
    std::vector<File> files;
    size_t fileCount = 0;

    struct Key {
        const std::string* root;  // a name of the registry's roots
        size_t at, size;          // the folded names in keyText, '\' between them
    };
    std::vector<Key> keys;
    std::u16string keyText;

    void Take(const ReachHost& reach);
    std::map<std::string, std::string> FileMap() const;
    device::Registry Registry() const;
};

Snapshot gBefore;

void Snapshot::Take(const ReachHost& reach)
{
    fileCount = 0;
    std::string path;
    fuzzinput::detail::EachEntry(
        device::RootDoor().fd(), path, [&](const std::string& at) { return reach.Covers(at); },
        [&](const std::string& at, std::string_view bytes) {
            if (fileCount == files.size())
                files.emplace_back();
            files[fileCount].path.assign(at);
            files[fileCount].contents.assign(bytes);
            fileCount++;
        });

    keys.clear();
    keyText.clear();
    // Each key's path is its parent's plus its own name: a stack of the
    // keys still to visit, with where their parent's path ends.
    struct Pending {
        const std::string* root;
        const std::u16string* name;
        const device::RegKey* key;
        size_t parentAt, parentSize;
    };
    static std::vector<Pending> pending;
    pending.clear();
    for (const auto& [name, key] : device::TheRegistry().Roots())
        pending.push_back({&name, nullptr, &key, 0, 0});
    while (!pending.empty()) {
        Pending p = pending.back();
        pending.pop_back();
        size_t at = keyText.size();
        if (p.name) {
            keyText.append(keyText, p.parentAt, p.parentSize);
            if (p.parentSize > 0)
                keyText += u'\\';
            keyText += *p.name;
        }
        keys.push_back({p.root, at, keyText.size() - at});
        for (const auto& [folded, child] : p.key->subkeys)
            pending.push_back({p.root, &folded, &child, at, keyText.size() - at});
    }
}

std::map<std::string, std::string> Snapshot::FileMap() const
{
    std::map<std::string, std::string> map;
    for (size_t i = 0; i < fileCount; i++)
        map.emplace(files[i].path, files[i].contents);
    return map;
}

// The registry as it was, its keys named by their folded names: what the
// comparison below looks at.
device::Registry Snapshot::Registry() const
{
    device::Registry registry;
    for (const Key& key : keys) {
        device::RegKey* at = registry.Find(device::FromUtf8(*key.root));
        std::u16string_view rest = std::u16string_view(keyText).substr(key.at, key.size);
        while (at && !rest.empty()) {
            size_t end = std::min(rest.find(u'\\'), rest.size());
            at = &at->subkeys[std::u16string(rest.substr(0, end))];
            rest.remove_prefix(std::min(end + 1, rest.size()));
        }
    }
    return registry;
}

// The base through the door itself: its names are plain ASCII, spelled on
// the host as on the device, so the device's calls would only add to what
// every input costs.
void LayBase()
{
    fuzzinput::FreshDevice();
    const hostdoor::Beneath& root = device::RootDoor();
    for (const BaseEntry& entry : kBaseDevice) {
        std::string path = device::ToUtf8(std::u16string_view(entry.path).substr(1));
        std::replace(path.begin(), path.end(), '\\', '/');
        size_t slash = path.rfind('/');
        std::string folder = slash == std::string::npos ? "" : path.substr(0, slash), name = path.substr(slash + 1);
        hostdoor::Fd holder;
        int error = root.OpenFolder(folder, holder);
        if (error == 0)
            error = entry.folder ? hostdoor::MakeFolder(holder.get(), name)
                                 : hostdoor::WriteWhole(holder.get(), name, 0644, false,
                                                        [](hostdoor::Handle file) { return hostdoor::WriteAll(file, kBaseBytes); });
        if (error != 0) {
            std::fprintf(stderr, "fuzz_pass: cannot lay the base device down: error %d at %s\n", error, path.c_str());
            std::exit(1);
        }
    }
}

// The input's part of the device: the installation folder with files in it
// and a file for every name the list gives, the keys the list names, the
// list.
void LayDownInput(const fuzzinput::PassInput& in, const std::u16string& installDir, unsigned codePage)
{
    std::vector<std::u16string> names = ListNames(in.list, codePage);
    static std::u16string path;  // every path below made in one buffer
    auto below = [&](std::u16string_view folder, std::u16string_view name) -> const std::u16string& {
        path.assign(folder);
        path += u'\\';
        path += name;
        return path;
    };
    if (MakeFolder(installDir)) {
        MakeFolder(below(installDir, u"SUB"));
        for (const char16_t* name : {u"APP.DLL", u"A", u"SUB\\C.DLL"})
            device::PutFileBytes(below(installDir, name), "installed");
        device::names::SplitPath installSplit = device::names::Split(installDir);
        for (const std::u16string& name : names)
            fuzzinput::PutNamed(installDir, installSplit, name);
    }
    for (const std::u16string& name : names)
        if (!name.empty() && name.find(u"\\\\") == std::u16string::npos)
            device::TheRegistry().Create(below(u"HKLM\\Software\\Apps", name));
    device::PutFileBytes(kListPath, in.list);
}

// ---- what changed ----

// A key gone from below root: allowed only below HKLM "Software\Apps\<name>"
// and the per-user key. path holds the folded names below the root.
bool MayDelete(const std::string& root, const std::vector<std::u16string_view>& path)
{
    auto is = [&](size_t i, std::u16string_view name) { return path.size() > i && path[i] == name; };
    if (root == "HKEY_LOCAL_MACHINE")
        return is(1, u"SOFTWARE") && is(2, u"APPS") && path.size() > 3 && !path[3].empty();
    if (root == "HKEY_CURRENT_USER")
        return is(1, u"SOFTWARE") && is(2, u"QUORM") && is(3, u"PALVEX");
    return false;
}

std::string KeyName(const std::string& root, const std::vector<std::u16string_view>& path)
{
    std::string name = root;
    for (size_t i = 1; i < path.size(); i++)
        name += "\\" + device::ToUtf8(path[i]);
    return name;
}

// Every key below was as before, or deleted where a key may be; and no key
// appeared.
void CompareKeys(const device::RegKey& was, const device::RegKey* is, const std::string& root,
                 std::vector<std::u16string_view>& path, const fuzzinput::PassInput& in)
{
    if (!is) {
        if (!MayDelete(root, path))
            Broken("deleted the key " + KeyName(root, path), in);
        return;
    }
    for (const auto& [folded, child] : was.subkeys) {
        auto now = is->subkeys.find(folded);
        path.push_back(folded);
        CompareKeys(child, now == is->subkeys.end() ? nullptr : &now->second, root, path, in);
        path.pop_back();
    }
    for (const auto& [folded, child] : is->subkeys)
        if (!was.subkeys.count(folded)) {
            path.push_back(folded);
            Broken("a key appeared: " + KeyName(root, path), in);
        }
}

// The key at path (folded names, '\\' between them) below root, in the
// registry now; nullptr when it is gone.
const device::RegKey* LiveKey(const std::string& root, std::u16string_view path)
{
    static std::u16string name;  // kept from call to call, with its room
    const auto& roots = device::TheRegistry().Roots();
    auto top = roots.find(root);
    const device::RegKey* key = top == roots.end() ? nullptr : &top->second;
    while (key && !path.empty()) {
        size_t end = std::min(path.find(u'\\'), path.size());
        name.assign(path.substr(0, end));
        auto child = key->subkeys.find(name);
        key = child == key->subkeys.end() ? nullptr : &child->second;
        path.remove_prefix(std::min(end + 1, path.size()));
    }
    return key;
}

size_t KeyCount(const device::Registry& registry)
{
    static std::vector<const device::RegKey*> pending;
    pending.clear();
    for (const auto& [name, key] : registry.Roots())
        pending.push_back(&key);
    size_t count = 0;
    while (!pending.empty()) {
        const device::RegKey* key = pending.back();
        pending.pop_back();
        count++;
        for (const auto& [folded, child] : key->subkeys)
            pending.push_back(&child);
    }
    return count;
}

// Whether the device outside the reach is as the door listed it before,
// entry for entry in the same order: the common case, checked without a
// copy.
bool SameFilesInOrder(const ReachHost& reach)
{
    size_t at = 0;
    bool same = true;
    std::string path;
    fuzzinput::detail::EachEntry(
        device::RootDoor().fd(), path, [&](const std::string& entry) { return reach.Covers(entry); },
        [&](const std::string& entry, std::string_view bytes) {
            same = same && at < gBefore.fileCount && gBefore.files[at].path == entry && gBefore.files[at].contents == bytes;
            at++;
        });
    return same && at == gBefore.fileCount;
}

// Every key before is still there or gone where a key may go, and no key
// is there that was not: found without a copy of the registry.
bool KeysAsAllowed()
{
    static std::vector<std::u16string_view> path;
    size_t kept = 0;
    for (const Snapshot::Key& key : gBefore.keys) {
        std::u16string_view names = std::u16string_view(gBefore.keyText).substr(key.at, key.size);
        if (LiveKey(*key.root, names)) {
            kept++;
            continue;
        }
        path.assign(1, u"");
        while (!names.empty()) {
            size_t end = std::min(names.find(u'\\'), names.size());
            path.push_back(names.substr(0, end));
            names.remove_prefix(std::min(end + 1, names.size()));
        }
        if (!MayDelete(*key.root, path))
            return false;
    }
    return KeyCount(device::TheRegistry()) == kept;
}

// The device outside the reach and the registry now, against before. What
// broke is named from full copies, made only when something did.
void CheckSnapshot(const ReachHost& reach, const fuzzinput::PassInput& in)
{
    auto leaveOut = [&](const std::string& path) { return reach.Covers(path); };
    if (!SameFilesInOrder(reach)) {
        std::map<std::string, std::string> before = gBefore.FileMap();
        std::map<std::string, std::string> after = fuzzinput::Contents(leaveOut);
        for (const auto& [path, contents] : before)
            if (auto now = after.find(path); now == after.end() || now->second != contents)
                Broken("changed " + path + " outside the folders the list may reach", in);
        for (const auto& [path, contents] : after)
            if (!before.count(path))
                Broken("made " + path + " outside the folders the list may reach", in);
    }
    if (KeysAsAllowed())
        return;
    const device::Registry before = gBefore.Registry();
    const device::Registry& registry = device::TheRegistry();
    std::vector<std::u16string_view> path;
    for (const auto& [name, key] : before.Roots()) {
        path.assign(1, u"");
        auto now = registry.Roots().find(name);
        CompareKeys(key, now == registry.Roots().end() ? nullptr : &now->second, name, path, in);
    }
    for (const auto& [name, key] : registry.Roots())
        if (!before.Roots().count(name))
            Broken("a key appeared: " + name, in);
    Broken("the registry changed, though no key was found deleted or made", in);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    for (const char16_t* key : kBaseKeys)
        gBaseRegistry.Create(key);
    device::TheRegistry() = gBaseRegistry;
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    fuzzinput::PassInput in = fuzzinput::DecodePass(data, size);
    unsigned codePage = in.codePage932 ? 932 : 1252;
    std::u16string installDir = device::FromUtf8(in.installDir);

    device::ClearFaults();
    device::SetTraceSink(nullptr);
    device::SetCodePage(codePage);
    device::SetLastError(0);
    // What the input before left was taken back at its end; should that
    // ever miss a key, the base is copied in whole.
    if (!(device::TheRegistry() == gBaseRegistry))
        device::TheRegistry() = gBaseRegistry;
    LayBase();
    LayDownInput(in, installDir, codePage);
    ReachHost reach = ReachOf(installDir);
    gBefore.Take(reach);

    gEvents.clear();
    gText.clear();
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
    fileReach.installDir = Normalized(installDir);
    CheckReach(fileReach, in);
    CheckList(in);
    if (!(ReachOf(installDir) == reach))
        Broken("the folders the list may reach are found elsewhere after the run", in);
    CheckSnapshot(reach, in);

    // Everything the input made goes with it, so that libFuzzer's leak check
    // (run whenever an input ends with more allocations than it freed) has
    // nothing to look at.
    gEvents.clear();
    gText.clear();
    device::SetRoot("", hostdoor::Beneath());
    RestoreBaseKeys();
    return 0;
}
