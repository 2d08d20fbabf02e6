// fuzz_cabinet_step.cpp - the installer's cabinet step on arbitrary input:
// a cabinet opened for installation on a fresh device held in memory, its
// folders, files, registry values and shortcuts placed (cab::PlaceCabinet),
// and the registry written as the installer saves it (device::FormatRegText).
//
// Input starting with "MSCF" is a whole cabinet. Other input is a control
// file alone: each FILES entry gets a member of a few bytes, so that
// mutations reach the sections instead of the container's checksums.
//
// Fails (abort, which libFuzzer reports with the input) when:
//   - opening fails other than by BadCabinet, or anything crashes, hangs or
//     reads out of bounds (the sanitizers);
//   - the registry, written in either form, does not read again as the same
//     registry: a device that setupsim writes and then refuses.
#include "fresh_device.h"

#include "coredll/host/device.h"
#include "sim/cab/cab_install.h"
#include "sim/cab/cabinet.h"
#include "sim/cab/container.h"
#include "sim/cab/control.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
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

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    std::string_view bytes(reinterpret_cast<const char*>(data), size);
    LayDevice();
    cab::OpenOptions options;
    options.installing = true;
    options.ceFolders = cab::CeFoldersOf(device::TheRegistry());
    options.registry = device::SizeOf(device::TheRegistry(), device::RegFormat::Regedit4);
    options.registryFormat = device::RegFormat::Regedit4;
    cab::Cabinet cabinet;
    try {
        if (cab::LooksLikeCabinet(bytes)) {
            cabinet = cab::OpenCabinet(bytes, options);
        } else {
            std::optional<cab::Container> container = AroundControlFile(bytes);
            if (!container)
                return 0;
            cabinet = cab::OpenCabinet(std::move(*container), options);
        }
    } catch (const cab::BadCabinet&) {
        return 0;
    }
    cab::PlaceCabinet(cabinet, device::TheRegistry());
    WrittenReadsAgain(device::RegFormat::Regedit4, "REGEDIT4");
    WrittenReadsAgain(device::RegFormat::Version5, "version 5.00");
    return 0;
}
