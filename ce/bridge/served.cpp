// served.cpp - a DLL's imports held to the calls the bridge serves.
#include "ce/bridge/served.h"

#include <set>
#include <strings.h>

namespace ce {

std::vector<std::string> UnservedImports(const PeFacts& pe)
{
#define COREDLL_CALL(name, desktopDll, desktopName) #name,
    // Built once, from the same list that numbers the calls.
    static const std::set<std::string> kServed = {
#include "coredll/calls.h"
    };
#undef COREDLL_CALL
    std::vector<std::string> unserved;
    for (const PeImport& import : pe.imports) {
        // DLL names match in any case, function names only exactly. An ordinal such as "#42" never
        // matches, since the set holds identifiers.
        bool coredll = strcasecmp(import.dll.c_str(), "COREDLL.dll") == 0;
        for (const std::string& name : import.names)
            if (!coredll || !kServed.count(name))
                unserved.push_back(import.dll + "!" + name);
    }
    return unserved;
}

std::string UnservedText(const std::vector<std::string>& unserved)
{
    constexpr size_t kNamed = 8;
    std::string text;
    for (size_t i = 0; i < unserved.size() && i < kNamed; i++)
        text += (i ? ", " : "") + unserved[i];
    // With 10 unserved calls, eight are named and the line ends in " and 2 more"; with exactly
    // eight nothing is added.
    if (unserved.size() > kNamed)
        text += " and " + std::to_string(unserved.size() - kNamed) + " more";
    return text;
}

}  // namespace ce
