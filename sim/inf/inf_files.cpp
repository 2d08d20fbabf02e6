// inf_files.cpp - the files a cabinet carries: where each is read from and
// where it goes.
//
//   sources   [SourceDisksNames] gives each disk a path beneath the source
//             root and [SourceDisksFiles] each file its disk and subfolder;
//             an absolute path or a '..' is an error at its line. Each
//             source is read once, by handle, beneath the root's handle:
//             never above it, never through a link, never a FIFO
//   folders   [DestinationDirs]: 0, then a folder that starts with %CEn%,
//             %InstallDir% or '\'; DefaultDestDir for a list it does not name
//   files     each CopyFiles section's entries in order (name, source,
//             unused, flags), numbered by their place; at most 998, no two
//             on one device path, flags only those Windows CE has
#include "sim/inf/inf_planner.h"

#include "coredll/host/device.h"
#include "sim/cab/cabinet.h"
#include "sim/engine/device_folder.h"

#include <fcntl.h>

namespace inf::detail {
namespace {

// The entries of [DestinationDirs] past which a version of the CAB Wizard
// is reported to stop.
constexpr size_t kReportedDestinations = 262;

// The flags a CopyFiles entry may set. kFileSelfRegister is left out on purpose: ReadFileEntry has
// its own message for it, and ReadSelfRegister sets it.
constexpr uint32_t kCopyFlags = cab::kFileWarnIfSkipped | cab::kFileNoSkip | cab::kFileNeverOverwrite |
                                cab::kFileOnlyIfExists | cab::kFileKeepNewer | cab::kFileIgnoreDate |
                                cab::kFileShared;

std::string Hex(uint32_t n)
{
    char text[16];
    std::snprintf(text, sizeof text, "0x%X", n);
    return text;
}

// Empty parts are kept, so "a\\b" with two backslashes gives "a", "" and "b", and each caller
// decides what an empty part means. Empty text gives one empty part, so the result is never empty
// and front() may be used on it.
std::vector<std::string> Split(std::string_view text, std::string_view separators)
{
    std::vector<std::string> parts;
    size_t start = 0;
    // The test is <= so that text ending in a separator still yields its last, empty part. After
    // the final part start is size + 1, which ends the loop.
    while (start <= text.size()) {
        size_t end = std::min(text.find_first_of(separators, start), text.size());
        parts.emplace_back(text.substr(start, end - start));
        start = end + 1;
    }
    return parts;
}

// The first character of text that no device name may hold, or 0.
char16_t ForbiddenIn(std::string_view text)
{
    for (char16_t c : device::FromUtf8(text))
        if (device::names::IsForbidden(c) || device::names::IsSeparator(c))
            return c;
    return 0;
}

std::string Shown(char16_t c)
{
    // A control character would garble the message, so it goes through Printable; others are shown
    // as themselves in quotes.
    return c < 0x20 ? "the control character " + listcheck::Printable(std::u16string(1, c))
                    : std::string("'") + device::ToUtf8(std::u16string(1, c)) + "'";
}

}  // namespace

// An empty name passes, so callers must refuse one first, as ResolveFolder and ReadFileEntry do.
// What is put in front of the name in the message, to say which kind of name it is.
bool Planner::CheckName(const std::string& name, Location at, const std::string& what)
{
    if (name == "." || name == "..") {
        findings_.Error(at, what + " \"" + name + "\" is no name the device takes");
        return false;
    }
    if (char16_t c = ForbiddenIn(name)) {
        findings_.Error(at, what + " \"" + listcheck::Printable(device::FromUtf8(name)) + "\" holds " + Shown(c) +
                                (c == u'\\' || c == u'/' ? ": a name, not a path; its folder comes from [DestinationDirs]"
                                                         : ", which no device name may hold"));
        return false;
    }
    return true;
}

// A path beneath the source root, '/'-separated; "" and usable = false for
// one that is absolute or climbs, with an error at its line.
std::string Planner::RelativePath(const std::string& text, Location at, const std::string& what, bool& usable)
{
    // A drive letter counts as absolute even without a slash after it, as in "C:app.exe". The cast
    // is needed because isalpha is undefined for negative char values.
    bool drive = text.size() >= 2 && text[1] == ':' && std::isalpha(static_cast<unsigned char>(text[0]));
    if (!text.empty() && (text[0] == '\\' || text[0] == '/' || drive)) {
        findings_.Error(at, what + " \"" + text + "\" is absolute: setupsim reads sources only beneath the source root (" +
                                (sources_.shown.empty() ? std::string("the .inf's folder") : sources_.shown) +
                                "); write the path relative to it, or choose the root with --source-root");
        // usable is only ever cleared here, never set, so a caller can pass one flag through
        // several calls and test it once at the end.
        usable = false;
        return "";
    }
    std::string path;
    for (const std::string& part : Split(text, "\\/")) {
        // Doubled, leading-dot and trailing separators vanish this way: "bin\.\arm/" becomes
        // "bin/arm". Text that is empty or just "." gives "", the root itself, with usable
        // untouched.
        if (part.empty() || part == ".")
            continue;
        // Any '..' is refused, even in "a/../b", which would stay beneath the root.
        if (part == "..") {
            findings_.Error(at, what + " \"" + text + "\" climbs with '..': setupsim reads sources only beneath the "
                                       "source root");
            usable = false;
            return "";
        }
        if (std::any_of(part.begin(), part.end(), [](char c) { return static_cast<unsigned char>(c) < 0x20; })) {
            findings_.Error(at, what + " \"" + listcheck::Printable(device::FromUtf8(text)) +
                                    "\" holds a control character");
            usable = false;
            return "";
        }
        path += (path.empty() ? "" : "/") + part;
    }
    return path;
}

// Disks are read before files because each file's path is built from its disk's. Nothing is opened
// here: sources are read when SourceOf is asked for them, so an entry no list uses needs no file
// on the host.
void Planner::ReadDisks()
{
    for (const char* section : {"SourceDisksNames", "SourceDisksFiles", "DestinationDirs"})
        Required(section, "which the CAB Wizard requires");
    for (const auto& [key, entry] : Keyed("SourceDisksNames")) {
        Disk disk;
        disk.path = RelativePath(Value(*entry, 3), ValueAt(*entry, 3), "the disk's path", disk.usable);
        // An unusable disk is stored too. Its files then find it and skip their path, rather than
        // being reported as on a disk that is not named.
        disks_[key] = disk;
    }
    for (const auto& [key, entry] : Keyed("SourceDisksFiles")) {
        SourceFile file;
        file.at = entry->at;
        std::string name = strings_->Expand(entry->key).text;
        auto disk = disks_.find(Folded(Value(*entry, 0)));
        if (disk == disks_.end()) {
            file.disk = Value(*entry, 0);  // an error where the file is used: a processor's sections may name it
        } else if (disk->second.usable) {
            bool usable = true;
            std::string sub = RelativePath(Value(*entry, 1), ValueAt(*entry, 1), "the subfolder", usable);
            std::string leaf = RelativePath(name, entry->at, "the source file", usable);
            if (usable && leaf.empty())
                findings_.Error(entry->at, "the entry names no source file");
            else if (usable)
                for (const std::string& part : {disk->second.path, sub, leaf})
                    file.path += (file.path.empty() || part.empty() ? "" : "/") + part;
        }
        // The entry is stored even when its path is empty, so that SourceOf can tell a file with a
        // bad path from one that is not listed.
        sourceFiles_[key] = file;
    }
}

// The source of a file the .inf names: its path beneath the root, read;
// "" (with an error at `at`) when it cannot be.
std::string Planner::SourceOf(const std::string& name, Location at)
{
    // Looks the name up without regard to case, then reads the source, so a path that comes back
    // is one whose bytes are in read_.
    auto file = sourceFiles_.find(Folded(name));
    if (file == sourceFiles_.end()) {
        findings_.Error(at, "\"" + name + "\" is not in [SourceDisksFiles], so no source is known for it");
        return "";
    }
    if (!file->second.disk.empty()) {
        findings_.Error(at, "\"" + name + "\" is on the disk \"" + file->second.disk + "\" (line " +
                                std::to_string(file->second.at.line) + "), which [SourceDisksNames] does not name" +
                                (plan_.tag.empty() ? "" : " for " + plan_.tag));
        return "";
    }
    // A path ReadDisks refused already has its error at its own line, so no second one is added
    // for each use.
    if (file->second.path.empty() || !Read(file->second.path, at))
        return "";
    return file->second.path;
}

// Reads a source once, through the root's door; an error at `at` for each
// use of one that cannot be read.
bool Planner::Read(const std::string& source, Location at)
{
    // Failures are remembered as well as bytes: a source that could not be read keeps its reason
    // in why, and later uses report it without going back to the host.
    auto [it, fresh] = read_.files.try_emplace(source);
    SourceCache::File& read = it->second;
    if (fresh) {
        // "src/app.exe" splits into folder "src" and name "app.exe"; "app.exe" alone gives an
        // empty folder, the root itself.
        size_t cut = source.rfind('/');
        std::string folder = cut == std::string::npos ? "" : source.substr(0, cut);
        std::string name = source.substr(cut == std::string::npos ? 0 : cut + 1);
        hostdoor::Fd dir, file;
        struct stat st {};
        int error = sources_.root->OpenFolder(folder, dir);
        if (error != 0) {
            read.why = error == ENOENT ? "its folder does not exist"
                       : error == hostdoor::kNotPlain || error == ELOOP
                           ? "a link, or something else that is no folder, is on its way: sources are read through no link"
                           : "its folder cannot be opened: " + sim::Reason(error);
        } else if ((error = hostdoor::StatEntry(dir.get(), name, st)) != 0) {
            read.why = error == ENOENT ? "it does not exist" : "it cannot be read: " + sim::Reason(error);
        } else if (S_ISDIR(st.st_mode)) {
            // The kind is looked up before the file is opened, so that the message can say what
            // the thing is, and so that a FIFO, whose opening can wait for a writer, is turned
            // away first.
            read.why = "it is a folder, not a file";
        } else if (!S_ISREG(st.st_mode)) {
            read.why = "it is " + sim::KindOf(st) + ": sources are regular files, read through no link";
        } else if ((error = hostdoor::OpenFile(dir.get(), name, O_RDONLY, file, &st)) != 0 ||
                   (error = hostdoor::ReadAll(file.get(), read.bytes, cab::kMaxMemberBytes)) != 0) {
            read.why = error == EFBIG ? "it is larger than " + std::to_string(cab::kMaxMemberBytes >> 20) +
                                            " MiB, the bound of a member"
                                      : "it cannot be read: " + sim::Reason(error);
        } else {
            read.ok = true;
        }
        // A read that failed part way may have left bytes, and these must not be taken for the
        // file.
        if (!read.ok)
            read.bytes.clear();
    }
    if (!read.ok) {
        findings_.Error(at, "the source file " + sources_.shown + source + ": " + read.why);
        return false;
    }
    // A source used by several entries counts once towards the total, and one that was already in
    // the cache still counts for this plan.
    if (counted_.insert(source).second) {
        // Comparing with the room that is left avoids a sum that could overflow, and the min keeps
        // the subtraction from going below zero. With a bound of 100 and 90 taken, a file of 10
        // passes and one of 11 does not.
        if (read.bytes.size() > cab::kMaxUnpackedBytes - std::min(sourceBytes_, cab::kMaxUnpackedBytes)) {
            findings_.Error(at, "the source file " + sources_.shown + source + " takes the sources together past " +
                                    std::to_string(cab::kMaxUnpackedBytes >> 20) + " MiB, the bound of a cabinet's members");
            return false;
        }
        sourceBytes_ += read.bytes.size();
    }
    return true;
}

const Entry* Planner::Destination(const std::string& key)
{
    // The table is built on the first call and kept, so its warnings are given once, however many
    // lists ask for a folder. It holds pointers to entries of inf_, and the result is null for a
    // list that is not named.
    if (!destinations_) {
        destinations_.emplace();
        const Section* dirs = inf_.Find("DestinationDirs");
        for (uint32_t index : dirs ? dirs->entries : std::vector<uint32_t>()) {
            const Entry& entry = inf_.EntryAt(index);
            if (!entry.hasKey) {
                findings_.Warning(entry.at, "an entry without '=' in [DestinationDirs] names no list");
                continue;
            }
            // emplace does not replace, which is what makes the first entry win. Only successful
            // inserts change the size, so the count is of different lists, and the warning comes
            // once, at entry 263.
            if (!destinations_->emplace(Folded(strings_->Expand(entry.key).text), &entry).second)
                findings_.Warning(entry.at, "the list is given a folder again: the first is the one used");
            else if (destinations_->size() == kReportedDestinations + 1)
                findings_.Warning(entry.at, "more than " + std::to_string(kReportedDestinations) +
                                                " entries in [DestinationDirs]: a version of the CAB Wizard is "
                                                "reported to fail past them (\"contains DirIDs, which are not "
                                                "supported\"); give lists of one folder one entry");
        }
    }
    auto it = destinations_->find(Folded(key));
    return it == destinations_->end() ? nullptr : it->second;
}

// The folder of a list: its own [DestinationDirs] entry, or DefaultDestDir.
std::optional<Folder> Planner::FolderOf(const std::string& section, Location at, bool orDefault)
{
    const Entry* entry = Destination(section);
    std::string key = Folded(section);
    // Lists without an entry of their own all take the key of DefaultDestDir, so they share one
    // resolved folder and its errors are reported once.
    if (!entry && orDefault && (entry = Destination("DefaultDestDir")))
        key = Folded("DefaultDestDir");
    if (!entry) {
        findings_.Error(at, inf_.Find("DestinationDirs")
                                ? "[DestinationDirs] gives [" + section + "] no folder" +
                                      (orDefault ? ", and there is no DefaultDestDir" : "")
                                : std::string("the .inf has no [DestinationDirs] section to give [") + section + "] a folder");
        return std::nullopt;
    }
    foldersUsed_.insert(key);
    // A folder that could not be resolved is kept as an empty optional, so a second list that uses
    // it is skipped without repeating the error.
    auto [it, fresh] = folders_.try_emplace(key);
    if (fresh) {
        // A wrong directory id does not end the work: the folder is still resolved, so that its
        // own errors show in the same run.
        if (Value(*entry, 0) != "0")
            findings_.Error(ValueAt(*entry, 0), "Windows CE takes no directory ids: write 0, then the folder");
        it->second = ResolveFolder(Value(*entry, 1), ValueAt(*entry, 1));
        if (it->second)
            it->second->at = entry->at;
    }
    return it->second;
}

// Builds two forms of one folder: device, a case-folded path for finding files that collide, and
// encoded, the parts for the control file. "%CE1%\App" has the parts "%CE1%" and "App", while
// device is the path of folder 1 followed by "\App", folded.
std::optional<Folder> Planner::ResolveFolder(const std::string& written, Location at)
{
    std::string text = written;
    // "%InstallDir%" is 12 characters long, so the text from position 12 on is what follows it.
    // Shorter text is safe, for substr stops at the end.
    if (SameName(text.substr(0, 12), "%InstallDir%")) {
        if (plan_.installDir.empty())
            return std::nullopt;  // its own error says why
        text = plan_.installDir + text.substr(12);
    }
    // The length test spares "\" alone, which is the root and not a trailing separator.
    if (text.size() > 1 && text.back() == '\\')
        text.pop_back();  // a folder written with its separator at the end
    if (text.find('/') != std::string::npos) {
        findings_.Error(at, "the folder \"" + written + "\" holds '/': a cabinet's folders are separated by '\\' (the "
                            "CAB Wizard's documentation lists '/' among the characters it makes spaces of)");
        return std::nullopt;
    }
    if (text.empty()) {
        findings_.Error(at, "the list is given no folder: write 0, then a folder such as %CE1%\\App");
        return std::nullopt;
    }
    Folder folder;
    folder.text = text;
    std::vector<std::string> names;  // the folder's names below its base
    std::vector<std::string> parts;  // as the control file holds them
    if (text[0] == '\\') {
        // Rooted: the first part holds the root and the first name.
        if (text != "\\")
            names = Split(text.substr(1), "\\");
        // For "\Windows\Fonts" names holds "Windows" and "Fonts", and parts holds "\Windows" and
        // "Fonts". For "\" alone names is empty and the single part is the root.
        parts = names.empty() ? std::vector<std::string>{"\\"} : names;
        if (!names.empty())
            parts[0].insert(0, "\\");
    } else {
        parts = Split(text, "\\");
        int n = MacroOf(parts.front());
        // n is used directly as an index into the folder table, so a result below 1 has to be
        // refused before that.
        if (n < 1) {
            findings_.Error(at, "the folder \"" + written + "\" starts with neither %CEn%, %InstallDir% nor \\: its "
                                                              "place on the device is not known");
            return std::nullopt;
        }
        folder.device = cab::DefaultCeFolders().path[static_cast<size_t>(n)];
        names.assign(parts.begin() + 1, parts.end());
    }
    // names leaves out the macro and the leading backslash, so CheckName, which refuses
    // separators, sees only plain folder names.
    for (const std::string& name : names) {
        if (name.empty()) {
            findings_.Error(at, "the folder \"" + written + "\" holds an empty name (two backslashes in a row)");
            return std::nullopt;
        }
        if (!CheckName(name, at, "the folder \"" + written + "\": the name"))
            return std::nullopt;
        folder.device += u"\\" + device::FromUtf8(name);
    }
    folder.device = device::names::Fold(folder.device.empty() ? u"\\" : folder.device);
    for (const std::string& part : parts) {
        std::optional<std::string> bytes = Encoded(part, at, "the folder");
        if (!bytes)
            return std::nullopt;
        folder.encoded.push_back(*bytes);
    }
    return folder;
}

// Folders whose parts get the same string ids share one directory, however many lists name them.
// Ids start at 1 and follow the order of first use, because dirIds_ and control_.dirs grow
// together.
uint16_t Planner::DirId(const Folder& folder)
{
    std::vector<uint16_t> ids;
    for (const std::string& part : folder.encoded)
        ids.push_back(StringId(part, folder.at));
    auto [it, fresh] = dirIds_.try_emplace(ids, static_cast<uint16_t>(control_.dirs.size() + 1));
    if (fresh) {
        control_.dirs.push_back({it->second, ids});
        // Records the line of the .inf behind this directory, so that a finding about the cabinet
        // can be shown there.
        plan_.origins[Where("DIRS", it->second)] = folder.at;
    }
    return it->second;
}

void Planner::ReadFiles()
{
    auto copy = install_.find(Folded("CopyFiles"));
    if (copy == install_.end())
        return;
    std::set<std::string> listed;
    for (const auto& [name, at] : List(*copy->second)) {
        if (name[0] == '@') {
            findings_.Error(at, "CopyFiles=@file is no form Windows CE reads: list the file in a section of its own");
            continue;
        }
        // Names are compared folded, so "Files" and "files" are one list. Reading it twice would
        // make each of its files collide with itself on the device path.
        if (!listed.insert(Folded(name)).second) {
            findings_.Warning(at, "[" + name + "] is named twice: its files are copied once");
            continue;
        }
        const Section* section = Named(name, at);
        if (!section)
            continue;
        // Without a folder the list's files are not read, for neither their device paths nor their
        // directory could be worked out.
        if (std::optional<Folder> folder = FolderOf(section->name, at))
            ReadFileList(*section, *folder);
    }
}

void Planner::ReadFileList(const Section& section, const Folder& folder)
{
    for (uint32_t index : section.entries)
        ReadFileEntry(inf_.EntryAt(index), folder);
}

void Planner::ReadFileEntry(const Entry& entry, const Folder& folder)
{
    if (entry.hasKey) {
        findings_.Error(entry.at, "a file list's entry is \"name, source, , flags\", without '=': quote a name that "
                                  "holds one");
        return;
    }
    std::string name = Value(entry, 0);
    // An entry may leave out the source when it has the same name as the file on the device:
    // "app.exe" alone is read from app.exe.
    std::string source = Value(entry, 1).empty() ? name : Value(entry, 1);
    if (name.empty()) {
        findings_.Error(entry.at, "the entry names no file");
        return;
    }
    if (!Value(entry, 2).empty())
        findings_.Warning(ValueAt(entry, 2), "the third field is not used: the flags come fourth (name, source, , flags)");
    if (entry.values > 4)
        findings_.Warning(ValueAt(entry, 4), "the fields after the flags are not read");
    uint32_t flags = 0;
    // An empty field means no flags. Text that is no number drops the entry, but flags with wrong
    // bits are only reported, so the name and source are still checked.
    if (std::string text = Value(entry, 3); !text.empty()) {
        std::optional<uint32_t> n = ParseNumber(text);
        if (!n) {
            findings_.Error(ValueAt(entry, 3), "the flags \"" + text + "\" are not a number");
            return;
        }
        flags = *n;
        // The self-registering bit gets its own advice and hides the general message. Otherwise
        // just the unknown bits are named: 0x15 is reported as holding 0x4, since 1 and 0x10 are
        // allowed.
        if (flags & cab::kFileSelfRegister)
            findings_.Error(ValueAt(entry, 3), "0x10000000 (self-registering) is no CopyFiles flag: name the file in "
                                               "[DefaultInstall] CESelfRegister");
        else if (flags & ~kCopyFlags)
            findings_.Error(ValueAt(entry, 3), "the flags " + Hex(flags) + " hold " + Hex(flags & ~kCopyFlags) +
                                                   ", which no CopyFiles flag of Windows CE is (1, 2, 0x10, 0x400, "
                                                   "0x20000000, 0x40000000, 0x80000000)");
        if ((flags & cab::kFileWarnIfSkipped) && (flags & cab::kFileNoSkip))
            findings_.Warning(ValueAt(entry, 3), "1 (warn if skipped) and 2 (never skip) exclude each other");
    }
    if (!CheckName(name, entry.at, "the file name"))
        return;
    // The error is given at the first entry over the limit only, and tooMany_ keeps the later ones
    // quiet.
    if (files_.size() >= cab::kMaxPayloadFiles) {
        if (!tooMany_)
            findings_.Error(entry.at, "more than 998 files: a cabinet carries at most 998 (its members' numbers run "
                                      "to 999, the setup DLL's)");
        tooMany_ = true;
        return;
    }
    // The folder is folded already, so folding the name makes the whole path comparable: "App.exe"
    // and "APP.EXE" in one folder are the same file.
    std::u16string path = folder.device + u"\\" + device::names::Fold(device::FromUtf8(name));
    auto [first, fresh] = devicePaths_.try_emplace(path, entry.at);
    if (!fresh) {
        findings_.Error(entry.at, "\"" + folder.text + "\\" + name + "\" lands on the device path line " +
                                      std::to_string(first->second.line) +
                                      "'s file lands on (without regard to case): the device keeps one file there");
        return;
    }
    std::optional<std::string> encoded = Encoded(name, entry.at, "the file name");
    PlannedFile file;
    // Nothing from here to the push_back returns early, so ids run from 1 without gaps, and files_
    // and control_.files keep the same index for a file. A source that cannot be read or a name
    // that cannot be encoded still takes its place.
    file.id = static_cast<uint16_t>(files_.size() + 1);
    file.at = entry.at;
    file.name = name;
    file.where = folder.text + "\\" + name;
    file.source = SourceOf(source, entry.at);
    file.dir = DirId(folder);
    control_.files.push_back({file.id, file.dir, file.id, flags, encoded.value_or("")});
    plan_.origins[Where("FILES", file.id)] = entry.at;
    // The size before the push_back is the index this file is about to get. A name can have
    // several, one for each folder it is copied to.
    byName_[Folded(name)].push_back(files_.size());
    files_.push_back(std::move(file));
}

void Planner::ReadSetupDll()
{
    auto dll = install_.find(Folded("CESetupDLL"));
    // An empty value is treated like a missing key: no setup DLL and no error.
    if (dll == install_.end() || Value(*dll->second, 0).empty())
        return;
    setupDllAt_ = ValueAt(*dll->second, 0);
    setupDllSource_ = SourceOf(Value(*dll->second, 0), setupDllAt_);
}

// Has to run after ReadFiles, which fills byName_ and control_.files. Names are matched against
// the file's name on the device, not its source.
void Planner::ReadSelfRegister()
{
    auto self = install_.find(Folded("CESelfRegister"));
    if (self == install_.end())
        return;
    for (const auto& [name, at] : List(*self->second)) {
        auto files = byName_.find(Folded(name));
        if (files == byName_.end()) {
            findings_.Error(at, "CESelfRegister names \"" + name + "\", which no CopyFiles section copies");
            continue;
        }
        // The name carries no folder, so the flag goes on every copy of that file, and the flags
        // the entry set itself are kept.
        for (size_t index : files->second)
            control_.files[index].flags |= cab::kFileSelfRegister;
    }
}

}  // namespace inf::detail
