// pack.cpp - the package folder read, laid out as a control file, and the
// members named and ordered.
//
//   files       regular files only, sorted by their path in the package;
//               InWcopy.ini at the top goes to %CE2%, the rest below the
//               installation folder, one DIRS entry per folder
//   strings     one STRINGS entry per distinct text, each in the device's
//               code page; a name the code page cannot hold is refused
//   members     .000 first, .999, then the files from the highest number
//               down; all with the container's one fixed date
#include "sim/cab/pack.h"

#include "coredll/host/device.h"
#include "sim/cab/cabinet.h"

#include <algorithm>
#include <cctype>
#include <fstream>
#include <iterator>
#include <map>

namespace fs = std::filesystem;

namespace cab {
namespace {

// Packs a host folder in two stages. PlanPack gives the options to a Planner, which checks them,
// numbers strings, folders and files into a Control and ends with the members in memory;
// BuildCabinet then passes those to the container writer. Planner::Run depends on its order: the
// two fixed DIRS entries come before the files, whose folders are numbered after them, and the
// control file is turned into bytes last, once each file has its entry. Header texts, strings and
// file names go through Encoded, so one code page check covers them.
constexpr uint32_t kPlacedFlags = kFileIgnoreDate;  // a new build always replaces the old file
constexpr uint16_t kInstallDirId = 1;
constexpr uint16_t kWindowsDirId = 2;

std::string Quoted(const fs::path& path) { return "\"" + path.string() + "\""; }

// is_regular_file follows links, so the setup DLL may be given through one, whereas PackageFiles
// has already refused links inside the package.
std::string ReadFile(const fs::path& file, const char* what)
{
    std::error_code error;
    if (!fs::is_regular_file(file, error))
        throw PackError(Quoted(file) + ": the " + std::string(what) + " is not a file");
    // Tested before anything is read into memory. file_size returns the largest uintmax_t when it
    // fails, so a file whose size cannot be had stops here too.
    if (fs::file_size(file, error) > kMaxMemberBytes)
        throw PackError(Quoted(file) + ": larger than the bound of " + std::to_string(kMaxMemberBytes >> 20) + " MiB");
    std::ifstream in(file, std::ios::binary);
    std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (!in.good() && !in.eof())
        throw PackError(Quoted(file) + ": cannot read the " + std::string(what));
    return bytes;
}

bool IsInvalidNameChar(char16_t c) { return device::names::IsForbidden(c) || device::names::IsSeparator(c); }

// Serves one run: Run moves plan_ out and Members empties payload_. It keeps a reference to the
// options, which must outlive it.
class Planner {
public:
    explicit Planner(const PackOptions& options) : options_(options) {}

    PackPlan Run()
    {
        CheckHeader();
        std::vector<fs::path> files = PackageFiles();
        // These two must come first and in this order: their ids are constants, and DirFor numbers
        // later folders from the size of dirs, so the first subfolder gets 3. InstallDirParts also
        // fills installParts_, which DirFor extends.
        plan_.control.dirs.push_back({kInstallDirId, InstallDirParts()});
        plan_.control.dirs.push_back({kWindowsDirId, {StringId(kListCeMacro, kListCeMacro)}});
        uint16_t id = 1;
        for (const fs::path& relative : files)
            AddFile(id++, relative);
        Members();
        return std::move(plan_);
    }

private:
    void CheckHeader()
    {
        Control& c = plan_.control;
        c.architecture = options_.architecture;
        // The length is counted in UTF-16 units, not bytes: 40 letters é pass although they take
        // 80 bytes in UTF-8.
        std::u16string app = device::FromUtf8(options_.appName);
        if (app.empty() || app.size() > 40)
            throw PackError("--app \"" + options_.appName + "\": the application's name must have 1 to 40 characters");
        if (options_.provider.empty())
            throw PackError("--provider: the provider must not be empty");
        c.appName = Encoded(options_.appName, "--app");
        c.provider = Encoded(options_.provider, "--provider");
    }

    std::string Encoded(const std::string& utf8, const std::string& what) const
    {
        std::u16string text = device::FromUtf8(utf8);
        // Going to UTF-16 and back must give the same bytes, which exposes malformed input.
        if (device::ToUtf8(text) != utf8)
            throw PackError(what + " \"" + utf8 + "\": not valid UTF-8");
        auto bytes = device::Encode(text, options_.codePage);
        // An embedded NUL is refused as well, since the control file ends its texts with one and
        // the text would be cut short there.
        if (!bytes || bytes->find('\0') != std::string::npos)
            throw PackError(what + " \"" + utf8 + "\": code page " + std::to_string(options_.codePage) +
                            " cannot hold this text");
        return *bytes;
    }

