// cab_package.cpp - a cabinet's contents as the device's installer places
// them: every folder its DIRS name (and the shortcuts' folders), its files
// with their overwrite flags, its registry values and its shortcuts.
#include "sim/cab/cab_package.h"

#include "sim/cab/cab_file.h"
#include "sim/cab/cabcheck.h"
#include "sim/engine/device_folder.h"
#include "sim/engine/errors.h"

#include <charconv>
#include <map>

namespace fs = std::filesystem;

namespace cab {
namespace {

// "\Windows\Start\app.lnk" gives "\Windows\Start"; a path directly under the root, or one without
// a backslash, gives "\".
std::u16string Parent(std::u16string_view path)
{
    size_t cut = path.rfind(u'\\');
    return std::u16string(cut == 0 || cut == std::u16string_view::npos ? u"\\" : path.substr(0, cut));
}

// Describes the file without its bytes; those are handed over later by CabinetPackage::Fill. The
// where text, cabinet then member, lets a message point at the source.
sim::ContentFile FileOf(const Cabinet& cabinet, const PlacedFile& file, const std::string& where)
{
    sim::ContentFile content;
    content.origin = file.member;
    content.where = where + ": " + file.member;
    content.path = file.path;
    content.onlyIfExists = file.flags & kFileOnlyIfExists;
    content.neverOverwrite = file.flags & kFileNeverOverwrite;
    // kFileIgnoreDate overrides kFileKeepNewer; with both set, keepNewerThan is left at its
    // default.
    if ((file.flags & kFileKeepNewer) && !(file.flags & kFileIgnoreDate))
        content.keepNewerThan = cabinet.MemberOf(file).date;
    return content;
}

// What the device's installer makes of a cabinet's device section on the
// device the profile describes: a refusal, or warnings it carries on with.
// What the profile leaves out, and a bound of 0, is not checked.
struct DeviceFit {
    // Empty means the device takes the cabinet; FitOf and CheckDevice both test it that way.
    std::string refusal;
    std::vector<std::string> warnings;
};

DeviceFit FitOf(const Cabinet& cabinet, const sim::DeviceProfile& device, const std::string& where)
{
    DeviceFit fit;
    const Control& c = cabinet.control;
    if (device.processor && c.architecture != 0) {
        std::optional<uint32_t> processor = ProcessorNumber(*device.processor);
        if (!processor)
            throw sim::InputError("the device's processor \"" + *device.processor + "\" is no processor (" +
                                  ArchitectureNames() + ", or a number)");
        if (*processor != c.architecture)
            fit.refusal = where + " was made for " + ArchitectureName(c.architecture) + "; the device's processor is " +
                          ArchitectureName(*processor);
    }
    sim::OsVersion min{c.minMajor, c.minMinor}, max{c.maxMajor, c.maxMinor};
    if (fit.refusal.empty() && device.osVersion && min != sim::OsVersion{} && *device.osVersion < min)
        fit.refusal = where + " needs Windows CE " + sim::OsVersionText(min) + " or later; the device runs " +
                      sim::OsVersionText(*device.osVersion);
    if (fit.refusal.empty() && device.build && c.minBuild != 0 && *device.build < c.minBuild)
        fit.refusal = where + " needs build " + std::to_string(c.minBuild) + " or later; the device's build is " +
                      std::to_string(*device.build);
    if (device.osVersion && max != sim::OsVersion{} && *device.osVersion > max)
        fit.warnings.push_back("the cabinet was made for Windows CE up to " + sim::OsVersionText(max) +
                               "; the device runs " + sim::OsVersionText(*device.osVersion) +
                               ": its installer does not hold a cabinet to the upper bound and goes on");
    if (device.build && c.maxBuild != 0 && *device.build > c.maxBuild)
        fit.warnings.push_back("the cabinet was made for builds up to " + std::to_string(c.maxBuild) +
                               "; the device's build is " + std::to_string(*device.build) +
                               ": its installer does not hold a cabinet to the upper bound and goes on");
    if (!fit.refusal.empty())
        fit.refusal += ": the device's installer refuses it before anything is placed";
    return fit;
}

// A cabinet without a .999 runs no hooks, as on the device.
sim::PackageSetupDll SetupDllOf(const Cabinet& cabinet, const Container& members)
{
    if (cabinet.setupDll < 0)
        return {sim::PackageSetupDll::Kind::None, "", {}};
    const Member& dll = members.members[static_cast<size_t>(cabinet.setupDll)];
    return {sim::PackageSetupDll::Kind::Shipped, dll.name, dll.bytes};
}

const PlacedFile* MoveList(const Cabinet& cabinet)
{
    for (const PlacedFile& file : cabinet.files)
        if (device::names::Same(file.path, cabinet.ceFolders.path[kListCeFolder] + u"\\" + device::FromUtf8(listcheck::kListName)))
            return &file;
    return nullptr;
}

// The cabinet as one device sees it: resolved for that device, its
// members' bytes shared with every other device's.
class CabinetPackage : public sim::PackageSource {
public:
    // FitOf is given the member cabinet_, because the parameter has been moved from by then. An
    // InputError from it leaves the constructor, but a refusal is stored for CheckDevice.
    CabinetPackage(const fs::path& file, std::shared_ptr<const Container> members, Cabinet cabinet,
                   const sim::PackageContext& context)
        : file_(file), members_(std::move(members)), cabinet_(std::move(cabinet)),
          fit_(FitOf(cabinet_, context.device, "the cabinet"))
    {
        // Without a move list the view stays empty, and WalkList then checks zero bytes.
        if (const PlacedFile* list = MoveList(cabinet_))
            list_ = BytesOf(*list);
        unsigned codePage = context.codePage;
        std::string where = sim::Quoted(file_);
        // Each folder once, named by the first DIRS entry that makes it (a
        // shortcut's folder by its path).
        std::map<std::u16string, std::string> folders;
        // emplace keeps the entry already there, so the first DIRS id for a folder names it, and
        // the shortcuts' folders, added afterwards, cannot replace that name.
        for (const auto& [id, folder] : cabinet_.folders)
            folders.emplace(folder, where + ": " + cabinet_.controlMember + ": DIRS id " + std::to_string(id));
        for (const PlacedLink& link : cabinet_.links) {
            std::u16string folder = Parent(link.path);
            folders.emplace(folder, where + ": the folder " + device::ToUtf8(folder));
        }
        // The map is sorted by path, so a parent such as "\A" is listed before "\A\B".
        for (auto& [folder, named] : folders)
            contents_.folders.push_back({folder, std::move(named)});
        // Must keep the order and number of cabinet_.files: Fill uses a file's position in
        // contents_.files as its index there.
        for (const PlacedFile& placed : cabinet_.files)
            contents_.files.push_back(FileOf(cabinet_, placed, where));
        for (const PlacedValue& v : cabinet_.values)
            contents_.values.push_back({v.key, v.name, v.type, v.data, v.keepExisting, v.shown});
        // The shortcut's text is encoded here, with the code page of this context, so the package
        // needs no code page later.
        for (const PlacedLink& link : cabinet_.links)
            contents_.links.push_back({where + ": the shortcut " + device::ToUtf8(link.path), link.path, link.target,
                                       ShortcutText(link.target, codePage)});
    }

