// resolver.cpp - the control file's texts, folders, files, installation
// folder and shortcuts resolved.
#include "sim/cab/resolver.h"

#include <algorithm>
#include <cstdio>

namespace cab {

// Turns the control file's ids and byte strings into decoded texts, device paths and member
// indices, all stored in the shared Cabinet. Folders are first held as a macro plus a remainder
// and files as a folder id plus a bare name, because %InstallDir% has no meaning until the files
// have been counted per folder. ChooseInstallDir settles that folder and then completes both sets
// of paths, which ResolveLinks reads, so the order of calls matters. One budget is drawn down
// across the steps, and a broken rule throws BadCabinet with the Cabinet only partly filled.
void Resolver::Run()
{
    cab_.appName = Decode(cab_.control.appName, "APPNAME");
    cab_.provider = Decode(cab_.control.provider, "PROVIDER");
    ResolveFolders();
    ResolveFiles();
    ChooseInstallDir();
    ResolveValues();
    ResolveLinks();
}

// The colon in the result matters beyond the wording: Decode takes a place that holds one as
// complete and puts the control member's name in front of one that does not, such as "APPNAME".
std::string Resolver::Where(const char* section, uint16_t id) const
{
    return cab_.controlMember + ": " + section + " id " + std::to_string(id);
}

std::u16string Resolver::Decode(const std::string& bytes, const std::string& where) const
{
    auto text = device::Decode(bytes, options_.codePage);
    if (text && !device::Encode(*text, options_.codePage))
        text.reset();
    if (!text)
        throw BadCabinet(where.find(':') == std::string::npos ? cab_.controlMember + ": " + where : where,
                         "the text is not valid in code page " + std::to_string(options_.codePage));
    return *text;
}

void Resolver::Spend(size_t chars, const std::string& where)
{
    // Compared before subtracting, since an unsigned budget would wrap round to a huge one. A
    // request for exactly what is left passes and leaves 0.
    if (chars > budget_)
        throw BadCabinet(where, "what the cabinet resolves to would pass the bound of " +
                                    std::to_string(kMaxResolvedChars >> 20) + " Mi characters here (" +
                                    std::to_string(chars) + " more characters)");
    budget_ -= chars;
}

const Resolver::Decoded& Resolver::Text(uint16_t id, const std::string& where)
{
    const StringEntry* entry = cab_.control.String(id);
    // The entry's position in STRINGS is its slot in decoded_, which was sized once in the
    // constructor. The strings vector must therefore stay as it is while the resolver lives.
    std::optional<Decoded>& decoded = decoded_[static_cast<size_t>(entry - cab_.control.strings.data())];
    if (!decoded) {
        Spend(entry->text.size(), where);  // decoding never makes more units than bytes
        std::u16string text = Decode(entry->text, where);
        size_t separators = static_cast<size_t>(std::count(text.begin(), text.end(), u'\\'));
        decoded = Decoded{std::move(text), separators};
    }
    return *decoded;
}

std::u16string Resolver::Joined(const std::vector<uint16_t>& parts, const std::string& where)
{
    // An upper bound rather than the exact length: n parts need at most n - 1 separators, but the
    // loop below adds none while the output is still empty. "%CE1%" and "Zentrova" come to 5 + 1 +
    // 8 = 14; an empty part followed by "A" is charged 2 and gives "A".
    size_t length = parts.empty() ? 0 : parts.size() - 1;
    for (uint16_t id : parts)
        length += Text(id, where).text.size();
    Spend(length, where);
    std::u16string out;
    out.reserve(length);
    for (uint16_t id : parts) {
        if (!out.empty())
            out += u'\\';
        out += Text(id, where).text;
    }
    return out;
}

size_t Resolver::Levels(const std::vector<uint16_t>& parts, const std::string& where)
{
    size_t levels = 0;
    // A part "A\B" holds one separator and counts 2, so with a part "C" after it the path has 3
    // levels.
    for (uint16_t id : parts)
        levels += 1 + Text(id, where).separators;
    return levels;
}

void Resolver::CheckComponents(std::u16string_view path, const std::string& where) const
{
    size_t start = 0;
    // The bound is <= so that a trailing separator is caught: for "A\" the second round starts at
    // 2, the path's size, and finds an empty part. An empty path is refused the same way, so
    // callers for whom it is valid must not pass it.
    while (start <= path.size()) {
        size_t end = std::min(path.find(u'\\', start), path.size());
        std::u16string_view part = path.substr(start, end - start);
        if (part.empty())
            throw BadCabinet(where, "\"" + Utf8(path) + "\" holds an empty component");
        if (part == u"." || part == u"..")
            throw BadCabinet(where, "\"" + Utf8(path) + "\" climbs out of its folder with '" + Utf8(part) + "'");
        if (std::any_of(part.begin(), part.end(), IsInvalidNameChar))
            throw BadCabinet(where, "\"" + Utf8(path) + "\" holds a character no device name may hold");
        start = end + 1;
    }
}

int Resolver::Macro(std::u16string_view first, const std::string& where) const
{
    if (Same(first, u"%InstallDir%"))
        return 0;
    // Five characters is the shortest form, as in "%CE1%"; "%CE%" is therefore no macro and yields
    // -1, while "%CEx%" goes on to the digits and throws.
    if (first.size() < 5 || first.front() != u'%' || first.back() != u'%' || !Same(first.substr(0, 3), u"%CE"))
        return -1;
    int n = 0;
    for (char16_t c : first.substr(3, first.size() - 4)) {
        // The limit on n stops a long run of digits before the int can overflow: the largest value
        // let through is 1000 * 10 + 9. Leading zeros are accepted, so "%CE01%" gives 1.
        if (c < u'0' || c > u'9' || n > 1000)
            throw BadCabinet(where, "\"" + Utf8(first) + "\" is not a %CEn% folder");
        n = n * 10 + (c - u'0');
    }
    if (n < 1 || n > kCeFolderCount)
        throw BadCabinet(where, "\"" + Utf8(first) + "\" is out of range: the folders are %CE1% to %CE17%");
    return n;
}

void Resolver::ResolveFolders()
{
    for (const DirEntry& dir : cab_.control.dirs) {
        std::string where = Where("DIRS", dir.id);
        std::u16string path = Joined(dir.parts, where);
        // "%CE1%\Zentrova" is cut at 5 into macro 1 and the rest "Zentrova". "\Windows" is cut at
        // 0: its empty first part is no macro, and the rest is taken again below from behind the
        // leading separator.
        size_t cut = std::min(path.find(u'\\'), path.size());
        int macro = Macro(std::u16string_view(path).substr(0, cut), where);
        std::u16string rest = cut < path.size() ? path.substr(cut + 1) : u"";
        if (macro < 0) {
            if (path.empty() || path[0] != u'\\')
                throw BadCabinet(where, "\"" + Utf8(path) +
                                            "\" starts with neither %CEn% nor %InstallDir% nor \\: its place on the "
                                            "device is not known");
            rest = path.substr(1);
        }
        // An empty rest is valid and means the base folder itself, as for "%CE1%" or "\";
        // CheckComponents would refuse it.
        if (!rest.empty())
            CheckComponents(rest, where);
        dirMacro_[dir.id] = macro;
        Spend(rest.size(), where);
        dirRest_[dir.id] = std::move(rest);
        cab_.folders[dir.id] = path;  // as written until the installation folder is known
    }
}

void Resolver::ResolveFiles()
{
    memberOfNumber_.fill(-1);
    // Numbers outside 0 to 999 are passed over, and when two members share a number the later one
    // wins.
    for (size_t i = 0; i < cab_.container.members.size(); i++)
        if (int n = cab_.container.members[i].number; n >= 0 && n < static_cast<int>(memberOfNumber_.size()))
            memberOfNumber_[static_cast<size_t>(n)] = static_cast<int>(i);
    for (const FileEntry& file : cab_.control.files) {
        std::string where = Where("FILES", file.id);
        // Must come before the look-up: an id is 16 bits wide, while memberOfNumber_ has 1000
        // slots.
        if (file.id >= 999)
            throw BadCabinet(where, "file ids run from 1 to 998: " + std::to_string(file.id) +
                                        " would be the member of the setup DLL or past it");
        int member = memberOfNumber_[file.id];
        if (member < 0)
            throw BadCabinet(where, "no member of the cabinet has the number ." + Number(file.id));
        Spend(file.name.size(), where);
        std::u16string name = Decode(file.name, where);
        if (name.empty())
            throw BadCabinet(where, "the file name is empty");
        if (name.find(u'\\') != std::u16string::npos)
            throw BadCabinet(where, "the file name \"" + Utf8(name) + "\" holds a \\: a name may not reach into "
                                    "other folders");
        CheckComponents(name, where);
        PlacedFile placed;
        placed.id = file.id;
        placed.member = cab_.container.members[static_cast<size_t>(member)].name;
        placed.memberIndex = static_cast<size_t>(member);
        placed.flags = file.flags;
        placed.dir = file.dir;
        placed.path = name;  // the folder goes in front once it is known
        cab_.files.push_back(std::move(placed));
    }
}

void Resolver::ChooseInstallDir()
{
    // Counts files per DIRS id, not per tree: files in "%CE1%\App" and in "%CE1%\App\Data" are
    // counted apart. Folders written with %InstallDir% cannot take part, since their place depends
    // on the answer.
    std::map<uint16_t, int> counts;
    for (const PlacedFile& file : cab_.files)
        if (dirMacro_[file.dir] == 1 && !dirRest_[file.dir].empty())
            counts[file.dir]++;
    uint16_t chosen = 0;
    int most = 0;
    // The map runs in ascending id order and only a strictly larger count replaces the choice, so
    // with three files each in ids 2 and 5, id 2 is chosen.
    for (auto [dir, count] : counts)
        if (count > most)
            chosen = dir, most = count;
    std::u16string fromCabinet;
    if (chosen) {
        Spend(Base(1).size() + 1 + dirRest_[chosen].size(), Where("DIRS", chosen));
        fromCabinet = Folder(1, dirRest_[chosen]);
        cab_.installDirReason = "the folder under %CE1% that holds the most payload files (" + std::to_string(most) +
                                " of " + std::to_string(cab_.files.size()) + ", DIRS id " + std::to_string(chosen) +
                                (counts.size() > 1 ? ", the first of the most when tied" : "") + ")";
    } else {
        Spend(Base(1).size() + 1 + cab_.appName.size(), cab_.controlMember + ": APPNAME");
        fromCabinet = Folder(1, cab_.appName);
        cab_.installDirReason = "no folder under %CE1% holds payload files; the default is %CE1%\\ and the "
                                "application's name";
    }
    cab_.installDir = fromCabinet;
    // Only cab_.installDir is replaced; fromCabinet keeps the cabinet's own choice, which
    // Relocated needs to recognise the folders that have to move.
    if (options_.installDir) {
        cab_.installDir = *options_.installDir;
        cab_.installDirReason = "--install-dir; the cabinet's own folder " + Utf8(fromCabinet) + " moves there";
    }
    // Runs only after cab_.installDir is final, because Base(0) returns that very string. The
    // files loop after it in turn copies the finished folders.
    for (auto& [id, path] : cab_.folders) {
        const std::u16string& rest = dirRest_[id];
        // The most the folder can come to: its base, its rest, and the
        // installation folder that relocating puts in front.
        Spend(Base(dirMacro_[id]).size() + 1 + rest.size() + cab_.installDir.size(), Where("DIRS", id));
        path = Relocated(Join(Base(dirMacro_[id]), rest), fromCabinet);
    }
    for (PlacedFile& file : cab_.files) {
        const std::u16string& folder = cab_.folders[file.dir];
        // The folder is paid for twice as it is stored twice, once in file.folder and once at the
        // front of file.path, which still holds the bare name here.
        Spend(2 * folder.size() + 1 + file.path.size(), Where("FILES", file.id));
        file.folder = folder;
        file.path = Join(folder, file.path);
        // An ambiguous path does not end the resolving: it is recorded with its reason and the
        // file stays in the list.
        if (std::string said = device::names::TwoReadingsOf(file.path); !said.empty())
            cab_.unplaceable.push_back({Where("FILES", file.id), said});
    }
}

std::u16string Resolver::Relocated(const std::u16string& path, const std::u16string& fromCabinet) const
{
    if (path.size() < fromCabinet.size() || !Same(std::u16string_view(path).substr(0, fromCabinet.size()), fromCabinet))
        return path;
    // The match has to end at a component's end: with "\Program Files\App" as the cabinet's
    // folder, "\Program Files\App2" stays where it is, while "\Program Files\App\Data" becomes the
    // new folder plus "\Data".
    if (path.size() > fromCabinet.size() && path[fromCabinet.size()] != u'\\')
        return path;
    return cab_.installDir + path.substr(fromCabinet.size());
}

const std::u16string& Resolver::Base(int macro) const
{
    // Static because the function returns a reference, which must not point at a local string.
    static const std::u16string root;
    return macro > 0 ? options_.ceFolders.path[static_cast<size_t>(macro)] : macro == 0 ? cab_.installDir : root;
}

std::u16string Resolver::Folder(int macro, const std::u16string& rest) const
{
    return Join(Base(macro), rest);
}

std::u16string Resolver::Join(const std::u16string& base, const std::u16string& rest)
{
    if (rest.empty())
        return base.empty() ? u"\\" : base;
    // A base of "\" is dropped before the separator is added; otherwise "\" and "Windows" would
    // give "\\Windows", with two leading separators.
    return (base.empty() || base == u"\\" ? u"" : base) + u"\\" + rest;
}

std::string Resolver::Number(int n)
{
    std::string digits = std::to_string(n);
    // Pads to three digits, 7 to "007". The min keeps the unsigned subtraction from wrapping for
    // numbers of four digits or more.
    return std::string(3 - std::min<size_t>(3, digits.size()), '0') + digits;
}

void Resolver::ResolveLinks()
{
    // If a file id occurs twice, emplace keeps the first file, and that is the one shortcuts point
    // to.
    std::map<uint16_t, size_t> fileOfId;
    for (size_t i = 0; i < cab_.files.size(); i++)
        fileOfId.emplace(cab_.files[i].id, i);
    for (const LinkEntry& link : cab_.control.links) {
        std::string where = Where("LINKS", link.id);
        // Checked before the base is used as an index into ceFolders.path below; 0 passes and
        // stands for the installation folder.
        if (link.base > kCeFolderCount)
            throw BadCabinet(where, "the base folder %CE" + std::to_string(link.base) +
                                        "% is out of range: the folders are %CE1% to %CE17%");
        if (link.kind > 1)
            throw BadCabinet(where, "the kind " + std::to_string(link.kind) + " is neither 0 (a folder) nor 1 (a file)");
        std::u16string name = Joined(link.parts, where);
        CheckComponents(name, where);
        PlacedLink placed;
        placed.id = link.id;
        const std::u16string& base = link.base == 0 ? cab_.installDir : options_.ceFolders.path[link.base];
        const std::u16string* target = &cab_.installDir;
        if (link.kind == 1) {
            auto file = fileOfId.find(link.target);
            // A shortcut to a file id that is not listed is still placed, with an empty target.
            // The string is static so that target can point to it after this block ends.
            static const std::u16string none;
            target = file == fileOfId.end() ? &none : &cab_.files[file->second].path;
        } else if (link.target != 0) {
            // For a folder shortcut the target is a DIRS id; 0 leaves the installation folder set
            // above.
            target = &cab_.folders[link.target];
        }
        Spend(base.size() + 1 + name.size() + target->size(), where);
        placed.path = Join(base, name);
        placed.target = *target;
        if (std::string said = device::names::TwoReadingsOf(placed.path); !said.empty())
            cab_.unplaceable.push_back({where, said});
        cab_.links.push_back(std::move(placed));
    }
}

}  // namespace cab
