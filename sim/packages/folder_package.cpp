// folder_package.cpp - a package folder read by handle.
//
//   read      the folder walked once: every entry a file or folder, names the
//             device can hold, no two the device would take for one
//   contents  the installation folder and the package's folders, its files
//             beneath the installation folder, the move list in \Windows
//   list      the move list read for the checker through its handle, line
//             by line, as often as a report asks
#include "sim/packages/folder_package.h"

#include "sim/engine/device_folder.h"
#include "sim/engine/errors.h"

#include <algorithm>
#include <fcntl.h>
#include <map>

namespace fs = std::filesystem;

namespace sim {
namespace {

struct PackageFile {
    std::string host;  // beneath the package folder, "SUB/A.DLL"
    mode_t mode = 0644;
};

// A package file whose name the device cannot hold would stop the copy
// halfway or arrive renamed; it is refused before anything changes.
void CheckPackageName(const fs::path& file, const std::string& name)
{
    if (device::ToUtf8(device::FromUtf8(name)) != name)
        throw InputError(Quoted(file) + ": the file name is not valid UTF-8, so no device file can have it");
    if (HoldsForbidden(name))
        throw InputError(Quoted(file) + ": the file name holds a character no device file name may hold");
}

class FolderPackage : public PackageSource {
public:
    FolderPackage(const fs::path& folder, const PackageContext& context);

    std::u16string InstallDir() const override { return installDir_; }
    const Contents& Files() const override { return contents_; }
    int Fill(size_t index, hostdoor::Handle file) const override;
    listcheck::ListSummary WalkList(const listcheck::CheckOptions& options,
                                    const listcheck::ListVisitor& visitor) const override;

private:
    void Read(bool needList);
    void Lay(const std::vector<PackageFile>& files, const std::vector<std::string>& folders);
    int OpenFile(const std::string& host, hostdoor::Fd& file, struct stat& st) const;

    fs::path folder_;
    hostdoor::Beneath door_;
    std::u16string installDir_;
    Contents contents_;
    std::vector<std::string> hosts_;  // beside contents_.files
    std::string list_;                // the move list beneath the folder, "" when there is none
    hostdoor::Fd listFd_;             // opened once: the list read again is the list placed
};

FolderPackage::FolderPackage(const fs::path& folder, const PackageContext& context)
    : folder_(folder), installDir_(context.installDir.value_or(device::FromUtf8(kDefaultInstallDir)))
{
    Read(context.needsList);
}

// The package's files, the move list apart.
void FolderPackage::Read(bool needList)
{
    std::error_code error;
    if (!fs::exists(folder_, error))
        throw InputError(Quoted(folder_) + ": the package folder does not exist");
    if (int openError = hostdoor::Beneath::Open(folder_, door_))
        throw InputError(Quoted(folder_) + (openError == ENOTDIR || openError == hostdoor::kNotPlain
                                                ? ": the package is not a folder"
                                                : ": cannot open the package folder: " + Reason(openError)));
    std::map<std::u16string, std::string> seen;  // folded device path: host spelling
    std::vector<PackageFile> files;
    std::vector<std::string> folders;
    int walkError = hostdoor::Walk(door_, [&](const hostdoor::WalkEntry& entry) {
        fs::path shown = folder_ / entry.path;
        bool isList = device::names::Same(device::FromUtf8(entry.path), u"InWcopy.ini");
        if (!hostdoor::IsPlain(entry.st))
            throw InputError(Quoted(shown) + ": " + (isList ? "the move list is " : "") + KindOf(entry.st) +
                             " in the package: a package holds files and folders only");
        CheckPackageName(shown, entry.name);
        std::string devicePath = entry.path;
        std::replace(devicePath.begin(), devicePath.end(), '/', '\\');
        auto [at, fresh] = seen.emplace(device::names::Fold(device::FromUtf8(devicePath)), entry.path);
        if (!fresh)
            throw InputError(Quoted(folder_ / at->second) + " and " + Quoted(shown) +
                             ": the names differ only in case, and the device takes them for one file");
        if (S_ISDIR(entry.st.st_mode))
            folders.push_back(entry.path);
        else if (isList)
            list_ = entry.path;
        else
            files.push_back({entry.path, static_cast<mode_t>(entry.st.st_mode & 0777)});
        return true;
    });
    if (walkError != 0)
        throw InputError(Quoted(folder_) + ": cannot read the package folder: " + Reason(walkError));
    if (list_.empty() && needList)
        throw InputError(Quoted(folder_ / kListName) + ": the package has no move list");
    struct stat st;
    if (int openError = list_.empty() ? 0 : OpenFile(list_, listFd_, st))
        throw InputError(Quoted(folder_ / list_) + ": cannot read the package file: " + Reason(openError));
    Lay(files, folders);
}

// The installation folder first, then the package's own folders beneath it;
// its files in the order the walk found them; the list last.
void FolderPackage::Lay(const std::vector<PackageFile>& files, const std::vector<std::string>& folders)
{
    std::string where = "--install-dir \"" + device::ToUtf8(installDir_) + "\"";
    contents_.folders.push_back({installDir_, where});
    auto devicePath = [&](const std::string& host) {
        std::u16string relative = device::FromUtf8(host);
        std::replace(relative.begin(), relative.end(), u'/', u'\\');
        return JoinDevicePath(installDir_, relative);
    };
    for (const std::string& folder : folders)
        contents_.folders.push_back({devicePath(folder), Quoted(folder_ / folder)});
    for (const PackageFile& file : files) {
        ContentFile content;
        content.origin = file.host;
        content.where = Quoted(folder_ / file.host);
        content.path = devicePath(file.host);
        content.mode = file.mode;
        contents_.files.push_back(std::move(content));
        hosts_.push_back(file.host);
    }
    if (!list_.empty()) {
        ContentFile list;
        list.origin = list_;
        list.where = Quoted(folder_ / list_) + " (the move list)";
        list.path = device::FromUtf8(kListDevicePath);
        contents_.files.push_back(std::move(list));
        hosts_.push_back(list_);
    }
}

int FolderPackage::OpenFile(const std::string& host, hostdoor::Fd& file, struct stat& st) const
{
    size_t cut = host.rfind('/');
    hostdoor::Fd folder;
    int error = door_.OpenFolder(cut == std::string::npos ? "" : host.substr(0, cut), folder);
    if (error == 0)
        error = hostdoor::OpenFile(folder.get(), cut == std::string::npos ? host : host.substr(cut + 1), O_RDONLY,
                                   file, &st);
    return error;
}

// A file that cannot be read again changed under the run: the host's
// failure now, not bad input.
int FolderPackage::Fill(size_t index, hostdoor::Handle file) const
{
    hostdoor::Fd from;
    struct stat st;
    int error = OpenFile(hosts_[index], from, st);
    return error != 0 ? error : hostdoor::CopyBytes(from.get(), file, st.st_size);
}

listcheck::ListSummary FolderPackage::WalkList(const listcheck::CheckOptions& options,
                                               const listcheck::ListVisitor& visitor) const
{
    if (!listFd_)
        return {};
    return listcheck::CheckListFile(hostdoor::PathOf(listFd_.get()), options, visitor);
}

}  // namespace

std::unique_ptr<PackageSource> OpenFolderPackage(const fs::path& folder, const PackageContext& context)
{
    return std::make_unique<FolderPackage>(folder, context);
}

}  // namespace sim