    // Ids start at 1 because 0 ends a list of string ids. Encoded bytes are compared, so a folder
    // name used under several parents shares one entry. With the default folder for Zentrova,
    // %CE1% is 1, Zentrova 2 and %CE2% 3.
    uint16_t StringId(const std::string& utf8, const std::string& what)
    {
        std::string bytes = Encoded(utf8, what);
        for (const StringEntry& s : plan_.control.strings)
            if (s.text == bytes)
                return s.id;
        plan_.control.strings.push_back({static_cast<uint16_t>(plan_.control.strings.size() + 1), bytes});
        return plan_.control.strings.back().id;
    }

    std::vector<std::string> Components(const std::string& path, const std::string& what) const
    {
        std::vector<std::string> parts;
        size_t start = 0;
        // The test is <= so that an empty last part is still seen: "a\" gives "a" and then "",
        // which is refused, as are an empty path and a doubled backslash.
        while (start <= path.size()) {
            size_t end = std::min(path.find('\\', start), path.size());
            std::string part = path.substr(start, end - start);
            std::u16string wide = device::FromUtf8(part);
            if (part.empty() || part == "." || part == ".." || std::any_of(wide.begin(), wide.end(), IsInvalidNameChar))
                throw PackError(what + " \"" + path + "\": \"" + part + "\" is not a folder or file name the device takes");
            parts.push_back(part);
            start = end + 1;
        }
        return parts;
    }

    std::vector<uint16_t> InstallDirParts()
    {
        std::string dir = options_.installDir.empty() ? "%CE1%\\" + options_.appName : options_.installDir;
        std::string what = "--install-dir";
        std::vector<std::string> parts = Components(dir, what);
        std::string first = parts.front();
        bool macro = first.size() >= 5 && first.rfind("%CE", 0) == 0 && first.back() == '%';
        int n = macro ? std::atoi(first.substr(3).c_str()) : 0;
        // The number is written back and compared because atoi stops at the first non-digit:
        // "%CE01%" and "%CE1x%" both read as 1 but differ from "%CE1%", so they are refused.
        if (!macro || n < 1 || n > 17 || first != "%CE" + std::to_string(n) + "%")
            throw PackError(what + " \"" + dir + "\": the installation folder must start with %CE1% to %CE17%");
        std::vector<uint16_t> ids;
        for (const std::string& part : parts)
            ids.push_back(StringId(part, what));
        installParts_ = ids;
        return ids;
    }

    std::vector<fs::path> PackageFiles()
    {
        std::error_code error;
        if (!fs::is_directory(options_.package, error))
            throw PackError(Quoted(options_.package) + ": the package folder does not exist");
        std::vector<fs::path> files;
        for (auto it = fs::recursive_directory_iterator(options_.package, error);
             !error && it != fs::recursive_directory_iterator(); it.increment(error)) {
            // Must come before is_directory, which follows links: a link to a folder would
            // otherwise be passed over in silence.
            if (it->is_symlink())
                throw PackError(Quoted(it->path()) + ": a link; pack takes regular files and folders only");
            // Folders are not recorded themselves, so an empty one leaves no trace in the cabinet.
            if (it->is_directory())
                continue;
            if (!it->is_regular_file())
                throw PackError(Quoted(it->path()) + ": neither a file nor a folder");
            files.push_back(fs::relative(it->path(), options_.package));
            // Checked during the walk, so a huge tree is given up at its 999th file. The bound
            // keeps .000 for the control file and .999 for the setup DLL.
            if (files.size() > kMaxPayloadFiles)
                throw PackError(Quoted(options_.package) + ": more than " + std::to_string(kMaxPayloadFiles) +
                                " files; a cabinet holds at most " + std::to_string(kMaxPayloadFiles));
        }
        // A failed open or increment also ends the loop; only this test tells it from a finished
        // walk.
        if (error)
            throw PackError(Quoted(options_.package) + ": cannot read the package folder: " + error.message());
        // Directory order varies between hosts; sorting makes the ids, and with them member names
        // and DIRS numbers, depend on the paths alone.
        std::sort(files.begin(), files.end());
        return files;
    }

    static std::string DevicePath(const fs::path& relative)
    {
        std::string out;
        for (const fs::path& part : relative)
            out += (out.empty() ? "" : "\\") + part.string();
        return out;
    }

