// win32_device.cpp - a scenario's device on a real Win32 file system and
// registry.
//
//   Wide, Utf8            text conversion at the edge
//   OnDrive, SplitKey     device paths and key paths to Win32 names
//   DeviceFootprint       LayDown, then CleanUp
//   Win32DeviceView       what scenario::Check reads after a run
#include "win32_device.h"

#include <stdexcept>

namespace winrun {
namespace {

// No trailing backslash, because device paths bring their own: "\Windows" becomes "C:\Windows".
const char kDrive[] = "C:";

std::string ErrorText(DWORD error) { return "error " + std::to_string(error); }

// A device path names the same place on the current drive; the runner's
// own calls spell the drive out so that they never depend on it.
std::wstring OnDrive(const std::string& devicePath) { return Wide(std::string(kDrive).append(devicePath)); }

// "\Windows\a.txt" gives "\Windows". "\a.txt" has its last backslash at 0 and gives "\", the form
// that Watch takes for the root.
std::string ParentOf(const std::string& devicePath)
{
    size_t last = devicePath.find_last_of('\\');
    if (last == std::string::npos || last == 0)
        return "\\";
    return devicePath.substr(0, last);
}

// For comparing names only, since Windows file names ignore case; stored paths keep the spelling
// they came with.
std::wstring Lower(std::wstring text)
{
    if (!text.empty())
        CharLowerBuffW(text.data(), static_cast<DWORD>(text.size()));
    return text;
}

bool IsFolder(const std::wstring& path)
{
    DWORD attributes = GetFileAttributesW(path.c_str());
    // INVALID_FILE_ATTRIBUTES has every bit set, the directory bit too, so a missing path must be
    // ruled out before that bit is tested.
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY);
}

// Not the opposite of IsFolder: a path that does not exist is neither.
bool IsFile(const std::wstring& path)
{
    DWORD attributes = GetFileAttributesW(path.c_str());
    return attributes != INVALID_FILE_ATTRIBUTES && !(attributes & FILE_ATTRIBUTE_DIRECTORY);
}

// Calls visit(name, isFolder) for each entry of folder but "." and "..".
template <typename Visit>
void ForEachEntry(const std::wstring& folder, Visit visit)
{
    WIN32_FIND_DATAW found;
    HANDLE search = FindFirstFileW((folder + L"\\*").c_str(), &found);
    // A folder that is missing or cannot be searched counts as having no entries.
    if (search == INVALID_HANDLE_VALUE)
        return;
    do {
        std::wstring name = found.cFileName;
        if (name != L"." && name != L"..")
            visit(name, (found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0);
    } while (FindNextFileW(search, &found));
    FindClose(search);
}

bool DeleteAnyFile(const std::wstring& path)
{
    // DeleteFileW refuses a read-only file, and a scenario can make its files read-only.
    SetFileAttributesW(path.c_str(), FILE_ATTRIBUTE_NORMAL);
    return DeleteFileW(path.c_str()) != 0;
}

// Works depth first, because RemoveDirectoryW takes only an empty folder.
bool RemoveTree(const std::wstring& folder)
{
    bool ok = true;
    ForEachEntry(folder, [&](const std::wstring& name, bool isFolder) {
        std::wstring path = folder + L"\\" + name;
        // The removal stands left of && so that it runs even after an earlier entry failed; ok
        // then carries that failure to the end.
        ok = (isFolder ? RemoveTree(path) : DeleteAnyFile(path)) && ok;
    });
    SetFileAttributesW(folder.c_str(), FILE_ATTRIBUTE_NORMAL);
    return RemoveDirectoryW(folder.c_str()) != 0 && ok;
}


// Replaces the whole content. Callers reset the attributes of an existing file first, because the
// open fails on a read-only, hidden or system one.
bool WriteBytes(const std::wstring& path, const std::string& bytes)
{
    HANDLE file = CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE)
        return false;
    DWORD written = 0;
    // Creating the file is all that empty content needs; written stays 0 and still matches the
    // size below.
    BOOL ok = bytes.empty() || ::WriteFile(file, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr);
    CloseHandle(file);
    return ok && written == bytes.size();
}

struct KeyName {
    HKEY root;
    std::wstring path;
};

// "HKLM\Software\Apps" into its root and the path below it.
KeyName SplitKey(const std::string& keyPath)
{
    static const struct {
        const char* longName;
        const char* shortName;
        HKEY root;
    } kRoots[] = {{"HKEY_LOCAL_MACHINE", "HKLM", HKEY_LOCAL_MACHINE}, {"HKEY_CURRENT_USER", "HKCU", HKEY_CURRENT_USER}};
    // Without a backslash the whole text is the root name and the path stays empty, so "HKCU"
    // means the root itself.
    size_t slash = keyPath.find('\\');
    std::string rootName = keyPath.substr(0, slash);
    for (const auto& r : kRoots)
        if (lstrcmpiA(rootName.c_str(), r.longName) == 0 || lstrcmpiA(rootName.c_str(), r.shortName) == 0)
            return {r.root, slash == std::string::npos ? L"" : Wide(keyPath.substr(slash + 1))};
    throw std::runtime_error("unknown root in key " + keyPath);
}

bool KeyExists(HKEY root, const std::wstring& path)
{
    HKEY key;
    if (RegOpenKeyExW(root, path.c_str(), 0, KEY_READ, &key) != ERROR_SUCCESS)
        return false;
    RegCloseKey(key);
    return true;
}

}  // namespace

