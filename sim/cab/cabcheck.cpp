// cabcheck.cpp - the cabinet checker.
//
//   container   the .000 first and the rest in descending order, every
//               member listed, compression NONE or MSZIP, 8.3 names, the
//               application's name within 40 characters
//   move list   one InWcopy.ini, in %CE2%, replaced whenever present, then
//               the list itself against the files of the installation folder
//   setup DLL   a .999 that is a PE file exporting exactly the three hooks
//               under the name SETUP.dll, for the cabinet's processor, built
//               for the device rather than the desktop
//   the rest    flags and roots the stand-in does not carry out, notes from
//               reading the cabinet, and what no device can take
#include "sim/cab/cabcheck.h"

#include "sim/cab/ascii.h"
#include "coredll/host/device.h"
#include "ce/bridge/served.h"
#include "ce/pe.h"

#include <algorithm>
#include <charconv>
#include <set>

namespace cab {
namespace {

using ce::MachineName;
using ce::MachinesFor;
using ce::NotPe;
using ce::PeFacts;
using ce::ReadPe;

// Both directions of the name lookup search this table, and ArchitectureNames prints it in this
// order. Names must be lower case, because ArchitectureFromName lowers its input before comparing
// and would not match an entry with a capital.
const std::pair<uint32_t, const char*> kArchitectures[] = {
    {0, "any"},         {103, "sh3"},        {104, "sh4"},       {386, "i386"},      {486, "i486"},
    {586, "i586"},      {601, "ppc601"},     {603, "ppc603"},    {604, "ppc604"},    {620, "ppc620"},
    {821, "mpc821"},    {1824, "arm720"},    {2080, "arm820"},   {2336, "arm920"},   {2577, "strongarm"},
    {4000, "mips"},     {10003, "sh3-hitachi"}, {10004, "sh3e"}, {10005, "sh4-hitachi"}, {21064, "alpha"},
    {70001, "arm7tdmi"},
};

// Carries one check of one cabinet: the steps append findings to out_ in the order Run calls them,
// and none stops the next. The object is good for a single Run, which moves out_ away, and it
// keeps a reference to the cabinet, which must outlive it.
class Checker {
public:
    Checker(const Cabinet& cabinet, unsigned codePage) : cab_(cabinet), codePage_(codePage) {}

    CabCheck Run()
    {
        CheckContainer();
        CheckNames();
        CheckMoveList();
        CheckSetupDll();
        CheckRest();
        // Counting waits until the last step is done because CheckMoveList appends the list's own
        // findings straight to out_.diagnostics, past Error and Warning. A counter kept in those
        // two helpers would miss them.
        for (const CabDiagnostic& d : out_.diagnostics)
            (d.severity == listcheck::Severity::Error ? out_.errors : out_.warnings)++;
        return std::move(out_);
    }

private:
    void Error(const std::string& where, const std::string& message)
    {
        out_.diagnostics.push_back({where, listcheck::Severity::Error, message});
    }
    void Warning(const std::string& where, const std::string& message)
    {
        out_.diagnostics.push_back({where, listcheck::Severity::Warning, message});
    }
    // Builds the "where" of a finding about a control file entry, for example "ZENTROVA.000: FILES
    // id 3".
    std::string Entry(const char* section, uint16_t id) const
    {
        return cab_.controlMember + ": " + section + " id " + std::to_string(id);
    }

