// setup_xml.cpp - _setup.xml read with expat, a kept XML library (its
// protection against entities that expand without end on, no external
// entity loaded). Only characteristic and parm elements are looked at, to
// a bounded depth; a document that is not well formed is read up to its
// fault, which the reading names.
#include "sim/cab/setup_xml.h"

#include <expat.h>

#include <algorithm>
#include <climits>
#include <memory>

namespace cab {
namespace {

constexpr size_t kMaxDepth = 64;

struct Reading {
    SetupXml xml;
    std::vector<std::string> types;  // the characteristic types open
    size_t ignored = 0;              // characteristics opened past kMaxDepth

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
            if (ignored > 0 || types.size() == kMaxDepth) {
                if (ignored++ == 0 && xml.problem.empty())
                    xml.problem = "characteristics nest deeper than " + std::to_string(kMaxDepth);
                return;
            }
            types.push_back(Attribute(attributes, "type"));
            return;
        }
        if (name != "parm" || types.empty() || ignored > 0)
            return;
        std::string parm = Attribute(attributes, "name"), value = Attribute(attributes, "value");
        if (types.back() == "Install")
            xml.install[parm] = value;
        if (types.back() == "Extract" && parm == "Source" && types.size() >= 3)
            xml.extracts.push_back({types[types.size() - 3], types[types.size() - 2], value});
    }

    void End(const XML_Char* element)
    {
        if (std::string_view(element) != "characteristic")
            return;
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
    if (!read && reading.xml.problem.empty())
        reading.xml.problem = std::string(XML_ErrorString(XML_GetErrorCode(parser.get()))) + " at line " +
                              std::to_string(XML_GetCurrentLineNumber(parser.get()));
    return reading.xml;
}

}  // namespace cab
