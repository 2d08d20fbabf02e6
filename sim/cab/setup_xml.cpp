// setup_xml.cpp - a small reader of the tags _setup.xml uses
// (characteristic and parm, with attributes), and the comparison with the
// .000. It reads tags only, in one pass, to a bounded depth.
#include "sim/cab/setup_xml.h"

#include "sim/cab/ascii.h"
#include "coredll/host/device.h"
#include "sim/cab/cabinet.h"

#include <algorithm>

namespace cab {
namespace {

// Scans the text for tags in one pass and keeps a stack of the open characteristic types; a parm
// gets its meaning from where it stands on that stack. ParseTag splits one tag and Unescaped
// decodes its values. When ReadSetupXml sets a problem it stops but keeps what it has read.
// CompareSetupXml compares that much with the cabinet and records each difference as a note.
constexpr size_t kMaxDepth = 64;

struct Tag {
    std::string name;
    std::map<std::string, std::string> attributes;
    bool closing = false;
    bool selfClosing = false;
};

// Decodes the five predefined entities in a single pass, so decoded text is not decoded again:
// "&amp;lt;" becomes "&lt;", not "<". Anything else, numeric references included, is copied as it
// stands.
std::string Unescaped(std::string_view text)
{
    static const std::pair<std::string_view, char> kEntities[] = {
        {"&amp;", '&'}, {"&lt;", '<'}, {"&gt;", '>'}, {"&quot;", '"'}, {"&apos;", '\''}};
    std::string out;
    for (size_t i = 0; i < text.size(); i++) {
        bool replaced = false;
        for (auto [entity, c] : kEntities)
            if (text.substr(i, entity.size()) == entity) {
                out += c;
                // One less than the entity's length, because the loop adds the last step itself.
                i += entity.size() - 1;
                replaced = true;
                break;
            }
        if (!replaced)
            out += text[i];
    }
    return out;
}

// Splits the text between < and > into name, flags and attributes. On false the tag may be partly
// filled and must not be used.
bool ParseTag(std::string_view body, Tag& tag)
{
    size_t at = 0;
    if (!body.empty() && body[0] == '/')
        tag.closing = true, at = 1;
    if (!body.empty() && body.back() == '/')
        tag.selfClosing = true, body.remove_suffix(1);
    size_t end = body.find_first_of(" \t\r\n", at);
    tag.name = std::string(body.substr(at, end == std::string_view::npos ? std::string_view::npos : end - at));
    // end stands just after the tag's name or the last closing quote. For parm name="Source" it
    // starts at 4: the attribute begins at 5, = is at 9 and the quotes at 10 and 17, so the value
    // is the 6 characters from 11, and end becomes 18, the body's length.
    while (end != std::string_view::npos && end < body.size()) {
        size_t nameStart = body.find_first_not_of(" \t\r\n", end);
        if (nameStart == std::string_view::npos)
            break;
        size_t eq = body.find('=', nameStart);
        if (eq == std::string_view::npos || eq + 1 >= body.size())
            return false;
        char quote = body[eq + 1];
        size_t close = quote == '"' || quote == '\'' ? body.find(quote, eq + 2) : std::string_view::npos;
        if (close == std::string_view::npos)
            return false;
        std::string_view name = body.substr(nameStart, eq - nameStart);
        while (!name.empty() && (name.back() == ' ' || name.back() == '\t'))
            name.remove_suffix(1);
        tag.attributes[std::string(name)] = Unescaped(body.substr(eq + 2, close - eq - 2));
        end = close + 1;
    }
    return true;
}


}  // namespace

SetupXml ReadSetupXml(std::string_view text)
{
    SetupXml xml;
    std::vector<std::string> types;  // the characteristic types open
    size_t at = 0;
    while ((at = text.find('<', at)) != std::string_view::npos) {
        // Skipped as a whole, since a comment may itself contain tags. One that is never closed
        // takes the rest of the text with it.
        if (text.substr(at, 4) == "<!--") {
            size_t end = text.find("-->", at);
            at = end == std::string_view::npos ? text.size() : end + 3;
            continue;
        }
        size_t end = text.find('>', at);
        if (end == std::string_view::npos) {
            xml.problem = "a tag does not end";
            break;
        }
        std::string_view body = text.substr(at + 1, end - at - 1);
        at = end + 1;
        if (body.empty() || body[0] == '?' || body[0] == '!')
            continue;
        Tag tag;
        if (!ParseTag(body, tag)) {
            xml.problem = "a tag's attributes cannot be read";
            break;
        }
        if (tag.name == "characteristic") {
            if (tag.closing) {
                // A closing tag with nothing open is ignored, so popping never touches an empty
                // stack.
                if (!types.empty())
                    types.pop_back();
                continue;
            }
            if (types.size() == kMaxDepth) {
                xml.problem = "characteristics nest deeper than " + std::to_string(kMaxDepth);
                break;
            }
            // A self-closing characteristic contains nothing; pushing it would put all later parms
            // one level too deep. A missing type is pushed as an empty text, so the closing tag
            // still has its level to remove.
            if (!tag.selfClosing)
                types.push_back(tag.attributes["type"]);
            continue;
        }
        if (tag.name != "parm" || tag.closing || types.empty())
            continue;
        // A missing attribute reads as empty. The second lookup may insert into the map, but
        // std::map keeps the first reference valid.
        const std::string& name = tag.attributes["name"];
        const std::string& value = tag.attributes["value"];
        if (types.back() == "Install")
            xml.install[name] = value;
        // The two levels around Extract give the folder and the file. With the open types Files,
        // %CE1%\Tool, APP.DLL and Extract, the size is 4 and indexes 1 and 2 are taken. The size
        // test keeps the subtraction from going below zero.
        if (types.back() == "Extract" && name == "Source" && types.size() >= 3)
            xml.extracts.push_back({types[types.size() - 3], types[types.size() - 2], value});
    }
    return xml;
}

// cabinet.setupXml must be the index of an existing member; a negative value would become a huge
// index in the cast.
void CompareSetupXml(Cabinet& cabinet)
{
    const Member& member = cabinet.container.members[static_cast<size_t>(cabinet.setupXml)];
    SetupXml xml = ReadSetupXml(member.bytes);
    auto note = [&](const std::string& message) { cabinet.notes.push_back({member.name, message}); };
    if (!xml.problem.empty())
        note("read only in part: " + xml.problem);
    std::string appName = device::ToUtf8(cabinet.appName);
    // count comes first, so a parm the document leaves out is neither compared nor added to the
    // map by the [] lookup.
    if (xml.install.count("AppName") && xml.install["AppName"] != appName)
        note("AppName is \"" + xml.install["AppName"] + "\", the .000's is \"" + appName + "\"");
    // Counts are compared as text, so "03" against 3 files would be noted.
    if (xml.install.count("NumFiles") && xml.install["NumFiles"] != std::to_string(cabinet.files.size()))
        note("NumFiles is " + xml.install["NumFiles"] + ", the .000 lists " + std::to_string(cabinet.files.size()));
    if (xml.install.count("NumRegVals") && xml.install["NumRegVals"] != std::to_string(cabinet.values.size()))
        note("NumRegVals is " + xml.install["NumRegVals"] + ", the .000 lists " + std::to_string(cabinet.values.size()));
    if (xml.install.count("NumShortcuts") && xml.install["NumShortcuts"] != std::to_string(cabinet.links.size()))
        note("NumShortcuts is " + xml.install["NumShortcuts"] + ", the .000 lists " + std::to_string(cabinet.links.size()));
    // Without a .999 this is empty, so a document that still names a setup DLL gets a note.
    std::string dll = cabinet.setupDll >= 0 ? cabinet.container.members[static_cast<size_t>(cabinet.setupDll)].name : "";
    if (xml.install.count("SetupDLL") && !SameAscii(xml.install["SetupDLL"], dll))
        note("SetupDLL is \"" + xml.install["SetupDLL"] + "\", the cabinet's .999 is \"" + dll + "\"");
    std::map<std::string, const PlacedFile*> byMember;  // lower case: one look-up per Extract
    // emplace keeps the first file when two entries share a member. The pointers refer into
    // cabinet.files, which must not change while the map is in use.
    for (const PlacedFile& file : cabinet.files)
        byMember.emplace(AsciiLower(file.member), &file);
    for (const SetupXml::Extract& extract : xml.extracts) {
        auto found = byMember.find(AsciiLower(extract.source));
        if (found == byMember.end()) {
            note("extracts the member \"" + extract.source + "\", which the .000 does not list");
            continue;
        }
        const PlacedFile* placed = found->second;
        // Takes what follows the last backslash: "%CE1%\Tool\APP.DLL" gives "APP.DLL". Without a
        // backslash, rfind gives npos, adding one wraps to 0, and the whole path is the name.
        std::string name = device::ToUtf8(placed->path.substr(placed->path.rfind(u'\\') + 1));
        if (!SameAscii(name, extract.file))
            note("names the member " + placed->member + " \"" + extract.file + "\", the .000 \"" + name + "\"");
    }
}

}  // namespace cab
