// setup_xml.cpp - _setup.xml read with expat, a kept XML library (its
// protection against entities that expand without end on, no external
// entity loaded), and the comparison with the .000. Only characteristic and
// parm elements are looked at, to a bounded depth; a document that is not
// well formed is read up to its fault, which the reading names.
#include "sim/cab/setup_xml.h"

#include "sim/cab/ascii.h"
#include "coredll/host/device.h"
#include "sim/cab/cabinet.h"

#include <expat.h>

#include <algorithm>
#include <climits>
#include <memory>

namespace cab {
namespace {

// Reads the provisioning XML through expat's callbacks into a SetupXml, then notes on the Cabinet
// where it differs from what the control file came to. Reading keeps a stack of the open
// characteristic types, and the innermost ones decide what a parm means. CompareSetupXml counts
// files, values and shortcuts, so these must be resolved before it is called. Malformed text and
// disagreements become notes, not exceptions.
constexpr size_t kMaxDepth = 64;

struct Reading {
    SetupXml xml;
    std::vector<std::string> types;  // the characteristic types open
    size_t ignored = 0;              // characteristics opened past kMaxDepth

    // Expat passes names and values in turn, ended by a null pointer. A missing attribute reads as
    // "", the same as an empty one, so callers can build a string from the result without a null
    // check.
    const char* Attribute(const XML_Char** attributes, const char* name)
    {
        for (size_t i = 0; attributes[i] && attributes[i + 1]; i += 2)
            if (std::string_view(attributes[i]) == name)
                return attributes[i + 1];
        return "";
    }

    void Start(const XML_Char* element, const XML_Char** attributes)
    {
        std::string_view name(element);
        if (name == "characteristic") {
            // Past the bound nothing is pushed, only counted, so that each end tag can still be
            // matched. The problem is recorded on the first such element, and reading goes on with
            // what follows at allowed depths.
            if (ignored > 0 || types.size() == kMaxDepth) {
                if (ignored++ == 0 && xml.problem.empty())
                    xml.problem = "characteristics nest deeper than " + std::to_string(kMaxDepth);
                return;
            }
            types.push_back(Attribute(attributes, "type"));
            return;
        }
        // While elements are being ignored, types.back() is an outer characteristic, and a parm
        // taken now would be credited to the wrong one.
        if (name != "parm" || types.empty() || ignored > 0)
            return;
        std::string parm = Attribute(attributes, "name"), value = Attribute(attributes, "value");
        // A parm name that occurs again overwrites the earlier value.
        if (types.back() == "Install")
            xml.install[parm] = value;
        // The member's folder and file are the types of the two characteristics around Extract,
        // hence the three levels. With "%CE1%\Zentrova", "APP.DLL" and "Extract" innermost, a
        // Source parm yields that folder, that file and its own value.
        if (types.back() == "Extract" && parm == "Source" && types.size() >= 3)
            xml.extracts.push_back({types[types.size() - 3], types[types.size() - 2], value});
    }

