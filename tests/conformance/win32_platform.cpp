// win32_platform.cpp - the tables' platform on real Win32: the root of
// drive C: stands for the device's "\", the registry is the system's.
// The runner's own set-up calls spell the drive out; the calls under test
// get device paths as they are, with C: the current drive.
#include "conformance.h"

#include <iostream>

namespace conformance {
namespace {

Text OnDrive(const Text& devicePath) { return L"C:" + devicePath; }

bool IsFolder(DWORD attributes)
{
    // INVALID_FILE_ATTRIBUTES has every bit set, the directory bit included, so it must be ruled
    // out first.
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY);
}

void RemoveOnDrive(const Text& path)
{
    DWORD attributes = GetFileAttributesW(path.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES)
        return;
    // Clears read-only, which would make the delete fail. The attributes read earlier still tell
    // file from folder.
    SetFileAttributesW(path.c_str(), FILE_ATTRIBUTE_NORMAL);
    if (!IsFolder(attributes)) {
        DeleteFileW(path.c_str());
        return;
    }
    WIN32_FIND_DATAW found;
    HANDLE search = FindFirstFileW((path + L"\\*").c_str(), &found);
    if (search != INVALID_HANDLE_VALUE) {
        do {
            Text name = found.cFileName;
            // Following "." or ".." would recurse into this same folder or climb to its parent.
            if (name != L"." && name != L"..")
                RemoveOnDrive(path + L"\\" + name);
        } while (FindNextFileW(search, &found));
        // The search handle keeps the folder open, so it is closed before the removal, which also
        // needs the folder to be empty.
        FindClose(search);
    }
    RemoveDirectoryW(path.c_str());
}

}  // namespace

bool Start()
{
    if (!SetCurrentDirectoryW(L"C:\\")) {
        std::cerr << "conformance: cannot make C:\\ the current folder\n";
        return false;
    }
    return true;
}

void Finish() {}
const char* PlatformName() { return "Win32"; }
bool OnHost() { return false; }
void Poison() { SetLastError(kPoison); }

void RemoveTree(const Text& devicePath) { RemoveOnDrive(OnDrive(devicePath)); }

// Makes only the last folder of the path, so parents must be made first. One that already exists
// is left as it is.
void MakeFolder(const Text& devicePath) { CreateDirectoryW(OnDrive(devicePath).c_str(), nullptr); }

void MakeFile(const Text& devicePath, const std::string& bytes, bool readOnly)
{
    Text path = OnDrive(devicePath);
    HANDLE file = CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        std::cerr << "conformance: cannot make " << Utf8(path) << ": error " << GetLastError() << "\n";
        return;
    }
    DWORD written = 0;
    WriteFile(file, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr);
    CloseHandle(file);
    // Set last, once the bytes are written and the handle is closed.
    if (readOnly)
        SetFileAttributesW(path.c_str(), FILE_ATTRIBUTE_READONLY);
}

std::optional<std::string> Exactly(const Text& devicePath)
{
    Text path = OnDrive(devicePath);
    WIN32_FIND_DATAW found;
    HANDLE search = FindFirstFileW(path.c_str(), &found);
    if (search == INVALID_HANDLE_VALUE)
        return std::nullopt;
    FindClose(search);
    // The search ignores case but returns the name as stored: asking for "app.dll" when "APP.DLL"
    // is there gives nullopt. Only the last part of the path is compared this way.
    if (Text(found.cFileName) != path.substr(path.find_last_of(L'\\') + 1))
        return std::nullopt;
    if (found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)
        return "<folder>";
    HANDLE file = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                              0, nullptr);
    if (file == INVALID_HANDLE_VALUE)
        return "<unreadable>";
    std::string bytes;
    char buffer[4096];
    DWORD count = 0;
    // A successful read of zero bytes marks the end: 5000 bytes arrive as 4096, 904, then 0.
    while (ReadFile(file, buffer, sizeof buffer, &count, nullptr) && count > 0)
        bytes.append(buffer, count);
    CloseHandle(file);
    return bytes;
}

void MakeKey(HKEY root, const Text& path)
{
    HKEY key;
    // An existing key is simply opened, and missing parent keys are created on the way.
    if (RegCreateKeyExW(root, path.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr) == ERROR_SUCCESS)
        RegCloseKey(key);
}

bool KeyExists(HKEY root, const Text& path)
{
    HKEY key;
    // Any failure to open, not just a missing key, counts as absent.
    if (RegOpenKeyExW(root, path.c_str(), 0, KEY_READ, &key) != ERROR_SUCCESS)
        return false;
    RegCloseKey(key);
    return true;
}

// The tree goes first because RegDeleteKeyW refuses a key that still has subkeys. If the key is
// already gone, the second call fails harmlessly.
void RemoveKeyTree(HKEY root, const Text& path) { RegDeleteTreeW(root, path.c_str()); RegDeleteKeyW(root, path.c_str()); }

std::string Utf8(const Text& text)
{
    // A length of zero makes WideCharToMultiByte fail, so empty text returns early.
    if (text.empty())
        return {};
    // The first call only measures and the second fills. With an explicit length no terminator is
    // counted, so one "é" gives a size of 2.
    int size = WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0, nullptr, nullptr);
    std::string out(static_cast<size_t>(size), '\0');
    WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out.data(), size, nullptr, nullptr);
    return out;
}

}  // namespace conformance
