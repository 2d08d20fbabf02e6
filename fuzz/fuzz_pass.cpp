// fuzz_pass.cpp - the exit step and its pass on arbitrary list bytes and an
// installation folder of 1 to 300 characters, on a stand-in device in a
// temporary folder.
//
//   LayDownDevice   folders, files and keys inside and outside the reach
//                   of the list, and the list itself
//   Watch*          every file and key call the module makes, with its
//                   exact arguments (the calls are wrapped at link time)
//   CheckReach      each touched path or key lies in a folder the list may
//                   reach: the installation folder, "\Windows",
//                   "\KD Folder\System Files", HKLM "Software\Apps\<name>",
//                   HKCU "Software\QUORM\PALVEX"
//   CheckList       the list was closed before it was deleted, and is gone
//   CheckSnapshot   nothing outside those folders changed on disk or in
//                   the registry
//
// Any broken promise prints what was seen and aborts, which libFuzzer
// reports as a crash with the input that caused it.
#include "pass_input.h"
#include "scratch_root.h"

#include "coredll/host/device.h"
#include "setup/setup.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>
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

// Makes each missing folder of a device path; false when one cannot be made.
bool MakeFolder(std::u16string_view devicePath)
{
    std::u16string partial;
    for (const std::u16string& part : Components(devicePath)) {
        partial += u"\\" + part;
        auto entry = device::Inspect(partial);
        if (!entry || (entry->exists && !entry->isFolder) || (!entry->exists && device::MakeFolders(partial) != 0))
            return false;
    }
    return true;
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

// Folders and files inside the list's reach and around it, so that a
// step outside has something to hit; a file for every name the list gives.
void LayDownDevice(const fuzzinput::PassInput& in, const std::u16string& installDir, unsigned codePage)
{
    for (const char16_t* folder : {u"\\Windows", u"\\KD Folder\\System Files", u"\\Other", u"\\Program Files"})
        MakeFolder(folder);
    for (const char16_t* file : {u"\\KEEP.TXT", u"\\Other\\APP.DLL", u"\\KD Folder\\APP.DLL", u"\\Windows\\OLD.DLL",
                                 u"\\KD Folder\\System Files\\OLD.DLL", u"\\Program Files\\APP.DLL"})
        device::PutFileBytes(file, "outside");
    if (MakeFolder(installDir)) {
        MakeFolder(installDir + u"\\SUB");
        for (const char16_t* name : {u"APP.DLL", u"A", u"SUB\\C.DLL"})
            device::PutFileBytes(installDir + u"\\" + name, "installed");
        auto installHost = device::HostRelative(installDir);
        for (const std::u16string& name : ListNames(in.list, codePage)) {
            fuzzinput::PutNamed(installDir, installHost, name);
        }
    }
    device::Registry& registry = device::TheRegistry();
    for (const char16_t* key : {u"HKLM\\Software\\Apps\\Game\\Sub", u"HKLM\\Software\\Apps\\APP", u"HKLM\\Software\\AppsX",
                                u"HKLM\\Software\\Other", u"HKLM\\Apps\\Game", u"HKCU\\Software\\QUORM\\PALVEX\\Sub",
                                u"HKCU\\Software\\QUORM\\Other", u"HKCU\\Software\\Apps\\Game"})
        registry.Create(key);
    for (const std::u16string& name : ListNames(in.list, codePage))
        if (!name.empty() && name.find(u"\\\\") == std::u16string::npos)
            registry.Create(u"HKLM\\Software\\Apps\\" + name);
    device::PutFileBytes(kListPath, in.list);
}

// ---- what is on the device, to compare before and after ----

struct Snapshot {
    std::map<std::string, std::string> files;  // host path under the root: contents, or "/" for a folder
    std::set<std::u16string> keys;             // full key paths, case-folded
};

void CollectKeys(const device::RegKey& key, const std::u16string& path, std::set<std::u16string>& out)
{
    out.insert(path);
    for (const auto& [folded, child] : key.subkeys)
        CollectKeys(child, path + u"\\" + folded, out);
}

Snapshot Take()
{
    Snapshot s;
    for (const auto& entry : fs::recursive_directory_iterator(gRoot)) {
        std::string relative = entry.path().lexically_relative(gRoot).string();
        if (entry.is_directory()) {
            s.files[relative] = "/";
        } else {
            std::ifstream file(entry.path(), std::ios::binary);
            std::ostringstream bytes;
            bytes << file.rdbuf();
            s.files[relative] = bytes.str();
        }
    }
    for (const auto& [name, key] : device::TheRegistry().Roots())
        CollectKeys(key, device::FromUtf8(name), s.keys);
    return s;
}

bool HostWithin(const std::string& relative, const std::optional<std::string>& folder)
{
    return folder && (*folder == "." || relative == *folder || relative.starts_with(*folder + "/"));
}

void CheckSnapshot(const Snapshot& before, const Snapshot& after, const std::u16string& installDir,
                   const fuzzinput::PassInput& in)
{
    auto relative = [](std::u16string_view devicePath) -> std::optional<std::string> {
        auto host = device::HostRelative(devicePath);
        if (host && host->empty())
            return std::string(".");
        return host;
    };
    std::optional<std::string> reach[] = {relative(installDir), relative(u"\\Windows"),
                                          relative(u"\\KD Folder\\System Files")};
    auto inReach = [&](const std::string& path) {
        return std::any_of(std::begin(reach), std::end(reach), [&](const auto& f) { return HostWithin(path, f); });
    };
    std::set<std::string> paths;
    for (const auto& [path, contents] : before.files)
        paths.insert(path);
    for (const auto& [path, contents] : after.files)
        paths.insert(path);
    for (const std::string& path : paths) {
        auto was = before.files.find(path), is = after.files.find(path);
        bool same = was != before.files.end() && is != after.files.end() && was->second == is->second;
        if (!same && !inReach(path))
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
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    fuzzinput::PassInput in = fuzzinput::DecodePass(data, size);
    unsigned codePage = in.codePage932 ? 932 : 1252;
    std::u16string installDir = device::FromUtf8(in.installDir);

    device::Reset();
    fuzzinput::FreshDevice(gRoot);
    device::SetCodePage(codePage);
    LayDownDevice(in, installDir, codePage);
    Snapshot before = Take();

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
    Reach reach;
    reach.installDir = Components(installDir);
    CheckReach(reach, in);
    CheckList(in);
    CheckSnapshot(before, Take(), installDir, in);
    return 0;
}