    void CheckContainer()
    {
        const std::vector<Member>& members = cab_.container.members;
        // front() needs at least one member. ParseCabinet ensures that, since FindMembers throws
        // when there is no .000.
        if (members.front().number != 0)
            Error(cab_.controlMember, "the .000 is not the cabinet's first member (" + members.front().name +
                                          " is): older devices read it first and fail otherwise");
        // Starts at 2 because the step from the .000 to the member after it has to rise. Numbers
        // 0, 999, 2, 1 pass; 0, 1, 2 is reported at the last member. A pair with an unnumbered
        // member (negative number) is skipped, and equal numbers pass here.
        for (size_t i = 2; i < members.size(); i++)
            if (members[i].number >= 0 && members[i - 1].number >= 0 && members[i].number > members[i - 1].number) {
                Warning(members[i].name, "members after the .000 are not in descending order of number (it follows " +
                                             members[i - 1].name + ")");
                // One warning is enough: a cabinet in ascending order would otherwise repeat it
                // for nearly every member.
                break;
            }
        // Holds the compression names already reported, so a cabinet packed throughout with one
        // unsupported method gets a single error, at the first member that uses it.
        std::set<std::string> bad;
        for (const Member& m : members) {
            if (m.compression != Compression::None && m.compression != Compression::MsZip &&
                bad.insert(std::string(CompressionName(m.compression))).second)
                Error(m.name, "compressed with " + std::string(CompressionName(m.compression)) +
                                  ": devices read only NONE and MSZIP");
            // The member's index comes from its address in the vector, so m has to stay a
            // reference; a copy would break the subtraction. _setup.xml is exempt because it is
            // found by name, not by number. The chain gives a member at most one of these three
            // findings, and 0 and 999 skip the FILES lookup because they are the control file and
            // the setup DLL.
            if (m.number < 0 && static_cast<int>(&m - members.data()) != cab_.setupXml)
                Error(m.name, "the member has no three-digit number, so no entry can name it");
            else if (m.number > 0 && m.number < 999 && !cab_.control.File(static_cast<uint16_t>(m.number)))
                Error(m.name, "no FILES entry has the id " + std::to_string(m.number) + ": the installer never places it");
            else if (m.number >= 0 && !Is83(m.name))
                Warning(m.name, "the member's name is not in 8.3 form");
        }
    }

    static bool Is83(const std::string& name)
    {
        // The first dot must follow one to eight characters and start the last four, so
        // "ZENTROVA.000" passes with 8 and 4. Spaces, control characters and bytes outside ASCII
        // fail whether char is signed or not: they are either negative or at least 0x7F.
        size_t dot = name.find('.');
        return dot != std::string::npos && dot >= 1 && dot <= 8 && name.size() - dot == 4 &&
               std::all_of(name.begin(), name.end(), [](char c) { return c > ' ' && c < 0x7F; });
    }

    void CheckNames()
    {
        std::string header = cab_.controlMember + ": APPNAME";
        if (cab_.appName.empty())
            Error(header, "the application has no name");
        else if (cab_.appName.size() > kMaxAppNameChars)
            Error(header, "the application's name has " + std::to_string(cab_.appName.size()) +
                              " characters; the installer takes at most " + std::to_string(kMaxAppNameChars));
        if (cab_.provider.empty())
            Warning(cab_.controlMember + ": PROVIDER", "the provider is empty");
    }

    // Collects the files named InWcopy.ini wherever they go, then requires exactly one. With none
    // or several it returns early, leaving listMember empty and list unset, as there is no single
    // list to check.
    void CheckMoveList()
    {
        std::vector<const PlacedFile*> lists;
        for (const PlacedFile& file : cab_.files) {
            // For a path without a backslash, rfind gives npos and adding 1 wraps to 0, so the
            // whole path is taken as the name.
            std::u16string name = file.path.substr(file.path.rfind(u'\\') + 1);
            if (device::names::Same(name, device::FromUtf8(listcheck::kListName)))
                lists.push_back(&file);
        }
        if (lists.empty()) {
            Error(cab_.controlMember + ": FILES", "no file is named InWcopy.ini: the setup DLL finds no move list");
            return;
        }
        if (lists.size() > 1) {
            for (const PlacedFile* list : lists)
                Error(Entry("FILES", list->id), "one of " + std::to_string(lists.size()) +
                                                     " files named InWcopy.ini: the cabinet must carry exactly one");
            return;
        }
        const PlacedFile& list = *lists.front();
        std::string where = Entry("FILES", list.id);
        // The comparison is between resolved folders, so what counts is where the file lands on
        // this device, not how the entry spelled it.
        const std::u16string& listFolder = cab_.ceFolders.path[kListCeFolder];
        if (!device::names::Same(list.folder, listFolder))
            Error(where, "InWcopy.ini goes to " + device::ToUtf8(list.folder) + "; the setup DLL reads it from " +
                             kListCeMacro + " (" + device::ToUtf8(listFolder) + ")");
        // The flag tests are independent and do not return: one list can collect several findings
        // about its placement and still have its contents checked below.
        if (list.flags & kFileNeverOverwrite)
            Error(where, "InWcopy.ini is marked never to overwrite (0x10): a stale list left on the device stays and "
                         "is carried out instead");
        if (list.flags & kFileOnlyIfExists)
            Error(where, "InWcopy.ini is marked to be copied only if it exists (0x400): on a clean device the setup "
                         "DLL finds no list");
        if (list.flags & kFileKeepNewer)
            Warning(where, "InWcopy.ini is not copied over a newer file (0x20000000): a stale list with a later date "
                           "stays in place");
        out_.listMember = list.member;
        listcheck::CheckOptions options;
        options.installDir = cab_.installDir;
        options.codePage = codePage_;
        // Names are relative to the installation folder, so with \Program Files\App the file
        // \Program Files\App\bin\a.dll counts as bin\a.dll. Files placed elsewhere are left out,
        // and the set folds duplicates.
        std::vector<std::u16string> names = cab_.InstallFolderNames();
        options.packageFiles = std::set<std::u16string>(names.begin(), names.end());
        out_.list = listcheck::CheckList(cab_.MemberOf(list).bytes, options);
        // The list's findings are copied under the member's name, as in "ZENTROVA.004:2:1", so
        // they join the cabinet's output and totals. The originals stay in out_.list.
        for (const listcheck::Diagnostic& d : out_.list->diagnostics)
            out_.diagnostics.push_back(
                {list.member + ":" + std::to_string(d.line) + ":" + std::to_string(d.column), d.severity, d.message});
    }

