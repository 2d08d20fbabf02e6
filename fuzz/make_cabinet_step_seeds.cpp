// make_cabinet_step_seeds.cpp - writes fuzz_cabinet_step's seeds: the large
// and deep inputs of the bad-input table (tests/badinput/hostile_inputs.h),
// made small enough to fuzz, each on both sides of its bound where it has
// one. Control files alone, and a few whole cabinets.
//
//   make_cabinet_step_seeds OUT_DIR
#include "tests/badinput/hostile_inputs.h"

#include "tests/support/scratch.h"

#include <filesystem>
#include <fstream>
#include <iostream>

namespace fs = std::filesystem;
namespace hi = hostileinputs;

int main(int argc, char** argv)
{
    if (argc != 2) {
        std::cerr << "usage: make_cabinet_step_seeds OUT_DIR\n";
        return 2;
    }
    fs::path out = argv[1];
    fs::create_directories(out);
    cab::Control ce0 = hi::AppControl();
    ce0.strings[0].text = "%CE0%";
    cab::Control substituted = hi::ManyValues(3);
    substituted.keys[0] = {1, 1, 1, cab::kValueString, "Path", std::string("%InstallDir%\\APP.DLL%CE2%\0", 26)};
    substituted.keys[1] = {2, 1, 0, cab::kValueMultiString | cab::kValueNoOverwrite, "Parts", std::string("a\0%CE5%\0\0", 10)};
    const std::pair<const char*, cab::Control> controls[] = {
        {"app", hi::AppControl()},
        {"key_512_levels", hi::DeepHive(512)},
        {"key_513_levels", hi::DeepHive(513)},
        {"string_used_in_a_folder", hi::RepeatedString(300, 20, false)},
        {"string_used_in_a_key", hi::RepeatedString(300, 20, true)},
        {"ids_by_index", hi::ManyIds(2, 200, 300)},
        {"values_in_one_key", hi::ManyValues(120)},
        {"values_substituted", substituted},
        {"files", hi::ManyFiles(40)},
        {"ce0", ce0},
    };
    for (const auto& [name, control] : controls)
        testsupport::WriteAll(out / (std::string(name) + ".000"), cab::WriteControl(control));
    testsupport::WriteAll(out / "zero_folder.cab", hi::ZeroFolderCabinet(2, hi::MembersOf(hi::ManyFiles(6))));
    testsupport::WriteAll(out / "app.cab", hi::Cabinet(hi::AppControl()));
    testsupport::WriteAll(out / "key_513_levels.cab", hi::Cabinet(hi::DeepHive(513)));
    return 0;
}
