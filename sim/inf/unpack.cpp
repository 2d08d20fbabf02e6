// unpack.cpp - a cabinet's control file written as an .inf.
//
//   header     [Version] Provider, [CEStrings] AppName and InstallDir (the
//              folder the reader chose, as its DIRS entry spells it),
//              [CEDevice] from the header's processor, versions and builds
//   files      a CopyFiles section for each run of files in one folder, in
//              the order of their ids: "name", "member", , flags; a file
//              marked self-registering named in CESelfRegister
//   registry   one AddReg section, a line a value, its flags as stored
//   shortcuts  one CEShortcuts section, each line with its own folder
//   texts      decoded in the code page, quoted, '"' doubled, '%' written
//              %% but where the control file has the device substitute it
#include "sim/inf/unpack.h"

#include "coredll/host/device.h"
#include "sim/inf/inf_strings.h"
#include "sim/inf/inf_text.h"

#include <algorithm>
#include <cstdio>
#include <map>
#include <set>

namespace inf {
namespace {

// Writes a parsed cabinet out as the text of an .inf together with its members under host file
// names. Writer gathers the text in separate strings and Run joins them at the end, because what
// the install, source and destination sections say is known only once the files, registry values
// and shortcuts have been walked. The steps therefore run in a fixed order: naming the members
// comes before whatever names one, and Files comes before Shortcuts, which looks up its folders
// and name counts. What the .inf cannot carry as stored is reported in the notes beside it.
constexpr uint32_t kExpandString = cab::kValueExpandString;
// The flags a CopyFiles line can carry; Files notes bits outside this set and drops them.
constexpr uint32_t kKnownFileFlags = cab::kFileShared | cab::kFileIgnoreDate | cab::kFileKeepNewer |
                                     cab::kFileSelfRegister | cab::kFileOnlyIfExists | cab::kFileNeverOverwrite |
                                     cab::kFileNoSkip | cab::kFileWarnIfSkipped;

std::string Hex8(uint32_t n)
{
    // Ten characters and the terminator fit; 16 becomes 0x00000010.
    char text[16];
    std::snprintf(text, sizeof text, "0x%08X", n);
    return text;
}

// '%' as the .inf writes it: %% for a percent sign; with macros, %CEn% and
// %InstallDir% kept for the device to substitute.
std::string Escaped(std::string_view text, bool macros)
{
    std::string out;
    for (size_t i = 0; i < text.size(); i++) {
        // Looks for the '%' that would end a token. Without one, a lone sign as in "50%" comes out
        // as "50%%".
        size_t close = text[i] == '%' ? text.find('%', i + 1) : std::string_view::npos;
        if (text[i] != '%') {
            out += text[i];
        } else if (macros && close != std::string_view::npos && MacroNumber(text.substr(i + 1, close - i - 1)) >= 0) {
            out += text.substr(i, close - i + 1);
            // Jumps to the closing sign so that it is not read as the opening of another token. A
            // pair that is no macro moves on by one sign only, so in "%a%CE1%" the first sign is
            // doubled and %CE1% is still found.
            i = close;
        } else {
            out += "%%";
        }
    }
    return out;
}

std::string Quoted(std::string_view text, bool macros = false)
{
    std::string out = "\"";
    // Quotes are doubled after the percent signs are dealt with; neither step makes characters the
    // other acts on. a"b becomes "a""b".
    for (char c : Escaped(text, macros))
        out += c == '"' ? std::string("\"\"") : std::string(1, c);
    return out + "\"";
}

// A member's name as a host file name: one plain component in UTF-8 that
// an .inf can name, or one made up.
bool IsPlainName(const std::string& name)
{
    // The trip through UTF-16 must give the same bytes back, which a name that is not UTF-8 fails.
    // The bound of 255 is in bytes.
    return !name.empty() && name != "." && name != ".." && name.size() <= 255 &&
           device::ToUtf8(device::FromUtf8(name)) == name && std::none_of(name.begin(), name.end(), [](char c) {
               return c == '/' || c == '\\' || c == '"' || c == '%' || static_cast<unsigned char>(c) < 0x20;
           });
}

class Writer {
public:
    // Holds the cabinet by reference and its name as a view, so both must outlive the writer.
    Writer(const cab::Cabinet& cabinet, std::string_view cabinetName, unsigned codePage)
        : cab_(cabinet), c_(cabinet.control), name_(cabinetName), codePage_(codePage)
    {
    }

