// win32_device.h - a scenario's device on a real Win32 file system and
// registry, as the Windows runner sees it.
//
// The device root is the root of the current drive: the runner makes C:
// the current drive, so "\Windows" is the system's Windows folder, as on
// the device.
//
//   Wide, Utf8       UTF-8 <-> UTF-16 for paths, keys and box texts
//   DeviceFootprint  lays one scenario down and takes it all away again
//   Win32DeviceView  reads files and keys for scenario::Check
#pragma once

#include "scenario.h"

#include <windows.h>

#include <set>
#include <optional>
#include <string>
#include <vector>

namespace winrun {

std::wstring Wide(const std::string& utf8);
std::string Utf8(const std::wstring& wide);
// A file's bytes, or nullopt when it cannot be opened (GetLastError tells why).
std::optional<std::string> ReadBytes(const std::wstring& path);

// Lays a scenario's device down and records what was there before, so that
// CleanUp leaves the drive and the registry as they were: folders and keys
// it made are removed whole, files that appeared in folders that were
// there already are deleted, and files it overwrote get their bytes back.
class DeviceFootprint {
public:
    // Throws std::runtime_error naming what could not be laid down.
    void LayDown(const scenario::Scenario& s);
    // One line for each thing that could not be put back.
    std::vector<std::string> CleanUp();

private:
    struct Watched {
        std::wstring folder;
        std::set<std::wstring> names;  // lower case
    };
    struct Saved {
        std::wstring path;
        std::string bytes;
        DWORD attributes;
    };
    struct MadeKey {
        HKEY root;
        std::wstring path;
        std::string name;  // as the scenario spells it
    };

    void Watch(const std::string& devicePath);
    void MakeFolder(const std::string& devicePath);
    void WriteFile(const std::string& devicePath, const std::string& bytes);
    HKEY MakeKey(const std::string& keyPath);

    std::vector<Watched> watched_;
    std::vector<std::wstring> madeFolders_;  // in the order made
    std::vector<Saved> saved_;
    std::vector<MadeKey> madeKeys_;  // the topmost key made on each path
};

scenario::DeviceView Win32DeviceView();

}  // namespace winrun