    std::u16string InstallDir() const override { return cabinet_.installDir; }
    const sim::Contents& Files() const override { return contents_; }

    // The index is a position in Files().files and is not range-checked. The bytes come from the
    // shared members, because cabinet_ holds no payload. The result is WriteAll's own.
    int Fill(size_t index, hostdoor::Handle file) const override
    {
        return hostdoor::WriteAll(file, BytesOf(cabinet_.files[index]));
    }

    listcheck::ListSummary WalkList(const listcheck::CheckOptions& options,
                                    const listcheck::ListVisitor& visitor) const override
    {
        return listcheck::CheckListBytes(list_, options, visitor);
    }

    // The refusal found at construction is thrown here, as a DeviceRefusal, so a package the
    // device refuses can still be opened and its contents listed.
    void CheckDevice() const override
    {
        if (!fit_.refusal.empty())
            throw sim::DeviceRefusal(fit_.refusal);
    }

    std::optional<sim::PackageStep> Step() const override
    {
        sim::PackageStep step;
        step.noun = "cabinet";
        step.title = "The cabinet, placed between Install_Init and Install_Exit";
        step.installDirReason = cabinet_.installDirReason;
        for (int n = 1; n <= kCeFolderCount; n++) {
            size_t i = static_cast<size_t>(n);
            if (!cabinet_.ceFolders.source[i].empty())
                step.notes.push_back("%CE" + std::to_string(n) + "% is " + device::ToUtf8(cabinet_.ceFolders.path[i]) +
                                     " (the device's Shell Folders value \"" + cabinet_.ceFolders.source[i] + "\")");
        }
        step.warnings = fit_.warnings;
        return step;
    }

    sim::PackageSetupDll SetupDll() const override { return SetupDllOf(cabinet_, *members_); }

private:
    // memberIndex was worked out against the copy made by WithoutPayload, yet it is used on the
    // full container. That holds because the copy keeps every member in the same position;
    // dropping or reordering one there would hand out another file's bytes.
    std::string_view BytesOf(const PlacedFile& file) const { return members_->members[file.memberIndex].bytes; }