    void End(const XML_Char* element)
    {
        if (std::string_view(element) != "characteristic")
            return;
        // Ignored elements are the innermost, so they close first; popping here instead would lose
        // a type that is still open.
        if (ignored > 0)
            ignored--;
        else if (!types.empty())
            types.pop_back();
    }
};

void XMLCALL OnStart(void* data, const XML_Char* element, const XML_Char** attributes)
{
    static_cast<Reading*>(data)->Start(element, attributes);
}

void XMLCALL OnEnd(void* data, const XML_Char* element) { static_cast<Reading*>(data)->End(element); }

}  // namespace

SetupXml ReadSetupXml(std::string_view text)
{
    // The deleter frees the parser on each way out. The encoding given here takes precedence over
    // the one the document declares.
    std::unique_ptr<XML_ParserStruct, void (*)(XML_Parser)> parser(XML_ParserCreate("UTF-8"), XML_ParserFree);
    if (!parser) {
        SetupXml xml;
        xml.problem = "no memory to read it";
        return xml;
    }
    Reading reading;
    XML_SetUserData(parser.get(), &reading);
    XML_SetElementHandler(parser.get(), OnStart, OnEnd);
    // A member is at most 32 MiB (the container's bound): one call reads it.
    bool read = XML_Parse(parser.get(), text.data(), static_cast<int>(std::min<size_t>(text.size(), INT_MAX)), 1) ==
                XML_STATUS_OK;
    // A depth problem found earlier is kept in preference to the syntax error. What was gathered
    // before the fault is returned with either.
    if (!read && reading.xml.problem.empty())
        reading.xml.problem = std::string(XML_ErrorString(XML_GetErrorCode(parser.get()))) + " at line " +
                              std::to_string(XML_GetCurrentLineNumber(parser.get()));
    return reading.xml;
}

void CompareSetupXml(Cabinet& cabinet)
{
    // The caller must have set setupXml to a member's index; a negative one would turn into a huge
    // subscript.
    const Member& member = cabinet.container.members[static_cast<size_t>(cabinet.setupXml)];
    SetupXml xml = ReadSetupXml(member.bytes);
    auto note = [&](const std::string& message) { cabinet.notes.push_back({member.name, message}); };
    if (!xml.problem.empty())
        note("read only in part: " + xml.problem);
    std::string appName = device::ToUtf8(cabinet.appName);
    // A parm the document leaves out is no disagreement, hence the count before each comparison.
    if (xml.install.count("AppName") && xml.install["AppName"] != appName)
        note("AppName is \"" + xml.install["AppName"] + "\", the .000's is \"" + appName + "\"");
    // Counts are compared as text, so "03" differs from "3".
    if (xml.install.count("NumFiles") && xml.install["NumFiles"] != std::to_string(cabinet.files.size()))
        note("NumFiles is " + xml.install["NumFiles"] + ", the .000 lists " + std::to_string(cabinet.files.size()));
    if (xml.install.count("NumRegVals") && xml.install["NumRegVals"] != std::to_string(cabinet.values.size()))
        note("NumRegVals is " + xml.install["NumRegVals"] + ", the .000 lists " + std::to_string(cabinet.values.size()));
    if (xml.install.count("NumShortcuts") && xml.install["NumShortcuts"] != std::to_string(cabinet.links.size()))
        note("NumShortcuts is " + xml.install["NumShortcuts"] + ", the .000 lists " + std::to_string(cabinet.links.size()));
    std::string dll = cabinet.setupDll >= 0 ? cabinet.container.members[static_cast<size_t>(cabinet.setupDll)].name : "";
    if (xml.install.count("SetupDLL") && !SameAscii(xml.install["SetupDLL"], dll))
        note("SetupDLL is \"" + xml.install["SetupDLL"] + "\", the cabinet's .999 is \"" + dll + "\"");
    std::map<std::string, const PlacedFile*> byMember;  // lower case: one look-up per Extract
    // When several files share a member, the first is kept. The pointers hold because
    // cabinet.files does not change here.
    for (const PlacedFile& file : cabinet.files)
        byMember.emplace(AsciiLower(file.member), &file);
    for (const SetupXml::Extract& extract : xml.extracts) {
        auto found = byMember.find(AsciiLower(extract.source));
        if (found == byMember.end()) {
            note("extracts the member \"" + extract.source + "\", which the .000 does not list");
            continue;
        }
        const PlacedFile* placed = found->second;
        // The part behind the last separator: "\Windows\APP.DLL" gives "APP.DLL". Without a
        // separator, npos + 1 wraps to 0 and the whole path is taken.
        std::string name = device::ToUtf8(placed->path.substr(placed->path.rfind(u'\\') + 1));
        if (!SameAscii(name, extract.file))
            note("names the member " + placed->member + " \"" + extract.file + "\", the .000 \"" + name + "\"");
    }
}

}  // namespace cab