// The first call only counts the UTF-16 units and the second fills the buffer. The length is
// passed in, so no terminating null is counted. Empty text returns early because the API treats a
// length of 0 as an error.
std::wstring Wide(const std::string& utf8)
{
    if (utf8.empty())
        return {};
    int n = MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), nullptr, 0);
    std::wstring wide(static_cast<size_t>(n), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), wide.data(), n);
    return wide;
}

// Counts and then fills, as Wide does; one UTF-16 unit can take up to three bytes, as the euro
// sign does.
std::string Utf8(const std::wstring& wide)
{
    if (wide.empty())
        return {};
    int n = WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(wide.size()), nullptr, 0, nullptr, nullptr);
    std::string utf8(static_cast<size_t>(n), '\0');
    WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(wide.size()), utf8.data(), n, nullptr, nullptr);
    return utf8;
}

std::optional<std::string> ReadBytes(const std::wstring& path)
{
    HANDLE file = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                              nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE)
        return std::nullopt;
    std::string bytes;
    char buffer[4096];
    DWORD count = 0;
    // The end of the file shows as a successful read of 0 bytes: 10000 bytes arrive as 4096, 4096,
    // 1808 and then 0. An empty file gives an empty string, not nullopt.
    while (ReadFile(file, buffer, sizeof buffer, &count, nullptr) && count > 0)
        bytes.append(buffer, count);
    CloseHandle(file);
    return bytes;
}

// Notes which files a folder holds before the scenario touches it, so that CleanUp can tell
// newcomers. A folder that does not exist yet is left out: if MakeFolder makes it, it is removed
// whole.
void DeviceFootprint::Watch(const std::string& devicePath)
{
    // The root becomes plain "C:", so that adding "\" and a name gives "C:\name". The check below
    // adds a backslash because "C:" alone means the current folder of that drive.
    std::wstring folder = OnDrive(devicePath == "\\" ? "" : devicePath);
    if (!IsFolder(folder + L"\\"))
        return;
    // One folder can be named by several parts of a scenario; the first record stands.
    for (const Watched& w : watched_)
        if (Lower(w.folder) == Lower(folder))
            return;
    Watched w{folder, {}};
    ForEachEntry(folder, [&](const std::wstring& name, bool isFolder) {
        if (!isFolder)
            w.names.insert(Lower(name));
    });
    watched_.push_back(std::move(w));
}

