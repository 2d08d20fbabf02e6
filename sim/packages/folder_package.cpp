// folder_package.cpp - a package folder read by handle.
//
//   read      the folder walked once: every entry a file or folder, names the
//             device can hold, no two the device would take for one
//   bytes     had on demand (install): each file opened again when it is
//             placed, the move list read through the handle opened at the
//             walk; or held (a fleet): every file's bytes read after the
//             walk, and no handle kept
//   contents  for each device, as its installation folder is its own: the
//             installation folder and the package's folders, its files
//             beneath the installation folder, the move list in \Windows
//   list      the move list read for the checker, line by line, as often as
//             a report asks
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

// What a package folder holds, walked once, and its files' bytes: opened
// again when each is placed, or held from the walk on. Nothing here depends
// on the device it goes to.
class FolderTree {
public:
    // Throws InputError.
    FolderTree(const fs::path& folder, bool hold);

    const fs::path& Folder() const { return folder_; }
    const std::vector<PackageFile>& Files() const { return files_; }
    const std::vector<std::string>& Folders() const { return folders_; }
    const std::string& List() const { return list_; }  // "" when there is none
    // The bytes of Files()[index], or of the list at Files().size(), written
    // into file: 0 or an errno value.
    int Fill(size_t index, hostdoor::Handle file) const;
    listcheck::ListSummary WalkList(const listcheck::CheckOptions& options,
                                    const listcheck::ListVisitor& visitor) const;

private:
    void Read();
    void Hold();
    int OpenFile(const std::string& host, hostdoor::Fd& file, struct stat& st) const;
    const std::string& HostOf(size_t index) const { return index < files_.size() ? files_[index].host : list_; }

    fs::path folder_;
    hostdoor::Beneath door_;
    std::vector<PackageFile> files_;
    std::vector<std::string> folders_;
    std::string list_;     // the move list beneath the folder, "" when there is none
    hostdoor::Fd listFd_;  // opened once: the list read again is the list placed
    // Held: each file's bytes in Fill's order, or the error that reading
    // them met, which placing the file answers as a file opened then would.
    struct HeldFile {
        int error = 0;
        std::string bytes;
    };
    std::optional<std::vector<HeldFile>> held_;
};

FolderTree::FolderTree(const fs::path& folder, bool hold) : folder_(folder)
{
    Read();
    if (hold)
        Hold();
}

// The package's files, the move list apart.
void FolderTree::Read()
{
    std::error_code error;
    if (!fs::exists(folder_, error))
        throw InputError(Quoted(folder_) + ": the package folder does not exist");
    if (int openError = hostdoor::Beneath::Open(folder_, door_))
        throw InputError(Quoted(folder_) + (openError == ENOTDIR || openError == hostdoor::kNotPlain
                                                ? ": the package is not a folder"
                                                : ": cannot open the package folder: " + Reason(openError)));
    std::map<std::u16string, std::string> seen;  // folded device path: host spelling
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
            folders_.push_back(entry.path);
        else if (isList)
            list_ = entry.path;
        else
            files_.push_back({entry.path, static_cast<mode_t>(entry.st.st_mode & 0777)});
        return true;
    });
    if (walkError != 0)
        throw InputError(Quoted(folder_) + ": cannot read the package folder: " + Reason(walkError));
    struct stat st;
    if (int openError = list_.empty() ? 0 : OpenFile(list_, listFd_, st))
        throw InputError(Quoted(folder_ / list_) + ": cannot read the package file: " + Reason(openError));
}

// Every file's bytes read now, as placing each would read them, and the
// folder let go: nothing is read again, and no handle is kept.
void FolderTree::Hold()
{
    held_.emplace();
    for (size_t index = 0; index < files_.size() + (list_.empty() ? 0 : 1); index++) {
        HeldFile file;
        hostdoor::Fd from;
        struct stat st;
        file.error = OpenFile(HostOf(index), from, st);
        if (file.error == 0)
            file.error = hostdoor::ReadAll(from.get(), file.bytes);
        held_->push_back(std::move(file));
    }
    listFd_.reset();
    door_ = hostdoor::Beneath();
}