    // below holds the string ids of the folders under the installation folder. Whole id lists are
    // compared, which works because StringId gives equal texts equal ids. A parent holding no file
    // of its own gets no entry: a\b\c.txt adds only a\b.
    uint16_t DirFor(const std::vector<uint16_t>& below)
    {
        if (below.empty())
            return kInstallDirId;
        std::vector<uint16_t> parts = installParts_;
        parts.insert(parts.end(), below.begin(), below.end());
        for (const DirEntry& dir : plan_.control.dirs)
            if (dir.parts == parts)
                return dir.id;
        uint16_t id = static_cast<uint16_t>(plan_.control.dirs.size() + 1);
        plan_.control.dirs.push_back({id, parts});
        return id;
    }

    void AddFile(uint16_t id, const fs::path& relative)
    {
        fs::path host = options_.package / relative;
        std::string path = DevicePath(relative);
        std::vector<std::string> parts = Components(path, Quoted(host) + ":");
        // Only a list at the top of the package is special; one in a subfolder is placed like
        // other files.
        bool isList = parts.size() == 1 && device::names::Same(device::FromUtf8(parts[0]), u"InWcopy.ini");
        std::vector<uint16_t> below;
        for (size_t i = 0; i + 1 < parts.size(); i++)
            below.push_back(StringId(parts[i], Quoted(host) + ":"));
        FileEntry entry;
        entry.id = id;
        entry.unknown = id;
        entry.dir = isList ? kWindowsDirId : DirFor(below);
        entry.flags = kPlacedFlags;
        entry.name = Encoded(parts.back(), Quoted(host) + ":");
        plan_.control.files.push_back(entry);
        std::string where = isList ? "%CE2%" : options_.installDir.empty() ? "%CE1%\\" + options_.appName : options_.installDir;
        for (size_t i = 0; i + 1 < parts.size(); i++)
            where += "\\" + parts[i];
        payload_.push_back({MemberStem(options_.appName) + "." + Number(id), ReadFile(host, "package file"),
                            where + "\\" + parts.back()});
    }

    // n must have at most three digits, as 3 - digits.size() is unsigned and would wrap; the bound
    // in PackageFiles ensures it. 7 gives "007".
    static std::string Number(int n)
    {
        std::string digits = std::to_string(n);
        return std::string(3 - digits.size(), '0') + digits;
    }

    void Members()
    {
        std::string stem = MemberStem(options_.appName);
        plan_.members.push_back({stem + ".000", WriteControl(plan_.control), "control file"});
        if (!options_.setupDll.empty())
            plan_.members.push_back({stem + ".999", ReadFile(options_.setupDll, "setup DLL"),
                                     "setup DLL " + options_.setupDll.string()});
        // payload_ is in ascending id order, so walking it backwards needs no sort: three files
        // and a setup DLL give .000, .999, .003, .002, .001.
        for (auto it = payload_.rbegin(); it != payload_.rend(); ++it)
            plan_.members.push_back(std::move(*it));
    }

    const PackOptions& options_;
    PackPlan plan_;
    std::vector<uint16_t> installParts_;
    std::vector<PackMember> payload_;
};

}  // namespace

// Keeps the first 8 letters and digits in upper case and pads on the left with zeros: "Zen 2"
// gives "0000ZEN2". The casts are needed because isalnum and toupper are undefined for negative
// values other than EOF, which bytes beyond ASCII can be.
std::string MemberStem(std::string_view appName)
{
    std::string stem;
    for (char c : appName)
        if (std::isalnum(static_cast<unsigned char>(c)) && stem.size() < 8)
            stem += static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return std::string(8 - stem.size(), '0') + stem;
}

PackPlan PlanPack(const PackOptions& options)
{
    try {
        return Planner(options).Run();
    } catch (const std::length_error& e) {
        // WriteControl throws std::length_error when a 16-bit length or count would overflow;
        // callers see that as a PackError too.
        throw PackError(std::string("the control file cannot hold the package: ") + e.what());
    }
}

std::string BuildCabinet(const PackPlan& plan, Compression compression)
{
    std::vector<MemberToWrite> members;
    // Names are copied, but the bytes are views into the plan, which must stay unchanged until
    // WriteContainer returns.
    for (const PackMember& m : plan.members)
        members.push_back({m.name, m.bytes});
    return WriteContainer(members, compression);
}

}  // namespace cab
