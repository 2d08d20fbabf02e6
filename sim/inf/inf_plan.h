// inf_plan.h - an .inf read, checked and laid out as the control file and
// members of the cabinet pack makes from it.
//
//   InfOptions   the processor tag whose sections are read (--cpu) and the
//                code page of the device's texts (and of an ANSI .inf)
//   Sources      the folder every source file resolves beneath: never
//                above it, never through a link
//   PlanInf      the .inf's bytes in; the plan out: the control file, the
//                members in pack's order, the findings at their lines, and
//                where in the .inf each entry of the control file comes from
//   InMemory     the plan's members as the cabinet reader reads them, for
//                check, install and fleet, which take an .inf as a cabinet
//
// The same .inf and sources give the same plan, entry for entry: strings,
// folders, hives, values and shortcuts are numbered in the order the .inf
// first uses them, files in the order of their CopyFiles sections.
#pragma once

#include "coredll/host/hostdoor.h"
#include "sim/cab/container.h"
#include "sim/cab/pack.h"
#include "sim/inf/inf_text.h"

#include <map>
#include <string>
#include <vector>

namespace inf {

struct InfOptions {
    std::string cpu;  // the processor tag: [DefaultInstall.TAG] and the like; "" for none
    unsigned codePage = 1252;
};

// Sources read beneath one root, each once: plans of one .inf for several
// processors may share them.
struct SourceCache {
    struct File {
        bool ok = false;
        std::string bytes;
        std::string why;  // what is wrong with it, in words
    };
    std::map<std::string, File> files;  // by path beneath the root
};

struct Sources {
    const hostdoor::Beneath* root = nullptr;
    std::string shown;            // how a message names the root: "demo/" ("" for the current folder)
    SourceCache* cache = nullptr;  // shared with other plans, or none
};

struct InfPlan {
    cab::PackPlan pack;  // complete only when the .inf has no errors of its own
    Findings findings;
    std::string appName;  // UTF-8, as [CEStrings] gives it
    std::string installDir;  // as InstallDir gives it, "%CE1%\Zentrova"
    Location installDirAt;
    std::vector<std::string> tags;  // the processor tags its sections carry, as first spelt
    std::string tag;                // the one read, "" for none
    // Where each entry of the control file comes from, by the name the
    // cabinet's reader and checker give it ("ZENTROVA.000: FILES id 3",
    // "ZENTROVA.000: APPNAME", "ZENTROVA.003").
    std::map<std::string, Location> origins;
    // Each payload member's source as messages name it ("pkg/InWcopy.ini").
    std::map<std::string, std::string> memberSources;

    bool Buildable() const { return findings.InfErrors() == 0; }
};

// Throws BadInf for an .inf that cannot be read or passes a bound of work,
// and for a tag that no section carries.
InfPlan PlanInf(std::string_view bytes, const Sources& sources, const InfOptions& options);

// The date pack gives every member (2000-01-01 00:00:00), as the reader
// reads it: seconds since 1970.
inline constexpr int64_t kMemberDate = 946684800;

cab::Container InMemory(const cab::PackPlan& plan, cab::Compression compression = cab::Compression::MsZip);

// The processor each [CEDevice.TAG] section names with its ProcessorType,
// by tag, in the order of the sections: what a device's processor picks.
// Throws BadInf as PlanInf does.
std::vector<std::pair<std::string, uint32_t>> ProcessorTags(std::string_view bytes, unsigned codePage);

}  // namespace inf