int FolderTree::OpenFile(const std::string& host, hostdoor::Fd& file, struct stat& st) const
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
int FolderTree::Fill(size_t index, hostdoor::Handle file) const
{
    if (held_) {
        const HeldFile& from = (*held_)[index];
        return from.error != 0 ? from.error : hostdoor::WriteAll(file, from.bytes);
    }
    hostdoor::Fd from;
    struct stat st;
    int error = OpenFile(HostOf(index), from, st);
    return error != 0 ? error : hostdoor::CopyBytes(from.get(), file, st.st_size);
}

listcheck::ListSummary FolderTree::WalkList(const listcheck::CheckOptions& options,
                                            const listcheck::ListVisitor& visitor) const
{
    if (list_.empty())
        return {};
    if (!held_)
        return listcheck::CheckListFile(hostdoor::PathOf(listFd_.get()), options, visitor);
    const HeldFile& list = held_->back();
    if (list.error != 0)
        throw std::runtime_error("cannot read " + Quoted(folder_ / list_) + ": " + Reason(list.error));
    return listcheck::CheckListBytes(list.bytes, options, visitor);
}

// The package as one device sees it: the tree laid in its installation folder.
class FolderPackage : public PackageSource {
public:
    FolderPackage(std::shared_ptr<const FolderTree> tree, const PackageContext& context);

    std::u16string InstallDir() const override { return installDir_; }
    const Contents& Files() const override { return contents_; }
    int Fill(size_t index, hostdoor::Handle file) const override { return tree_->Fill(index, file); }
    listcheck::ListSummary WalkList(const listcheck::CheckOptions& options,
                                    const listcheck::ListVisitor& visitor) const override
    {
        return tree_->WalkList(options, visitor);
    }

private:
    void Lay();

    std::shared_ptr<const FolderTree> tree_;
    std::u16string installDir_;
    Contents contents_;
};

FolderPackage::FolderPackage(std::shared_ptr<const FolderTree> tree, const PackageContext& context)
    : tree_(std::move(tree)), installDir_(context.installDir.value_or(std::u16string(listcheck::kDefaultInstallDir)))
{
    if (tree_->List().empty() && context.needsList)
        throw InputError(Quoted(tree_->Folder() / kListName) + ": the package has no move list");
    Lay();
}

// The installation folder first, then the package's own folders beneath it;
// its files in the order the walk found them; the list last.
void FolderPackage::Lay()
{
    const fs::path& folder = tree_->Folder();
    std::string where = "--install-dir \"" + device::ToUtf8(installDir_) + "\"";
    contents_.folders.push_back({installDir_, where});
    auto devicePath = [&](const std::string& host) {
        std::u16string relative = device::FromUtf8(host);
        std::replace(relative.begin(), relative.end(), u'/', u'\\');
        return JoinDevicePath(installDir_, relative);
    };
    for (const std::string& sub : tree_->Folders())
        contents_.folders.push_back({devicePath(sub), Quoted(folder / sub)});
    for (const PackageFile& file : tree_->Files()) {
        ContentFile content;
        content.origin = file.host;
        content.where = Quoted(folder / file.host);
        content.path = devicePath(file.host);
        content.mode = file.mode;
        contents_.files.push_back(std::move(content));
    }
    if (const std::string& list = tree_->List(); !list.empty()) {
        ContentFile content;
        content.origin = list;
        content.where = Quoted(folder / list) + " (the move list)";
        content.path = device::FromUtf8(kListDevicePath);
        contents_.files.push_back(std::move(content));
    }
}

class HeldFolder : public HeldPackage {
public:
    explicit HeldFolder(const fs::path& folder)
        : folder_(folder), tree_(std::make_shared<const FolderTree>(folder, true))
    {
    }
    std::unique_ptr<PackageSource> Open(const PackageContext& context) const override
    {
        return std::make_unique<FolderPackage>(tree_, context);
    }
    ListPlace List() const override { return {(folder_ / kListName).string(), ""}; }

private:
    fs::path folder_;
    std::shared_ptr<const FolderTree> tree_;
};

}  // namespace

std::unique_ptr<PackageSource> OpenFolderPackage(const fs::path& folder, const PackageContext& context)
{
    return std::make_unique<FolderPackage>(std::make_shared<const FolderTree>(folder, false), context);
}

std::shared_ptr<const HeldPackage> HoldFolderPackage(const fs::path& folder)
{
    return std::make_shared<const HeldFolder>(folder);
}

}  // namespace sim