    Unpacked Run()
    {
        // Names come first: Files, Install and Sources look them up in hostNames_.
        NameMembers();
        Header();
        Files();
        Registry();
        Shortcuts();
        Install();
        Sources();
        Destinations();
        // body_ goes last although Files, Registry and Shortcuts fill it before the other sections
        // are made.
        std::string text = "; Written by setupsim unpack from " + std::string(name_) +
                           ".\r\n; setupsim pack makes its control file and members again from this .inf and the "
                           "files beside it.\r\n\r\n" +
                           head_ + install_ + sources_ + destinations_ + body_;
        bool ascii = std::all_of(text.begin(), text.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
        // The mark is added only when something is beyond ASCII, so that DecodeInf takes the file
        // as UTF-8 whatever code page it is given.
        out_.inf = (ascii ? "" : "\xEF\xBB\xBF") + text;
        // Moves the result out of the writer, so Run is for one call only.
        return std::move(out_);
    }

private:
    void Note(const std::string& where, const std::string& message)
    {
        out_.notes.push_back(cab_.controlMember + (where.empty() ? "" : ": " + where) + ": " + message);
    }

    std::string Text(const std::string& bytes, const std::string& where)
    {
        std::optional<std::u16string> text = device::Decode(bytes, codePage_);
        if (!text) {
            Note(where, "a text code page " + std::to_string(codePage_) + " does not read; written as UTF-8 of its bytes");
            // Keeps the entry rather than dropping it, though the text may differ from what the
            // cabinet meant.
            return device::ToUtf8(device::FromUtf8(bytes));
        }
        std::string utf8 = device::ToUtf8(*text);
        // A line end closes an entry even inside quotes, so the text would be cut there. CR LF
        // becomes two spaces.
        if (utf8.find_first_of("\r\n") != std::string::npos) {
            Note(where, "a text with a line break, which no line of an .inf holds: written with spaces for it");
            std::replace(utf8.begin(), utf8.end(), '\r', ' ');
            std::replace(utf8.begin(), utf8.end(), '\n', ' ');
        }
        return utf8;
    }

    std::string Joined(const std::vector<uint16_t>& parts, const std::string& where)
    {
        std::string out;
        // An id without a string is passed over, and a separator is written only once something
        // stands before it: "A" and "B" give A\B.
        for (uint16_t id : parts)
            if (const cab::StringEntry* s = c_.String(id))
                out += (out.empty() ? "" : "\\") + Text(s->text, where);
        return out;
    }

    static void Line(std::string& into, const std::string& line) { into += line + "\r\n"; }

    void NameMembers()
    {
        // Starts with the .inf's own name, so no member is given it. The names are folded, since a
        // host may hold Setup.dll and SETUP.DLL as one file.
        std::set<std::string> taken{Folded(InfNameFor(name_))};
        for (size_t i = 0; i < cab_.container.members.size(); i++) {
            const cab::Member& m = cab_.container.members[i];
            // Numbered from 1: the third member, when its name is not plain, becomes member3.bin.
            std::string name = IsPlainName(m.name) ? m.name : "member" + std::to_string(i + 1) + ".bin";
            // A member's own name is not part of what it installs (pack names the
            // members again), so one made up loses nothing: the .inf names it.
            while (!taken.insert(Folded(name)).second)
                name = "member" + std::to_string(i + 1) + "-" + std::to_string(taken.size()) + ".bin";
            hostNames_[i] = name;
            out_.files.push_back({name, m.bytes});
            // Members numbered 0 and 999 are not looked up as files. A negative number is raised
            // to 0 before the cast, which would otherwise wrap it into some other id.
            if (m.number != 0 && m.number != 999 && !c_.File(static_cast<uint16_t>(std::max(m.number, 0))))
                Note("", "the member " + m.name + " is named by no entry: written beside the .inf, which does not carry it");
        }
    }

    // A folder as its DIRS entry spells it, unescaped.
    std::string DirText(uint16_t id)
    {
        const cab::DirEntry* dir = c_.Dir(id);
        // An unknown id gives an empty folder, not an error. Macros stay as they are here, so
        // callers quote the result with macros set.
        return dir ? Joined(dir->parts, "DIRS id " + std::to_string(id)) : "";
    }

    void Header()
    {
        Line(head_, "[Version]");
        Line(head_, "Signature = \"$Windows NT$\"");
        Line(head_, "Provider = " + Quoted(Text(c_.provider, "PROVIDER")));
        Line(head_, "CESignature = \"$Windows CE$\"");
        Line(head_, "");
        Line(head_, "[CEStrings]");
        if (c_.appName.empty())
            Note("APPNAME", "the application has no name, and an .inf must give one: pack makes nothing of this .inf "
                            "until its AppName names the application");
        Line(head_, "AppName = " + Quoted(Text(c_.appName, "APPNAME")));
        Line(head_, "InstallDir = " + InstallDir());
        Line(head_, "");
        // Gathered apart from head_, so that [CEDevice] is left out when the control file sets
        // none of its values.
        std::string device;
        if (c_.architecture)
            Line(device, "ProcessorType = " + std::to_string(c_.architecture));
        std::string platforms;
        // A quoted text is never empty, so after the first platform each one gets its comma.
        for (const std::string& p : c_.unsupported)
            platforms += (platforms.empty() ? "" : ",") + Quoted(Text(p, "UNSUPPORTED"));
        if (!platforms.empty())
            Line(device, "UnsupportedPlatforms = " + platforms);
        auto version = [](uint32_t major, uint32_t minor) {
            char text[32];
            // The minor number has at least two digits: 3 and 0 give 3.00, 4 and 2 give 4.02, and
            // 4 and 20 give 4.20.
            std::snprintf(text, sizeof text, "%u.%02u", major, minor);
            return std::string(text);
        };
        // Both numbers 0 mean no bound, and the line is left out; a single 0 is still written.
        if (c_.minMajor || c_.minMinor)
            Line(device, "VersionMin = " + version(c_.minMajor, c_.minMinor));
        if (c_.maxMajor || c_.maxMinor)
            Line(device, "VersionMax = " + version(c_.maxMajor, c_.maxMinor));
        if (c_.minBuild)
            Line(device, "BuildMin = " + std::to_string(c_.minBuild));
        // Values with the top bit set are written in hexadecimal: 0xE0000000 stays in that form,
        // while 1000 is written as 1000.
        if (c_.maxBuild)
            Line(device, "BuildMax = " + (c_.maxBuild >= 0x80000000u ? Hex8(c_.maxBuild) : std::to_string(c_.maxBuild)));
        if (!device.empty())
            head_ += "[CEDevice]\r\n" + device + "\r\n";
    }

    // The folder the reader chose, as the DIRS entry that names it spells it.
    std::string InstallDir()
    {
        for (const auto& [id, folder] : cab_.folders) {
            std::string text = DirText(id);
            // Both must hold: the folder is the chosen one, and its own spelling starts with
            // %CE1%. Several entries may match, and the first is taken.
            if (device::names::Same(folder, cab_.installDir) && SameName(text.substr(0, 5), "%CE1%"))
                return Quoted(text, true);
        }
        // No entry qualifies, so the folder is made from the application's name.
        return Quoted("%CE1%\\" + Text(c_.appName, "APPNAME"), true);
    }

    void Files()
    {
        std::string section;
        uint16_t dir = 0;
        for (const cab::FileEntry& file : c_.files) {
            std::string where = "FILES id " + std::to_string(file.id);
            // Compares with the file before, not with all earlier ones, so files in folders A, B,
            // A make Files.1, Files.2 and Files.3 and keep their order. The empty section covers
            // the first file, whose folder may equal the initial 0.
            if (section.empty() || file.dir != dir) {
                dir = file.dir;
                section = "Files." + std::to_string(copyFiles_.size() + 1);
                copyFiles_.push_back(section);
                folders_.push_back({section, DirText(dir)});
                if (SameName(folders_.back().second.substr(0, 12), "%InstallDir%"))
                    Note("DIRS id " + std::to_string(dir), "a folder under %InstallDir%, which pack writes as the folder "
                                                           "InstallDir names");
                // Keeps the first section made for a folder; Shortcuts names that one when a link
                // points at the folder.
                sectionOfDir_.try_emplace(dir, section);
                Line(body_, "");
                Line(body_, "[" + section + "]");
            }
            uint32_t flags = file.flags;
            if (flags & ~kKnownFileFlags)
                Note(where, "the flags " + Hex8(flags) + " hold bits no CopyFiles flag is: the .inf leaves them out");
            std::string name = Text(file.name, where);
            if (flags & cab::kFileSelfRegister)
                selfRegister_.push_back(Quoted(name));
            // Shortcuts reads this count to tell whether a target's name is ambiguous.
            filesByName_[Folded(name)]++;
            const cab::Member* member = cab_.container.Find(file.id);
            // The distance from the start of the members is the member's index, which is the key
            // of hostNames_. A file without a member gets an empty source, which Sources leaves
            // out.
            std::string source = member ? hostNames_[static_cast<size_t>(member - cab_.container.members.data())] : "";
            sources_list_.push_back(source);
            // The self-registering bit is cleared because CESelfRegister carries it by name.
            Line(body_, Quoted(name) + "," + Quoted(source) + ",," + Hex8(flags & kKnownFileFlags & ~cab::kFileSelfRegister));
        }
    }

    // Gives the fields that follow the flags on an AddReg line, each with its own leading comma,
    // so an empty result adds nothing.
    std::string ValueFields(const cab::KeyEntry& key, uint32_t flags, const std::string& where)
    {
        uint32_t type = flags & (cab::kValueTypeMask | kExpandString);
        std::string_view bytes = key.value;
        bool macros = key.substitute == 1;
        if (type == cab::kValueDword && bytes.size() == 4) {
            uint32_t n = 0;
            // The value is stored low byte first, so the loop starts at the last byte: 78 56 34 12
            // becomes 0x12345678.
            for (int i = 3; i >= 0; i--)
                n = (n << 8) | static_cast<uint8_t>(bytes[static_cast<size_t>(i)]);
            return "," + Hex8(n);
        }
        // A DWORD that is not four bytes long also lands here, and its bytes are written as they
        // are: 0A FF gives ,0a,ff.
        if (type == cab::kValueBinary || type == cab::kValueDword) {
            std::string out;
            for (char c : bytes) {
                char text[8];
                std::snprintf(text, sizeof text, ",%02x", static_cast<uint8_t>(c));
                out += text;
            }
            return out;
        }
        std::vector<std::string> texts;
        while (!bytes.empty()) {
            // Without a NUL the rest of the bytes is the text. The min on the removal below keeps
            // the step from passing the end.
            size_t nul = std::min(bytes.find('\0'), bytes.size());
            texts.push_back(Text(std::string(bytes.substr(0, nul)), where));
            bytes.remove_prefix(std::min(nul + 1, bytes.size()));
            // Any type but a multi-string ends at its first NUL; what follows is not written.
            if (type != cab::kValueMultiString)
                break;
        }
        // Drops the terminators only. "a", "b" and the empty text of the final NUL leave two
        // fields, while an empty text between two others stays.
        while (type == cab::kValueMultiString && !texts.empty() && texts.back().empty())
            texts.pop_back();
        if (macros && std::none_of(texts.begin(), texts.end(), [](const std::string& t) {
                // The two forms differ only where a macro was kept: %CE1% against %%CE1%%.
                return Escaped(t, true) != Escaped(t, false);
            }))
            Note(where, "marked for the device to substitute %CEn% and %InstallDir%, and holding neither: the .inf "
                        "leaves the mark out");
        std::string out;
        for (const std::string& text : texts)
            out += "," + Quoted(text, macros);
        // A string without data still needs its field, so it is written as an empty quoted text; a
        // multi-string without texts writes none.
        return type == cab::kValueMultiString || !out.empty() ? out : ",\"\"";
    }

    void Registry()
    {
        std::set<uint16_t> hivesUsed;
        for (const cab::KeyEntry& key : c_.keys) {
            std::string where = "REGKEYS id " + std::to_string(key.id);
            const cab::HiveEntry* hive = c_.Hive(key.hive);
            if (!hive)
                continue;
            // Marked before the root is tested, so a key skipped for its root is not also noted
            // below as one without a value.
            hivesUsed.insert(hive->id);
            static const char* const kRoots[] = {"", "HKCR", "HKCU", "HKLM", "HKU"};
            uint32_t flags = key.typeFlags;
            uint32_t known = cab::kValueTypeMask | kExpandString | cab::kValueNoOverwrite;
            uint32_t type = flags & (cab::kValueTypeMask | kExpandString);
            // The expand-string type is accepted only as exactly that value; with part of its
            // bits, or with other type bits beside them, the stored flags cannot be written as
            // they are.
            if ((flags & ~known) || ((type & kExpandString) && type != kExpandString)) {
                Note(where, "the type and flags " + Hex8(flags) + " hold bits no AddReg type or flag is: the .inf "
                            "writes the type the reader takes");
                // ValueFields gets these same flags, so the type on the line and the way its data
                // is written agree.
                flags = (flags & cab::kValueNoOverwrite) | (type == kExpandString ? type : flags & cab::kValueTypeMask);
            }
            if (key.substitute > 1 || (key.substitute == 1 && type != cab::kValueString &&
                                       type != cab::kValueMultiString && type != kExpandString))
                Note(where, "a substitute mark of " + std::to_string(key.substitute) + " that pack does not make");
            // Only 1 to 4 have a root name; the test also guards the index into kRoots.
            if (hive->root < 1 || hive->root > 4)
                continue;
            // The heading waits for the first line, so an empty registry_ tells Install to leave
            // AddReg out.
            if (registry_.empty()) {
                Line(registry_, "");
                Line(registry_, "[Registry]");
            }
            Line(registry_, std::string(kRoots[hive->root]) + "," +
                                Quoted(Joined(hive->parts, "REGHIVES id " + std::to_string(hive->id))) + "," +
                                Quoted(Text(key.name, where)) + "," + Hex8(flags) + ValueFields(key, flags, where));
        }
        // Runs after all the values, when hivesUsed is complete.
        for (const cab::HiveEntry& hive : c_.hives)
            if (!hivesUsed.count(hive.id))
                Note("REGHIVES id " + std::to_string(hive.id), "a key without a value, which the .inf does not carry");
        body_ += registry_;
    }

    void Shortcuts()
    {
        std::string lines;
        for (const cab::LinkEntry& link : c_.links) {
            std::string where = "LINKS id " + std::to_string(link.id);
            std::vector<std::string> names;
            for (uint16_t id : link.parts)
                if (const cab::StringEntry* s = c_.String(id))
                    names.push_back(Text(s->text, where));
            if (names.empty())
                continue;
            // The last part is the shortcut and the ones before it are folders: "Games" and
            // "Chess.lnk" with base 2 give the name Chess.lnk in %CE2%\Games.
            std::string name = names.back();
            names.pop_back();
            std::string place = link.base == 0 ? "%InstallDir%" : "%CE" + std::to_string(link.base) + "%";
            for (const std::string& folder : names)
                place += "\\" + folder;
            if (name.size() < 4 || !SameName(name.substr(name.size() - 4), ".lnk"))
                Note(where, "the shortcut's name has no .lnk, which pack adds");
            if (link.unknown)
                Note(where, "its second field (" + std::to_string(link.unknown) + ") is not carried: pack writes 0");
            std::string target;
            if (link.kind == 1) {
                const cab::FileEntry* file = c_.File(link.target);
                target = file ? Text(file->name, where) : "";
                // Needs the counts that Files made; before that step each name would look unique.
                if (file && filesByName_[Folded(target)] > 1)
                    Note(where, "its target's name is shared by another file, and a shortcut names its target by name");
                // A target that no file entry has becomes an empty quoted name.
                target = Quoted(target);
            } else if (link.target == 0) {
                target = "%InstallDir%";
            } else {
                auto section = sectionOfDir_.find(link.target);
                // No file goes to this folder, so no section stands for it. One named after its id
                // is added to folders_ for Destinations to place, and remembered so that a second
                // link to the folder uses it again.
                if (section == sectionOfDir_.end()) {
                    std::string folder = "Folder." + std::to_string(link.target);
                    folders_.push_back({folder, DirText(link.target)});
                    section = sectionOfDir_.emplace(link.target, folder).first;
                }
                target = section->second;
            }
            // The first shortcut's folder stands for the whole section in [DestinationDirs]. It is
            // set only when a line is written, so Install and Destinations test it to see whether
            // there are shortcuts.
            if (shortcutPlace_.empty())
                shortcutPlace_ = place;
            // The second field is 0 for a file and 1 for a folder. The place is quoted with
            // macros, so its %CEn% or %InstallDir% is kept.
            lines += Quoted(name) + "," + (link.kind == 1 ? "0" : "1") + "," + target + "," + Quoted(place, true) + "\r\n";
        }
        if (!lines.empty())
            body_ += "\r\n[Shortcuts]\r\n" + lines;
    }

    void Install()
    {
        Line(install_, "[DefaultInstall]");
        std::string copy;
        // Section names keep the order of the files; a cabinet without files leaves the value
        // empty, but the line is still written.
        for (const std::string& s : copyFiles_)
            copy += (copy.empty() ? "" : ",") + s;
        Line(install_, "CopyFiles = " + copy);
        if (!registry_.empty())
            Line(install_, "AddReg = Registry");
        if (!shortcutPlace_.empty())
            Line(install_, "CEShortcuts = Shortcuts");
        // An index into the members, negative when there is no such DLL, so it must be tested
        // before the cast.
        if (cab_.setupDll >= 0)
            Line(install_, "CESetupDLL = " + Quoted(hostNames_[static_cast<size_t>(cab_.setupDll)]));
        std::string self;
        for (const std::string& name : selfRegister_)
            self += (self.empty() ? "" : ",") + name;
        if (!self.empty())
            Line(install_, "CESelfRegister = " + self);
        Line(install_, "");
    }

    void Sources()
    {
        Line(sources_, "[SourceDisksNames]");
        // The single disk has the folder ".", so the sources are found beside the .inf.
        Line(sources_, "1 = ,\"the cabinet's members\",,.");
        Line(sources_, "");
        Line(sources_, "[SourceDisksFiles]");
        // Two files may share one member, which is then listed once; the names are compared
        // folded.
        std::set<std::string> listed;
        for (const std::string& source : sources_list_)
            if (!source.empty() && listed.insert(Folded(source)).second)
                Line(sources_, Quoted(source) + " = 1");
        if (cab_.setupDll >= 0)
            Line(sources_, Quoted(hostNames_[static_cast<size_t>(cab_.setupDll)]) + " = 1");
        Line(sources_, "");
    }

    void Destinations()
    {
        Line(destinations_, "[DestinationDirs]");
        for (const auto& [section, folder] : folders_)
            Line(destinations_, section + " = 0," + Quoted(folder, true));
        if (!shortcutPlace_.empty())
            Line(destinations_, "Shortcuts = 0," + Quoted(shortcutPlace_, true));
    }

    const cab::Cabinet& cab_;
    const cab::Control& c_;
    std::string_view name_;
    unsigned codePage_;
    Unpacked out_;
    std::map<size_t, std::string> hostNames_;  // member index -> host file name
    std::string head_, install_, sources_, destinations_, body_, registry_;
    std::vector<std::string> copyFiles_;
    std::vector<std::pair<std::string, std::string>> folders_;  // [DestinationDirs]: section, folder (escaped)
    // DIRS id to the first section that stands for it, filled by Files and, for folders without
    // files, by Shortcuts.
    std::map<uint16_t, std::string> sectionOfDir_;
    std::vector<std::string> selfRegister_;
    std::map<std::string, int> filesByName_;
    // One source for each file entry, in order; empty where the entry has no member.
    std::vector<std::string> sources_list_;
    std::string shortcutPlace_;
};

}  // namespace

std::string InfNameFor(std::string_view cabinetName)
{
    size_t slash = cabinetName.rfind('/');
    std::string_view leaf = cabinetName.substr(slash == std::string_view::npos ? 0 : slash + 1);
    size_t dot = leaf.rfind('.');
    // Cuts at the last dot, so dir/App.v2.cab gives App.v2.inf. A dot in front is part of the
    // name: .cab gives .cab.inf. Without a dot the whole leaf is kept.
    return std::string(leaf.substr(0, dot == 0 ? leaf.size() : dot)) + ".inf";
}

Unpacked Unpack(const cab::Cabinet& cabinet, std::string_view cabinetName, unsigned codePage)
{
    // The writer lives only for this expression, so what it refers to need last no longer than the
    // call.
    return Writer(cabinet, cabinetName, codePage).Run();
}

}  // namespace inf
