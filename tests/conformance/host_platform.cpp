// host_platform.cpp - the tables' platform on the host: the stand-in
// device in a throwaway root folder, its registry in memory.
#include "conformance.h"
#include "tests/support/scratch.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <sstream>
#include <system_error>

namespace fs = std::filesystem;

namespace conformance {
namespace {

// Maps device paths and registry keys onto a scratch folder and an in-memory registry, so the
// tables can run without Windows. Start must come first: it fills gRoot, under which the file
// helpers resolve their paths, and hands the same folder to the device. Finish resets the device
// and deletes the folder.
fs::path gRoot;

fs::path OnHost(const Text& devicePath)
{
    // "\Conformance\APP.DLL" becomes "/Conformance/APP.DLL", then "Conformance/APP.DLL" under
    // gRoot. The leading slash has to go, since joining an absolute path would replace gRoot. The
    // path must name something below the root: for a bare "\" substr throws.
    std::string relative = device::ToUtf8(devicePath);
    for (char& c : relative)
        if (c == '\\')
            c = '/';
    return gRoot / relative.substr(relative.find_first_not_of('/'));
}

std::u16string KeyPath(HKEY root, const Text& path)
{
    // Any root other than HKEY_CURRENT_USER is taken as HKEY_LOCAL_MACHINE.
    std::u16string name = root == HKEY_CURRENT_USER ? u"HKEY_CURRENT_USER" : u"HKEY_LOCAL_MACHINE";
    return name + u"\\" + path;
}

void MakeWritable(const fs::path& tree)
{
    std::error_code ignored;
    // The top folder is opened up before it is listed, and each subfolder before the iterator
    // steps into it. Errors are dropped, so a missing tree is no problem.
    fs::permissions(tree, fs::perms::owner_all, fs::perm_options::add, ignored);
    if (fs::is_directory(tree, ignored))
        for (const auto& entry : fs::recursive_directory_iterator(tree, ignored))
            fs::permissions(entry.path(), fs::perms::owner_all, fs::perm_options::add, ignored);
}

}  // namespace

bool Start()
{
    try {
        gRoot = testsupport::MakeScratchFolder("conformance");
    } catch (const std::system_error& e) {
        std::cerr << "conformance: " << e.what() << "\n";
        return false;
    }
    device::Reset();
    device::SetRoot(gRoot);
    return true;
}

void Finish()
{
    device::Reset();
    MakeWritable(gRoot);
    std::error_code ignored;
    fs::remove_all(gRoot, ignored);
}

const char* PlatformName() { return "the stand-in device"; }
bool OnHost() { return true; }
void Poison() { device::SetLastError(kPoison); }

void RemoveTree(const Text& devicePath)
{
    fs::path tree = OnHost(devicePath);
    MakeWritable(tree);
    std::error_code ignored;
    fs::remove_all(tree, ignored);
}

void MakeFolder(const Text& devicePath) { fs::create_directories(OnHost(devicePath)); }

void MakeFile(const Text& devicePath, const std::string& bytes, bool readOnly)
{
    fs::path file = OnHost(devicePath);
    // The temporary stream closes at the end of this statement, so the bytes are written before
    // write permission goes. The parent folder must already exist.
    std::ofstream(file, std::ios::binary) << bytes;
    if (readOnly)
        fs::permissions(file, fs::perms::owner_write | fs::perms::group_write | fs::perms::others_write,
                        fs::perm_options::remove);
}

std::optional<std::string> Exactly(const Text& devicePath)
{
    fs::path path = OnHost(devicePath);
    std::error_code error;
    if (fs::is_directory(path, error))
        return "<folder>";
    if (!fs::is_regular_file(path, error))
        return std::nullopt;
    std::ifstream in(path, std::ios::binary);
    std::ostringstream bytes;
    bytes << in.rdbuf();
    // An empty file gives an empty string, which is distinct from nullopt.
    return bytes.str();
}

void MakeKey(HKEY root, const Text& path) { device::TheRegistry().Create(KeyPath(root, path)); }
bool KeyExists(HKEY root, const Text& path) { return device::TheRegistry().Find(KeyPath(root, path)) != nullptr; }
void RemoveKeyTree(HKEY root, const Text& path) { device::TheRegistry().Delete(KeyPath(root, path)); }

std::string Utf8(const Text& text) { return device::ToUtf8(text); }

}  // namespace conformance