// Makes each missing level from the top down and records only those. If "\Apps" exists,
// "\Apps\Demo" records just the last level, and CleanUp leaves "\Apps" alone.
void DeviceFootprint::MakeFolder(const std::string& devicePath)
{
    std::string partial;
    size_t start = 0;
    while (start < devicePath.size()) {
        size_t end = devicePath.find('\\', start);
        if (end == std::string::npos)
            end = devicePath.size();
        // Skips the empty part before the leading backslash, or between doubled ones.
        if (end > start) {
            partial.append("\\").append(devicePath, start, end - start);
            std::wstring folder = OnDrive(partial);
            if (!IsFolder(folder)) {
                if (!CreateDirectoryW(folder.c_str(), nullptr))
                    throw std::runtime_error("cannot make the folder " + partial + ": " + ErrorText(GetLastError()));
                madeFolders_.push_back(folder);
            }
        }
        start = end + 1;
    }
}

void DeviceFootprint::WriteFile(const std::string& devicePath, const std::string& bytes)
{
    std::wstring path = OnDrive(devicePath);
    if (IsFile(path)) {
        bool known = false;
        // Only the first save of a path is kept; a later one would hold bytes this scenario wrote
        // itself.
        for (const Saved& saved : saved_)
            known = known || Lower(saved.path) == Lower(path);
        if (!known)
            saved_.push_back({path, ReadBytes(path).value_or(""), GetFileAttributesW(path.c_str())});
        SetFileAttributesW(path.c_str(), FILE_ATTRIBUTE_NORMAL);
    }
    if (!WriteBytes(path, bytes))
        throw std::runtime_error("cannot write " + devicePath + ": " + ErrorText(GetLastError()));
}

// Opens the key, or creates it with any missing parents. The caller must close the returned
// handle.
HKEY DeviceFootprint::MakeKey(const std::string& keyPath)
{
    KeyName name = SplitKey(keyPath);
    // Remember the topmost key this scenario brings into being: deleting it
    // takes everything below with it.
    std::wstring partial;
    // For "HKLM\Software\Apps\Demo" with only Software present, this tests "Software", then
    // "Software\Apps", records the second and stops.
    for (size_t start = 0; start <= name.path.size();) {
        size_t end = name.path.find(L'\\', start);
        if (end == std::wstring::npos)
            end = name.path.size();
        partial = name.path.substr(0, end);
        // An empty path is never recorded, so CleanUp is never told to delete a root.
        if (!partial.empty() && !KeyExists(name.root, partial)) {
            // Recorded before the key is created; if creation then fails, CleanUp finds no such
            // key and reports nothing.
            madeKeys_.push_back({name.root, partial, keyPath});
            break;
        }
        start = end + 1;
    }
    HKEY key;
    LONG error = RegCreateKeyExW(name.root, name.path.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr);
    if (error != ERROR_SUCCESS)
        throw std::runtime_error("cannot make the key " + keyPath + ": " + ErrorText(static_cast<DWORD>(error)));
    return key;
}

