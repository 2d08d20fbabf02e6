// fuzz_cabinet_step.cpp - the installer's cabinet step on arbitrary input:
// a cabinet opened as the installer opens it on a fresh device held in
// memory (cab::OpenCabinetPackage), checked and placed by the engine as
// install places it (sim::CheckPlacement, sim::Place: its folders, files,
// registry values and shortcuts), and the registry written as the installer
// saves it (device::FormatRegText).
//
// Input starting with "MSCF" is a whole cabinet. Other input is a control
// file alone: each FILES entry gets a member of a few bytes, so that
// mutations reach the sections instead of the container's checksums.
//
// Fails (abort, which libFuzzer reports with the input) when:
//   - opening or the placement's check fails other than by BadCabinet or
//     InputError (bad input), or anything crashes, hangs or reads out of
//     bounds (the sanitizers);
//   - placing what the check let through fails on the device in memory
//     (install's exit 3, where no host can fail);
//   - the registry, written in either form, does not read again as the same
//     registry: a device that setupsim writes and then refuses.
#include "fresh_device.h"

#include "coredll/host/device.h"
#include "sim/cab/cab_package.h"
#include "sim/cab/cabinet.h"
#include "sim/cab/container.h"
#include "sim/cab/control.h"
#include "sim/engine/errors.h"
#include "sim/engine/placement.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace {

[[noreturn]] void Broken(const std::string& what)
{
    std::fprintf(stderr, "\nfuzz_cabinet_step: %s\n", what.c_str());
    std::abort();
}

std::string Number(unsigned n)
{
    char text[8];
    std::snprintf(text, sizeof text, "%03u", n % 1000);
    return text;
}

// A control file with a member for each of its files; nullopt when the
// control file does not read.
std::optional<cab::Container> AroundControlFile(std::string_view bytes)
{
    cab::Control control;
    try {
        control = cab::ParseControl(bytes, "FUZZ.000");
    } catch (const cab::BadCabinet&) {
        return std::nullopt;
    }
    cab::Container container;
    container.members.push_back({"FUZZ.000", 0, cab::Compression::None, 0, std::string(bytes)});
    for (const cab::FileEntry& file : control.files)
        if (file.id < 999 && !container.Find(file.id))
            container.members.push_back({"FUZZ." + Number(file.id), file.id, cab::Compression::None, 0,
                                         file.name == "InWcopy.ini" ? "W,APP.DLL\r\n" : file.name});
    return container;
}

// The device every input starts from: the folders an installation reaches
// and a registry with a value the cabinet may keep or replace.
void LayDevice()
{
    device::Reset();
    fuzzinput::FreshDevice();
    for (const char16_t* folder : {u"\\Windows", u"\\Program Files\\Zentrova", u"\\My Documents"})
        device::MakeFolders(folder);
    device::PutFileBytes(u"\\Program Files\\Zentrova\\APP.DLL", "old");
    device::TheRegistry()
        .Create(u"HKEY_LOCAL_MACHINE\\Software\\Zentrova")
        ->SetValue({u"Version", device::kRegDword, {1, 0, 0, 0}});
}

void WrittenReadsAgain(device::RegFormat format, const char* name)
{
    std::string text;
    try {
        text = device::FormatRegText(device::TheRegistry(), format);
    } catch (const device::RegFileError& e) {
        Broken(std::string("the registry cannot be written as ") + name + ": " + e.what());
    }
    device::Registry again;
    try {
        again = device::ParseRegText(text, "written.reg");
    } catch (const device::RegFileError& e) {
        Broken(std::string("the registry written as ") + name + " does not read again: " + e.what());
    }
    if (!(again == device::TheRegistry()))
        Broken(std::string("the registry written as ") + name + " reads again as another registry");
}

// The cabinet's members: the container read from a whole cabinet, or laid
// around a control file alone; nullopt when neither reads.
std::optional<cab::Container> MembersOf(std::string_view bytes)
{
    if (!cab::LooksLikeCabinet(bytes))
        return AroundControlFile(bytes);
    try {
        return cab::ReadContainer(bytes);
    } catch (const cab::BadCabinet&) {
        return std::nullopt;
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    std::string_view bytes(reinterpret_cast<const char*>(data), size);
    LayDevice();
    std::optional<cab::Container> members = MembersOf(bytes);
    if (!members)
        return 0;
    sim::PackageContext context;
    context.registry = &device::TheRegistry();
    context.registryFormat = device::RegFormat::Regedit4;  // the tighter of the two forms
    std::unique_ptr<sim::PackageSource> package;
    try {
        package = cab::OpenCabinetPackage("FUZZ.cab", std::move(*members), context);
        sim::CheckPlacement(*package);
    } catch (const sim::InputError&) {
        return 0;
    }
    sim::Placement placement;
    try {
        sim::Place(*package, device::TheRegistry(), placement);
    } catch (const sim::HostFailure& e) {
        Broken(std::string("placing what the check let through failed: ") + e.what());
    }
    WrittenReadsAgain(device::RegFormat::Regedit4, "REGEDIT4");
    WrittenReadsAgain(device::RegFormat::Version5, "version 5.00");
    return 0;
}