    void CheckExports(const PeFacts& pe, const std::string& where)
    {
        // Returns here so that a DLL without exports gets one error rather than one more for each
        // missing hook.
        if (!pe.hasExports) {
            Error(where, "the setup DLL exports nothing: the installer finds no Install_Init");
            return;
        }
        if (pe.exportName != "SETUP.dll")
            Error(where, "the export directory is named \"" + pe.exportName + "\", not \"SETUP.dll\"");
        // Two sets compared both ways: the first loop finds missing hooks, the second finds
        // extras. Names must match exactly, including case, and findings come out in sorted order.
        std::set<std::string> want{"Install_Init", "Install_Exit", "Uninstall_Init"};
        std::set<std::string> have(pe.exports.begin(), pe.exports.end());
        for (const std::string& name : want)
            if (!have.count(name))
                Error(where, "the setup DLL does not export " + name);
        for (const std::string& name : have)
            if (!want.count(name))
                Error(where, "the setup DLL exports " + name + " beside the three hooks");
    }

    void CheckSetupDll()
    {
        if (cab_.setupDll < 0) {
            Error(cab_.controlMember, "the cabinet holds no .999 setup DLL: the installer runs no hooks");
            return;
        }
        const Member& dll = cab_.container.members[static_cast<size_t>(cab_.setupDll)];
        PeFacts pe;
        try {
            pe = ReadPe(dll.bytes);
        } catch (const NotPe& e) {
            // Leaving here keeps out_.setupDll empty, which is how a caller tells that the .999
            // could not be read as a PE file.
            Error(dll.name, std::string("the setup DLL is not a PE file: ") + e.what());
            return;
        }
        CheckExports(pe, dll.name);
        uint32_t arch = cab_.control.architecture;
        // An architecture may map to several machine types, and matching one of them is enough.
        // The order of the branches matters: the last reads machines.front(), which needs the
        // empty case ruled out first.
        std::vector<uint16_t> machines = MachinesFor(arch);
        if (arch == 0)
            Warning(dll.name, "the cabinet is for any processor, but the setup DLL is native code for " +
                                  MachineName(pe.machine) + ": name the processor with the architecture field");
        else if (machines.empty())
            Warning(dll.name, "no PE machine type is known for the architecture " + ArchitectureName(arch) +
                                  ": the setup DLL's " + MachineName(pe.machine) + " is not compared");
        else if (std::find(machines.begin(), machines.end(), pe.machine) == machines.end())
            Error(dll.name, "the setup DLL is for " + MachineName(pe.machine) + " but the cabinet for " +
                                ArchitectureName(arch) + " (" + MachineName(machines.front()) + ")");
        // Both conditions must hold: an AMD64 DLL counts as desktop even with the CE subsystem,
        // and an ARM DLL counts as desktop without it.
        bool device = pe.machine != ce::kMachineAmd64 && pe.subsystem == ce::kSubsystemWindowsCeGui;
        if (!device)
            Warning(dll.name, "a desktop DLL (machine " + MachineName(pe.machine) + ", subsystem " +
                                  std::to_string(pe.subsystem) +
                                  "): a device loads a Windows CE DLL (subsystem 9, WINDOWS_CE_GUI), as the "
                                  "presets ce-armv4, ce-armv4i and ce-x86 build");
        std::vector<std::string> unserved = ce::UnservedImports(pe);
        bool loaderRuns = pe.machine == ce::kMachineArm || pe.machine == ce::kMachineThumb || pe.machine == ce::kMachineI386;
        // Unserved imports are reported only for a CE DLL on one of the three machines above. A
        // desktop DLL has its own warning already, and for other processors nothing is said about
        // the bridge.
        if (device && loaderRuns && !unserved.empty())
            Warning(dll.name, "the setup DLL imports what setupsim's bridge to the stand-in does not serve: " +
                                  ce::UnservedText(unserved) +
                                  ": install refuses to run it (--hooks host runs the host module in its stead)");
        // Worked out again because the words claim that the processor runs the DLL only on a
        // positive match. Otherwise an empty name is passed and SetupDllWords drops that phrase.
        bool matches = !machines.empty() && std::find(machines.begin(), machines.end(), pe.machine) != machines.end();
        out_.setupDll = SetupDllWords(pe, device, matches ? ArchitectureName(arch) : "");
    }