// Folders come before the files in them, and each step records what it changes as it goes. After a
// throw halfway, CleanUp can therefore still undo the steps already taken.
void DeviceFootprint::LayDown(const scenario::Scenario& s)
{
    // Every folder that may gain files must be seen before anything is laid down.
    Watch(ParentOf(scenario::kListPath));
    for (const std::string& dir : scenario::kStandardDirs)
        Watch(dir);
    Watch(s.installDir);
    for (const std::string& dir : s.dirs)
        Watch(dir);
    for (const scenario::FileSpec& file : s.files)
        Watch(ParentOf(file.path));
    // The hook may create these files itself, in folders that nothing else in the scenario names.
    for (const scenario::FileExpect& file : s.files_expected)
        Watch(ParentOf(file.path));

    std::vector<scenario::ValueSpec> values = s.values;
    if (s.standardBase) {
        for (const std::string& dir : scenario::kStandardDirs)
            MakeFolder(dir);
        MakeFolder(s.installDir);
        for (const std::string& key : scenario::kStandardKeys)
            RegCloseKey(MakeKey(key));
        // Goes in front so that a scenario's own value with the same key and name is set later and
        // wins.
        values.insert(values.begin(), scenario::kStandardValue);
    }
    for (const std::string& dir : s.dirs)
        MakeFolder(dir);
    for (const scenario::FileSpec& file : s.files)
        WriteFile(file.path, file.contents);
    for (const std::string& key : s.keys)
        RegCloseKey(MakeKey(key));
    for (const scenario::ValueSpec& v : values) {
        HKEY key = MakeKey(v.key);
        std::wstring text = Wide(v.text);
        // The size is in bytes and includes the terminating null: "Demo" is (4 + 1) * 2 = 10.
        LONG error = RegSetValueExW(key, Wide(v.name).c_str(), 0, REG_SZ, reinterpret_cast<const BYTE*>(text.c_str()),
                                    static_cast<DWORD>((text.size() + 1) * sizeof(wchar_t)));
        // Closed before the error check, so that the throw does not leak the handle.
        RegCloseKey(key);
        if (error != ERROR_SUCCESS)
            throw std::runtime_error("cannot set the value " + v.name + " of " + v.key + ": " +
                                     ErrorText(static_cast<DWORD>(error)));
    }
    if (s.list)
        WriteFile(scenario::kListPath, *s.list);
    // After the list, so that the list itself can be made read-only.
    for (const std::string& path : s.readOnly)
        if (!SetFileAttributesW(OnDrive(path).c_str(), FILE_ATTRIBUTE_READONLY))
            throw std::runtime_error("cannot make " + path + " read-only: " + ErrorText(GetLastError()));
}

// Collects failures instead of throwing, so that one stuck file does not keep the rest from being
// undone.
std::vector<std::string> DeviceFootprint::CleanUp()
{
    std::vector<std::string> problems;
    for (const Watched& w : watched_)
        ForEachEntry(w.folder, [&](const std::wstring& name, bool isFolder) {
            // Only a file missing from the snapshot is deleted, and only a failed deletion is
            // reported.
            if (!isFolder && !w.names.count(Lower(name)) && !DeleteAnyFile(w.folder + L"\\" + name))
                problems.push_back("clean-up: cannot delete " + Utf8(w.folder + L"\\" + name));
        });
    for (const Saved& saved : saved_) {
        SetFileAttributesW(saved.path.c_str(), FILE_ATTRIBUTE_NORMAL);
        // The bytes go first: a read-only attribute put back earlier would block the write.
        if (!WriteBytes(saved.path, saved.bytes) || !SetFileAttributesW(saved.path.c_str(), saved.attributes))
            problems.push_back("clean-up: cannot put back " + Utf8(saved.path));
    }
    // Newest first, so that a subfolder goes before its parent. A folder that the hook already
    // removed is passed over.
    for (auto folder = madeFolders_.rbegin(); folder != madeFolders_.rend(); ++folder)
        if (IsFolder(*folder) && !RemoveTree(*folder))
            problems.push_back("clean-up: cannot remove the folder " + Utf8(*folder));
    for (const MadeKey& key : madeKeys_) {
        RegDeleteTreeW(key.root, key.path.c_str());
        // Whether the key is still there decides, not the result of the deletion, so a key the
        // hook deleted itself is no problem.
        if (KeyExists(key.root, key.path))
            problems.push_back("clean-up: cannot delete the key made for " + key.name);
    }
    // With the records empty, a second CleanUp does nothing and the object can lay down another
    // scenario.
    watched_.clear();
    madeFolders_.clear();
    saved_.clear();
    madeKeys_.clear();
    return problems;
}

// The view keeps no copy: each call reads the drive or registry as it is then, so it must be used
// after the hook and before CleanUp.
scenario::DeviceView Win32DeviceView()
{
    scenario::DeviceView view;
    view.readFile = [](const std::string& path) -> std::optional<std::string> {
        std::wstring onDrive = OnDrive(path);
        return IsFile(onDrive) ? ReadBytes(onDrive) : std::nullopt;
    };
    view.keyExists = [](const std::string& path) {
        // An unknown root throws here rather than reading as an absent key, so a misspelt root
        // cannot pass for a missing key.
        KeyName name = SplitKey(path);
        return KeyExists(name.root, name.path);
    };
    return view;
}

}  // namespace winrun
