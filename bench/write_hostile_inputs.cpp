// write_hostile_inputs.cpp - writes the bad-input table's large and deep
// inputs as files, for bench/hostile.sh to time setupsim on them.
//
//   write_hostile_inputs OUT_DIR DEVICE_REGISTRY
//
// OUT_DIR/NAME.cab   a cabinet
// OUT_DIR/NAME.reg   a device's registry, grown from DEVICE_REGISTRY
// OUT_DIR/NAME.inf   an information file, its sources beside it (package/,
//                    copied by bench/hostile.sh, and SETUP.dll)
// OUT_DIR/dll/NAME.cab  a cabinet whose .999 is a setup DLL written to
//                       misbehave (tests/badinput/hostile_dlls.h)
#include "tests/badinput/hostile_dlls.h"
#include "tests/badinput/hostile_infs.h"
#include "tests/badinput/hostile_inputs.h"

#include "coredll/host/device.h"

#include "tests/support/scratch.h"

#include <cctype>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <sstream>

namespace fs = std::filesystem;
namespace hi = hostileinputs;

int main(int argc, char** argv)
{
    if (argc != 3) {
        std::cerr << "usage: write_hostile_inputs OUT_DIR DEVICE_REGISTRY\n";
        return 2;
    }
    fs::path out = argv[1];
    fs::create_directories(out);
    std::ifstream in(argv[2], std::ios::binary);
    std::stringstream registry;
    registry << in.rdbuf();
    std::string base = registry.str();

    cab::Control ce0 = hi::AppControl();
    ce0.strings[0].text = "%CE0%";
    hi::Members extra = hi::MembersOf(hi::ManyFiles(998));
    extra.push_back({"EXTRA.TXT", "one more"});
    const std::pair<const char*, std::string> cabinets[] = {
        {"key_32765_levels", hi::Cabinet(hi::DeepHive(32765))},
        {"key_600_levels", hi::Cabinet(hi::DeepHive(600))},
        {"key_512_levels", hi::Cabinet(hi::DeepHive(512))},
        {"string_32765_times_in_a_folder", hi::Cabinet(hi::RepeatedString(65533, 32765, false))},
        {"string_32765_times_in_a_key", hi::Cabinet(hi::RepeatedString(65533, 32765, true))},
        {"ids_3_lists", hi::Cabinet(hi::ManyIds(3, 32000))},
        {"ids_60_lists", hi::Cabinet(hi::ManyIds(60, 32000))},
        {"members_900_after_2_GiB", hi::ZeroFolderCabinet(65530, hi::MembersOf(hi::ManyFiles(898)))},
        {"members_900_after_30_MiB", hi::ZeroFolderCabinet(960, hi::MembersOf(hi::ManyFiles(898)))},
        {"members_1000", hi::Cabinet(hi::MembersOf(hi::ManyFiles(998)))},
        {"members_1001", hi::ZeroFolderCabinet(0, extra)},
        {"members_32_MiB", hi::Cabinet(hi::MembersOf(hi::ManyFiles(998), (32u << 20) / 1000), cab::Compression::None)},
        {"ce0", hi::Cabinet(ce0)},
        {"values_65535", hi::Cabinet(hi::ManyValues(65535))},
    };
    for (const auto& [name, bytes] : cabinets)
        testsupport::WriteAll(out / (std::string(name) + ".cab"), bytes);
    const std::pair<const char*, std::string> registries[] = {
        {"values_200000", hi::RegistryWithValues(base, 200000)},
        {"values_262145", hi::RegistryWithValues(base, 262145)},
        {"continued_20000_lines", hi::RegistryWithContinuedValue(base, 2 << 20, 20000)},
        {"undefined_in_1252", hi::RegistryWithUndefinedBytes(base)},
        {"file_past_its_bound", hi::RegistryOfSize(base, device::kMaxRegFileBytes + 1)},
    };
    for (const auto& [name, bytes] : registries)
        testsupport::WriteAll(out / (std::string(name) + ".reg"), bytes);
    // The hostile setup DLLs aim at files and ports of this folder's.
    fs::create_directories(out / "dll");
    hostiledlls::Target target{(out / "dll/victim").string(), (out / "dll/made").string(), 9, 9};
    for (const hostiledlls::HostileDll& dll : hostiledlls::kHostileDlls) {
        hi::Members members = hi::MembersOf(hi::AppControl());
        members[1].second = cedll::Build(dll.make(target));
        std::string name;
        for (const char* c = dll.what; *c; c++)
            name += std::isalnum(static_cast<unsigned char>(*c)) ? *c : '_';
        testsupport::WriteAll(out / "dll" / (name + ".cab"), hi::Cabinet(members));
    }
    namespace hf = hostileinfs;
    const std::pair<const char*, std::string> infs[] = {
        {"inf_line_of_1_MiB", hf::LongLine(1 << 20)},
        {"inf_100000_sections", hf::ManySections(100000)},
        {"inf_doubling_40_times", hf::Doubling(40)},
        {"inf_20000_copies_of_4000", hf::Copies(20000, 4000)},
        {"inf_nested_100000_deep", hf::Nested(100000, false)},
        {"inf_round_10000", hf::Nested(10000, true)},
    };
    for (const auto& [name, text] : infs)
        testsupport::WriteAll(out / (std::string(name) + ".inf"), text);
    testsupport::WriteAll(out / "SETUP.dll", cabtest::DevicePe());
    return 0;
}