    // What the setup DLL is, in a line: what a device's loader reads first.
    static std::string SetupDllWords(const PeFacts& pe, bool device, const std::string& processor)
    {
        // The minor version is padded to two digits, so 4 and 2 give "4.02" while 4 and 20 give
        // "4.20".
        std::string words = device ? "a Windows CE " + std::to_string(pe.subsystemMajor) + "." +
                                         (pe.subsystemMinor < 10 ? "0" : "") + std::to_string(pe.subsystemMinor) +
                                         " DLL for " + MachineName(pe.machine)
                                   : "a desktop DLL for " + MachineName(pe.machine);
        if (!processor.empty())
            words += ", which the cabinet's " + processor + " runs";
        // The first import is recognised by its address, which needs the loop variable to be a
        // reference. It opens the phrase and later ones follow a comma, as in "; imports 12 calls
        // from a.dll, 1 call from b.dll".
        for (const ce::PeImport& import : pe.imports)
            words += (&import == &pe.imports.front() ? "; imports " : ", ") + std::to_string(import.names.size()) +
                     (import.names.size() == 1 ? " call" : " calls") + " from " + import.dll;
        return words;
    }

    void CheckRest()
    {
        // The limit itself is already too long: a path of exactly kDevicePathChars characters is
        // an error, and one character fewer passes.
        for (const auto& [id, folder] : cab_.folders)
            if (folder.size() >= kDevicePathChars)
                Error(Entry("DIRS", id), "the folder's path has " + std::to_string(folder.size()) +
                                             " characters; the device takes " + std::to_string(kDevicePathChars - 1) +
                                             " at most: install refuses the cabinet");
        for (const PlacedFile& file : cab_.files)
            if (file.path.size() >= kDevicePathChars)
                Error(Entry("FILES", file.id), "the file's path " + device::ToUtf8(file.path) + " has " +
                                                   std::to_string(file.path.size()) + " characters; the device takes " +
                                                   std::to_string(kDevicePathChars - 1) + " at most");
        for (const PlacedFile& file : cab_.files)
            if (file.flags & kFileSelfRegister)
                Warning(Entry("FILES", file.id), "marked self-registering (0x10000000): setupsim does not run it");
        // Reads the control file's entries rather than the placed values, because the type is held
        // in some bits of typeFlags and has to be masked out from the other flags.
        for (const KeyEntry& key : cab_.control.keys)
            if ((key.typeFlags & kValueTypeBits) == kValueExpandString)
                Warning(Entry("REGKEYS", key.id), "an expandable string (0x20000): the platform documents the string, "
                                                  "multi-string, binary and DWORD types for Windows CE, and what a "
                                                  "device makes of this one is not documented; setupsim writes "
                                                  "REG_EXPAND_SZ");
        for (const PlacedValue& value : cab_.values)
            if (value.root == kRootClasses || value.root == kRootUsers)
                Warning(Entry("REGKEYS", value.id), "the stand-in device has only HKEY_LOCAL_MACHINE and "
                                                    "HKEY_CURRENT_USER: setupsim counts this value failed");
        for (const PlacedLink& link : cab_.links) {
            // A path shorter than four characters is taken whole. Without the test, the unsigned
            // subtraction would wrap and substr would throw.
            std::u16string tail = link.path.substr(link.path.size() >= 4 ? link.path.size() - 4 : 0);
            if (!device::names::Same(tail, u".lnk"))
                Warning(Entry("LINKS", link.id), "the shortcut's name \"" + device::ToUtf8(link.path) +
                                                     "\" does not end in .lnk: the shell may not show it as one");
        }
        for (const Note& note : cab_.notes)
            Warning(note.where, note.message);
        // These are errors while notes are warnings, because ResolveCabinet throws on the first
        // unplaceable entry when installing. They can be listed here only for a cabinet resolved
        // without that option.
        for (const Note& note : cab_.unplaceable)
            Error(note.where, note.message + ": setupsim install refuses the cabinet");
    }

