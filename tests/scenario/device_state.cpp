// device_state.cpp - a scenario's device on the host stand-in.
#include "device_state.h"

#include "coredll/host/device.h"


namespace scenario {
namespace {

void MakeFolder(const std::string& devicePath)
{
    if (device::MakeFolders(device::FromUtf8(devicePath)) != 0)
        throw std::runtime_error("cannot make the folder " + devicePath);
}

void WriteBytes(const std::string& devicePath, const std::string& bytes)
{
    if (device::PutFileBytes(device::FromUtf8(devicePath), bytes) != 0)
        throw std::runtime_error("cannot write " + devicePath + " on the device");
}

std::u16string Utf16Text(const std::string& utf8) { return device::FromUtf8(utf8); }

}  // namespace

void LayDown(const Scenario& s, const std::string& root)
{
    device::Reset();
    if (root.empty()) {
        hostdoor::Beneath memory;
        hostdoor::Beneath::OpenMemory(memory);
        device::SetRoot("memory", std::move(memory));
    } else {
        device::SetRoot(root);
    }
    // Zero means no codepage line was given, so the device keeps its default.
    if (s.codePage && !device::SetCodePage(s.codePage))
        throw std::runtime_error("code page " + std::to_string(s.codePage) + " is not available here");
    if (s.standardBase) {
        for (const std::string& dir : kStandardDirs)
            MakeFolder(dir);
        MakeFolder(s.installDir);
        for (const std::string& key : kStandardKeys)
            device::TheRegistry().Create(Utf16Text(key));
    }
    // A copy, because the scenario is const and the standard value has to go in front, set before
    // the scenario's own values.
    std::vector<ValueSpec> values = s.values;
    if (s.standardBase)
        values.insert(values.begin(), kStandardValue);
    for (const std::string& dir : s.dirs)
        MakeFolder(dir);
    for (const FileSpec& file : s.files)
        WriteBytes(file.path, file.contents);
    for (const std::string& key : s.keys)
        if (!device::TheRegistry().Create(Utf16Text(key)))
            throw std::runtime_error("unknown root in key " + key);
    for (const ValueSpec& v : values) {
        device::RegKey* key = device::TheRegistry().Create(Utf16Text(v.key));
        if (!key)
            throw std::runtime_error("unknown root in key " + v.key);
        std::u16string text = Utf16Text(v.text);
        device::RegValue value{Utf16Text(v.name), device::kRegSz, {}};
        // Stores UTF-16 low byte first: 'A' (0x0041) becomes 41 00. The two zero bytes added after
        // the loop are the terminator, so an empty text still stores two bytes.
        for (char16_t c : text) {
            value.data.push_back(static_cast<uint8_t>(c & 0xFF));
            value.data.push_back(static_cast<uint8_t>(c >> 8));
        }
        value.data.insert(value.data.end(), {0, 0});
        key->SetValue(value);
    }
    // Without a list line no list file is written, while an empty string in one writes an empty
    // file.
    if (s.list)
        WriteBytes(kListPath, *s.list);
    // After the list, so that the list itself can be made read-only.
    for (const std::string& path : s.readOnly) {
        if (device::SetFileMode(device::FromUtf8(path), 0444) != 0)
            throw std::runtime_error("cannot make " + path + " read-only: no such file");
    }
    // Faults are armed last, so that they meet the hook's calls and not the set-up above.
    for (const FaultSpec& f : s.faults) {
        auto op = device::OpFromName(f.op);
        if (!op)
            throw std::runtime_error("unknown operation " + f.op + " in a fault");
        device::InjectFault({*op, f.nth, static_cast<DWORD>(f.error), f.sticky, f.keep});
    }
}

DeviceView HostDeviceView()
{
    DeviceView view;
    // Both readers are lambdas without captures because DeviceView holds plain function pointers;
    // a capture would not convert. A nonzero status of whatever kind comes back as nullopt, which
    // Check reports as absent.
    view.readFile = [](const std::string& path) -> std::optional<std::string> {
        std::string bytes;
        if (device::GetFileBytes(device::FromUtf8(path), bytes) != 0)
            return std::nullopt;
        return bytes;
    };
    view.keyExists = [](const std::string& path) {
        return device::TheRegistry().Find(device::FromUtf8(path)) != nullptr;
    };
    return view;
}

}  // namespace scenario