    fs::path file_;
    std::shared_ptr<const Container> members_;  // every member's bytes, read once
    Cabinet cabinet_;                           // its members' names, without their bytes
    std::string_view list_;                     // in members_
    sim::Contents contents_;
    // Declared after cabinet_ because members are initialised in declaration order and FitOf reads
    // cabinet_.
    DeviceFit fit_;
};

// Without a registry in the context, the folder, registry and installing options keep their
// defaults, and the cabinet is resolved for no particular device.
OpenOptions OptionsFor(const sim::PackageContext& context)
{
    OpenOptions open;
    open.codePage = context.codePage;
    open.installDir = context.installDir;
    if (context.registry) {
        // Opened for a device: what no device can take refuses the cabinet,
        // and its values must fit beside the device's registry.
        open.ceFolders = CeFoldersOf(*context.registry);
        open.installing = true;
        open.registryFormat = context.registryFormat;
        open.registry = device::SizeOf(*context.registry, context.registryFormat);
    }
    return open;
}

// The members as resolving reads them: every name, number and date, and the
// bytes of the control file and _setup.xml alone, so that a device's copy of
// the parsed cabinet holds no payload.
Container WithoutPayload(const Container& members)
{
    // Every member is carried over in order, with an empty string where its bytes are left out, so
    // that indexes into this copy also fit the full container.
    Container names;
    for (const Member& member : members.members) {
        bool read = member.number == 0 || device::names::Same(device::FromUtf8(member.name), u"_setup.xml");
        names.members.push_back({member.name, member.number, member.compression, member.date,
                                 read ? member.bytes : std::string()});
    }
    return names;
}

// A cabinet read and parsed once: each device resolves a copy of it.
class HeldCabinet : public sim::HeldPackage {
public:
    // Throws sim::InputError.
    HeldCabinet(const fs::path& file, Container members)
        : file_(file), members_(std::make_shared<const Container>(std::move(members)))
    {
        // Parsing sees the copy without payload, while members_ keeps all the bytes. A damaged
        // cabinet therefore fails here, before any device is considered.
        try {
            parsed_ = ParseCabinet(WithoutPayload(*members_));
        } catch (const BadCabinet& e) {
            throw sim::InputError(sim::Quoted(file_) + ": " + e.what());
        }
    }

    // parsed_ is left unchanged, so one held cabinet can be opened for several devices in turn,
    // each with its own folders and registry. A BadCabinet at this point concerns resolving for
    // this context and is reported under the file's name.
    std::unique_ptr<sim::PackageSource> Open(const sim::PackageContext& context) const override
    {
        Cabinet resolved;
        try {
            resolved = ResolveCabinet(parsed_, OptionsFor(context));
        } catch (const BadCabinet& e) {
            throw sim::InputError(sim::Quoted(file_) + ": " + e.what());
        }
        return std::make_unique<CabinetPackage>(file_, members_, std::move(resolved), context);
    }

    sim::PackageSetupDll SetupDll() const override { return SetupDllOf(parsed_, *members_); }
    sim::ListPlace List() const override { return {file_.string(), sim::kListName}; }

private:
    fs::path file_;
    // Shared with each package that Open returns, so the bytes live until the last of them is
    // gone, even if this object goes first.
    std::shared_ptr<const Container> members_;
    Cabinet parsed_;
};

}  // namespace

// The held cabinet is a temporary that ends with this statement. The package outlives it because
// it owns its resolved Cabinet and a share of the members.
std::unique_ptr<sim::PackageSource> OpenCabinetPackage(const fs::path& file, const sim::PackageContext& context)
{
    return HoldCabinetPackage(file)->Open(context);
}

// For a container already in memory: nothing is read from the file here, and its path serves to
// name the cabinet in messages.
std::unique_ptr<sim::PackageSource> OpenCabinetPackage(const fs::path& file, Container container,
                                                       const sim::PackageContext& context)
{
    return HeldCabinet(file, std::move(container)).Open(context);
}

std::shared_ptr<const sim::HeldPackage> HoldCabinetPackage(const fs::path& file)
{
    return std::make_shared<const HeldCabinet>(file, LoadContainer(file));
}

std::shared_ptr<const sim::HeldPackage> HoldCabinetPackage(const fs::path& file, Container container)
{
    return std::make_shared<const HeldCabinet>(file, std::move(container));
}

// The number before '#' counts the quotes: \a.exe has 6 characters, so the text is 8#"\a.exe".
// When the code page cannot encode the target, UTF-8 is used and the count stays the same.
std::string ShortcutText(std::u16string_view target, unsigned codePage)
{
    std::u16string quoted = u"\"" + std::u16string(target) + u"\"";
    std::string bytes = device::Encode(quoted, codePage).value_or(device::ToUtf8(quoted));
    return std::to_string(quoted.size()) + "#" + bytes;
}

// Takes the bytes from the cabinet itself, so it needs one opened with its payload.
// CabinetPackage, whose cabinet has none, keeps list_ for this purpose.
std::string MoveListBytes(const Cabinet& cabinet)
{
    const PlacedFile* list = MoveList(cabinet);
    return list ? cabinet.MemberOf(*list).bytes : std::string();
}

// Empty when there is no move list, which an empty result from MoveListBytes alone does not prove.
std::string MoveListMember(const Cabinet& cabinet)
{
    const PlacedFile* list = MoveList(cabinet);
    return list ? list->member : std::string();
}

// The names are held in a local so that both iterators come from the same vector; the set then
// removes repeats.
std::set<std::u16string> InstallFolderNameSet(const Cabinet& cabinet)
{
    std::vector<std::u16string> names = cabinet.InstallFolderNames();
    return {names.begin(), names.end()};
}

}  // namespace cab
