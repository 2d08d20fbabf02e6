// setup_xml.h - the provisioning document _setup.xml that newer cabinets
// carry beside (or instead of) the .000, read as far as to say where it and
// the .000 disagree (the cabinet's reading compares them): the Install
// parms and, per Extract, its folder, file and member; malformed text ends
// the reading with a note.
#pragma once

#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace cab {

struct SetupXml {
    std::map<std::string, std::string> install;  // Install parms by name
    struct Extract {
        std::string folder;  // "%CE1%\Zentrova"
        std::string file;    // "APP.DLL"
        std::string source;  // the member
    };
    std::vector<Extract> extracts;
    std::string problem;  // why the reading stopped early, if it did
};

SetupXml ReadSetupXml(std::string_view text);

}  // namespace cab
