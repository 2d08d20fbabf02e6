// make_corpus.cpp - writes the fuzz targets' seed corpus from the scenarios.
//
//   make_corpus OUT_DIR SCENARIO.scn...
//
// OUT_DIR/pass/<scenario>      installation folder, code page and list bytes
// OUT_DIR/checker/<scenario>   as fuzz_pass and fuzz_checker read them (pass_input.h)
// OUT_DIR/regfile/<scenario>   the scenario's registry as a .reg file
#include "pass_input.h"
#include "scenario.h"

#include "coredll/host/device.h"

#include <filesystem>
#include <fstream>
#include <iostream>

namespace fs = std::filesystem;

namespace {

// Creates the parent folders first, because an ofstream makes no directories. Binary mode matters:
// seeds hold arbitrary bytes, and a translated 0x0A would shift what the decoder reads.
void Write(const fs::path& file, const std::string& bytes)
{
    fs::create_directories(file.parent_path());
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

device::Registry RegistryOf(const scenario::Scenario& s)
{
    device::Registry registry;
    // Copies, since the scenario is const and the standard key and value lists may be appended to
    // them.
    std::vector<std::string> keys = s.keys;
    std::vector<scenario::ValueSpec> values = s.values;
    if (s.standardBase) {
        keys.insert(keys.end(), scenario::kStandardKeys.begin(), scenario::kStandardKeys.end());
        values.push_back(scenario::kStandardValue);
    }
    for (const std::string& key : keys)
        registry.Create(device::FromUtf8(key));
    for (const scenario::ValueSpec& v : values) {
        device::RegKey* key = registry.Create(device::FromUtf8(v.key));
        // A value whose key could not be had is dropped, and the rest still go in.
        if (!key)
            continue;
        device::RegValue value{device::FromUtf8(v.name), device::kRegSz, {}};
        // Stores each UTF-16 unit low byte first: U+20AC becomes AC 20.
        for (char16_t c : device::FromUtf8(v.text)) {
            value.data.push_back(static_cast<uint8_t>(c & 0xFF));
            value.data.push_back(static_cast<uint8_t>(c >> 8));
        }
        // The terminating UTF-16 null is part of the data, so an empty text still yields two
        // bytes.
        value.data.insert(value.data.end(), {0, 0});
        key->SetValue(value);
    }
    return registry;
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc < 3) {
        std::cerr << "usage: make_corpus OUT_DIR SCENARIO.scn...\n";
        return 2;
    }
    fs::path out = argv[1];
    int written = 0;
    for (int i = 2; i < argc; i++) {
        scenario::Scenario s = scenario::ParseFile(argv[i]);
        // Seeds are named by stem alone, so a/x.scn and b/x.scn share one name and the later
        // replaces the earlier.
        std::string name = fs::path(argv[i]).stem().string();
        if (s.list) {
            fuzzinput::PassInput in{s.codePage == 932, s.installDir, *s.list};
            // A folder that is empty, lacks the leading backslash, exceeds 300 characters or
            // leaves the alphabet gives no pass or checker seed; the registry below is still
            // tried.
            if (auto bytes = fuzzinput::EncodePass(in)) {
                Write(out / "pass" / name, *bytes);
                Write(out / "checker" / name, *bytes);
                written += 2;
            }
        }
        device::Registry registry = RegistryOf(s);
        if (!(registry == device::Registry{})) {
            Write(out / "regfile" / name, device::FormatRegText(registry));
            written++;
        }
    }
    // Counts files, not scenarios: each scenario adds 0 to 3.
    std::cout << "make_corpus: " << written << " seeds in " << out.string() << "\n";
    return 0;
}
