// fuzz_inf.cpp - the .inf reader, its strings, the planner and unpack on
// arbitrary text.
//
// Input is an .inf's bytes, planned against sources held in memory (the
// demo package's names, a setup DLL, a folder of one file), as pack plans
// it, for the plain sections and for the first processor it names.
//
// Fails (abort, which libFuzzer reports with the input) when:
//   - planning fails other than by BadInf (bad input), or anything crashes,
//     hangs or reads out of bounds (the sanitizers);
//   - a plan without errors gives a control file that does not read back
//     the same, or members the cabinet reader refuses other than by
//     BadCabinet, or its checker throws;
//   - the cabinet made, unpacked and planned again, where unpack says the
//     .inf carries it whole, is not the same control file and members byte
//     for byte: pack's round trip.
#include "sim/cab/cabcheck.h"
#include "sim/cab/cabinet.h"
#include "sim/cab/control.h"
#include "sim/inf/inf_plan.h"
#include "sim/inf/unpack.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace {

[[noreturn]] void Broken(const std::string& what)
{
    std::fprintf(stderr, "\nfuzz_inf: %s\n", what.c_str());
    std::abort();
}

void Put(const hostdoor::Beneath& root, const std::string& path, std::string_view bytes)
{
    size_t cut = path.rfind('/');
    hostdoor::Fd folder;
    if (cut != std::string::npos) {
        hostdoor::MakeFolder(root.fd(), path.substr(0, cut));
        root.OpenFolder(path.substr(0, cut), folder);
    }
    hostdoor::Handle in = cut == std::string::npos ? root.fd() : folder.get();
    hostdoor::WriteWhole(in, path.substr(cut == std::string::npos ? 0 : cut + 1), 0644, true,
                         [&](hostdoor::Handle file) { return hostdoor::WriteAll(file, bytes); });
}

// The sources every input may name.
void LaySources(const hostdoor::Beneath& root)
{
    const std::pair<const char*, const char*> files[] = {
        {"APP.DLL", "app"},     {"HELPER.DLL", "helper"}, {"InWcopy.ini", "W,APP.DLL\r\nX,README.TMP\r\n"},
        {"README.TMP", "tmp"},  {"SETUP.dll", "MZ not quite a PE"}, {"pkg/DEEP.DAT", "deep"},
    };
    for (auto [path, bytes] : files)
        Put(root, path, bytes);
}

std::optional<inf::InfPlan> Plan(std::string_view text, const hostdoor::Beneath& root, const std::string& cpu)
{
    inf::Sources sources{&root, "", nullptr};
    try {
        return inf::PlanInf(text, sources, {cpu, 1252});
    } catch (const inf::BadInf&) {
        return std::nullopt;
    }
}

// The cabinet made, unpacked and planned again: the same members.
void RoundTrip(const inf::InfPlan& plan, const cab::Cabinet& cabinet)
{
    inf::Unpacked unpacked = inf::Unpack(cabinet, "FUZZ.cab", 1252);
    if (!unpacked.notes.empty())
        return;
    hostdoor::Beneath root;
    if (hostdoor::Beneath::OpenMemory(root) != 0)
        Broken("cannot make a folder in memory");
    for (const auto& [name, bytes] : unpacked.files)
        Put(root, name, bytes);
    std::optional<inf::InfPlan> again = Plan(unpacked.inf, root, "");
    if (!again || !again->Buildable())
        Broken("the unpacked .inf does not pack:\n" + unpacked.inf +
               (again && !again->findings.All().empty() ? "\nfirst finding: " + again->findings.All().front().message
                                                        : std::string()));
    const auto& first = plan.pack.members;
    const auto& second = again->pack.members;
    if (first.size() != second.size())
        Broken("the unpacked .inf packs another number of members:\n" + unpacked.inf);
    for (size_t i = 0; i < first.size(); i++)
        if (first[i].name != second[i].name || first[i].bytes != second[i].bytes)
            Broken("the unpacked .inf packs " + first[i].name + " otherwise:\n" + unpacked.inf);
}

void Check(std::string_view text, const std::string& cpu, const hostdoor::Beneath& root)
{
    std::optional<inf::InfPlan> plan = Plan(text, root, cpu);
    if (!plan || !plan->Buildable())
        return;
    cab::Control control = cab::ParseControl(plan->pack.members.front().bytes);
    if (!(control == plan->pack.control))
        Broken("the control file planned does not read back the same");
    cab::Cabinet cabinet;
    try {
        cabinet = cab::OpenCabinet(inf::InMemory(plan->pack), {});
    } catch (const cab::BadCabinet&) {
        return;
    }
    cab::CheckCabinet(cabinet, 1252);
    RoundTrip(*plan, cabinet);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    std::string_view text(reinterpret_cast<const char*>(data), size);
    hostdoor::Beneath root;
    if (hostdoor::Beneath::OpenMemory(root) != 0)
        Broken("cannot make a folder in memory");
    LaySources(root);
    try {
        Check(text, "", root);
        std::vector<std::pair<std::string, uint32_t>> tags = inf::ProcessorTags(text, 1252);
        if (!tags.empty())
            Check(text, tags.front().first, root);
    } catch (const inf::BadInf&) {
    } catch (const std::exception& e) {
        Broken(std::string("an exception other than bad input: ") + e.what());
    }
    return 0;
}