    // A reference, not a copy: members' bytes are read in place.
    const Cabinet& cab_;
    unsigned codePage_;
    // Filled by the steps and moved out at the end of Run.
    CabCheck out_;
};

}  // namespace

CabCheck CheckCabinet(const Cabinet& cabinet, unsigned codePage) { return Checker(cabinet, codePage).Run(); }

// Gives, for example, "app.cab:ZENTROVA.000: FILES id 3: error: ..." for an entry, or
// "app.cab:ZENTROVA.004:2:1: warning: ..." for a line of the move list.
std::string FormatCabDiagnostic(const std::string& file, const CabDiagnostic& d)
{
    return file + ":" + d.where + ": " + (d.severity == listcheck::Severity::Error ? "error" : "warning") + ": " +
           d.message;
}

// Takes a table name or its number in decimal: "arm920" and "2336" both give 2336. Numbers are
// compared as text, so "0386" is not found, and a number outside the table gives nullopt.
std::optional<uint32_t> ArchitectureFromName(std::string_view name)
{
    std::string lower = AsciiLower(name);
    for (auto [number, text] : kArchitectures)
        if (lower == text || lower == std::to_string(number))
            return number;
    // Aliases kept out of the table, so ArchitectureNames does not list them and 386 still reads
    // back as "i386".
    if (lower == "x86" || lower == "intel")
        return 386;
    return std::nullopt;
}

// Wider than ArchitectureFromName: the table and aliases win, then a plain decimal number is taken
// even if the table lacks it. "x86" gives 386 and "5000" gives 5000.
std::optional<uint32_t> ProcessorNumber(std::string_view named)
{
    std::optional<uint32_t> processor = ArchitectureFromName(named);
    uint32_t number = 0;
    auto [end, error] = std::from_chars(named.data(), named.data() + named.size(), number);
    // The number must use up the whole text and fit 32 bits, so "12ab", an empty text and
    // "4294967296" all give nullopt.
    if (!processor && error == std::errc() && end == named.data() + named.size())
        processor = number;
    return processor;
}

// 2577 gives "strongarm (2577)", and a number not in the table, such as 5000, gives "5000
// (unknown)", so messages show the number either way.
std::string ArchitectureName(uint32_t architecture)
{
    for (auto [number, text] : kArchitectures)
        if (number == architecture)
            return std::string(text) + " (" + std::to_string(number) + ")";
    return std::to_string(architecture) + " (unknown)";
}

// Yields "any 0, sh3 103, ..." in table order.
std::string ArchitectureNames()
{
    std::string out;
    for (auto [number, text] : kArchitectures)
        out += (out.empty() ? "" : ", ") + std::string(text) + " " + std::to_string(number);
    return out;
}

}  // namespace cab
