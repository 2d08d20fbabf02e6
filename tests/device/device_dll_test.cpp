// device_dll_test.cpp - the loader and the bridge, on the device builds
// themselves (ZS_CE_BUILDS: the folder holding build/ce-x86 and the rest):
// what the loader refuses before the DLL runs a line, and what a run that
// ends badly says. Each case changes a few bytes of a real build.
#include "ce/bridge/device_dll.h"
#include "ce/pe.h"

#include "coredll/host/device.h"
#include "tests/scenario/device_state.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <sstream>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {

fs::path Builds()
{
    const char* dir = std::getenv("ZS_CE_BUILDS");
    return dir ? fs::path(dir) : fs::path();
}

std::string Read(const fs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// A device build's bytes, its facts, and where its map puts a symbol.
struct Build {
    std::string preset;
    std::string bytes;
    ce::PeFacts pe;
    std::string map;

    uint32_t FileOffset(uint32_t rva) const
    {
        for (const ce::PeSection& s : pe.sections)
            if (rva >= s.address && rva - s.address < s.rawSize)
                return s.rawOffset + (rva - s.address);
        ADD_FAILURE() << "RVA " << rva << " is in no section";
        return 0;
    }

    uint32_t SymbolRva(const std::string& name) const
    {
        std::istringstream lines(map);
        std::string line;
        while (std::getline(lines, line)) {
            std::istringstream words(line);
            std::vector<std::string> w((std::istream_iterator<std::string>(words)), std::istream_iterator<std::string>());
            if (w.size() >= 2 && w.size() <= 5 && (w.back() == name || w.back() == "_" + name))
                return static_cast<uint32_t>(std::stoull(w.front(), nullptr, 16) - pe.imageBase);
        }
        ADD_FAILURE() << name << " is not in the map of " << preset;
        return 0;
    }
};

Build Load(const std::string& preset)
{
    Build b;
    b.preset = preset;
    b.bytes = Read(Builds() / preset / "SETUP.dll");
    b.map = Read(Builds() / preset / "SETUP.dll.map");
    b.pe = ce::ReadPe(b.bytes);
    return b;
}

void Replace(std::string& bytes, std::string_view from, std::string_view to)
{
    size_t at = bytes.find(from);
    ASSERT_NE(at, std::string::npos) << "no \"" << from << "\" in the DLL";
    bytes.replace(at, from.size(), to);
}

void Put32(std::string& bytes, size_t at, uint32_t value) { std::memcpy(&bytes[at], &value, 4); }
uint32_t Get32(const std::string& bytes, size_t at)
{
    uint32_t value = 0;
    std::memcpy(&value, &bytes[at], 4);
    return value;
}
size_t OptionalHeader(const std::string& bytes) { return Get32(bytes, 0x3C) + 24; }

// The loader's refusal of bytes, or "" when it loaded them.
std::string Refusal(const std::string& bytes)
{
    fs::path file = fs::temp_directory_path() / ("device-dll-" + std::to_string(getpid()) + ".dll");
    std::ofstream(file, std::ios::binary) << bytes;
    std::string why;
    try {
        ce::DeviceDll::Load(file);
    } catch (const ce::DeviceDllError& e) {
        why = e.what();
    }
    fs::remove(file);
    return why;
}

class DeviceBuild : public testing::TestWithParam<std::string> {
protected:
    void SetUp() override
    {
        if (Builds().empty() || !fs::exists(Builds() / GetParam() / "SETUP.dll"))
            GTEST_SKIP() << "no " << GetParam() << " build here: ZS_CE_BUILDS names the folder of the device builds "
                         << "(scripts/stages/20-device.sh sets it)";
        build_ = Load(GetParam());
    }
    void TearDown() override { device::Reset(); }

    bool IsX86() const { return build_.pe.machine == ce::kMachineI386; }

    // The hook's first instruction replaced: an undefined one, or a branch to itself.
    std::string WithHook(const std::string& hook, bool hang) const
    {
        std::string bytes = build_.bytes;
        uint32_t at = build_.FileOffset(build_.SymbolRva(hook));
        if (IsX86())
            bytes.replace(at, 2, hang ? "\xEB\xFE" : "\x0F\x0B");  // jmp $, ud2
        else
            Put32(bytes, at, hang ? 0xEAFFFFFEu : 0xE7F000F0u);     // b ., udf
        return bytes;
    }

    // A device with an empty move list: Install_Exit then finishes.
    void LayDownDevice()
    {
        scenario::Scenario s = scenario::Parse("base: standard\nlist: \"\"\n", "device");
        root_ = fs::temp_directory_path() / ("device-dll-root-" + std::to_string(getpid()));
        fs::remove_all(root_);
        fs::create_directories(root_);
        scenario::LayDown(s, root_.string());
        device::SetMessageResponder([this](const device::MessageBox& box) {
            boxes_.push_back(device::ToUtf8(box.text));
            return IDOK;
        });
    }

    std::unique_ptr<ce::DeviceDll> Loaded(const std::string& bytes, ce::DeviceDllOptions options = {})
    {
        file_ = fs::temp_directory_path() / ("device-dll-run-" + std::to_string(getpid()) + ".dll");
        std::ofstream(file_, std::ios::binary) << bytes;
        return ce::DeviceDll::Load(file_, options);
    }

    ~DeviceBuild() override
    {
        std::error_code ignored;
        if (!root_.empty())
            fs::remove_all(root_, ignored);
        if (!file_.empty())
            fs::remove(file_, ignored);
    }

    Build build_;
    fs::path root_, file_;
    std::vector<std::string> boxes_;
};

TEST_P(DeviceBuild, IsMappedAwayFromItsBase)
{
    auto dll = Loaded(build_.bytes);
    EXPECT_NE(dll->base(), dll->preferred()) << dll->Describe();
    EXPECT_EQ(dll->preferred(), build_.pe.imageBase);
}

// Each row breaks one thing a device's loader checks before it runs a line.
TEST_P(DeviceBuild, RefusesWhatItCannotRunAndSaysWhy)
{
    struct Case {
        const char* what;
        std::function<void(std::string&, const Build&)> change;
        const char* refusal;
    };
    const Case cases[] = {
        {"an import the bridge does not serve",
         [](std::string& b, const Build&) { Replace(b, std::string("CopyFileW\0", 10), std::string("CopyFileX\0", 10)); },
         "the setup DLL imports what the bridge does not serve: COREDLL.dll!CopyFileX"},
        {"an import from another DLL", [](std::string& b, const Build&) { Replace(b, "COREDLL.dll", "KERNELX.dll"); },
         "the setup DLL imports what the bridge does not serve: KERNELX.dll!"},
        {"a desktop DLL",
         [](std::string& b, const Build&) { b[OptionalHeader(b) + 68] = 3; },
         "not a Windows CE DLL: subsystem 0x3, not 9 (WINDOWS_CE_GUI)"},
        {"a hook missing",
         [](std::string& b, const Build&) { Replace(b, std::string("Install_Exit\0", 13), std::string("Install_Exiz\0", 13)); },
         "the DLL does not export Install_Exit"},
        {"writable code",
         [](std::string& b, const Build& build) {
             size_t first = OptionalHeader(b) + (build.pe.pe32Plus ? 240 : 224);
             Put32(b, first + 36, Get32(b, first + 36) | 0x80000000u);
         },
         "a section is writable and executable"},
        {"a relocation the loader does not apply",
         [](std::string& b, const Build& build) {
             for (const ce::PeSection& s : build.pe.sections)
                 if (s.name == ".reloc")
                     b[s.rawOffset + 9] = static_cast<char>((b[s.rawOffset + 9] & 0x0F) | 0x50);
         },
         "a base relocation of type 0x5, which this loader does not apply"},
        {"a section past the image's end",
         [](std::string& b, const Build& build) {
             size_t first = OptionalHeader(b) + (build.pe.pe32Plus ? 240 : 224);
             Put32(b, first + 8, 0x100000);  // the first section's virtual size
         },
         "a section lies outside the image or off a page boundary"},
    };
    for (const Case& c : cases) {
        std::string bytes = build_.bytes;
        c.change(bytes, build_);
        EXPECT_NE(Refusal(bytes).find(c.refusal), std::string::npos)
            << c.what << ": expected \"" << c.refusal << "\", got \"" << Refusal(bytes) << "\"";
    }
}

// What a call of Install_Init ended with: the error's text, or "" when it returned.
std::string InitError(ce::DeviceDll& dll, HWND parent)
{
    try {
        dll.InstallInit(parent, TRUE, FALSE, u"\\Program Files\\Zentrova");
    } catch (const ce::DeviceDllError& e) {
        return e.what();
    }
    return "";
}

TEST_P(DeviceBuild, ACrashIsReportedAndTheNextCallLoadsItAfresh)
{
    LayDownDevice();
    auto dll = Loaded(WithHook("Install_Init", false));
    HWND parent = device::NewWindow();
    std::string error = InitError(*dll, parent);
    EXPECT_NE(error.find("the loader ended in Install_Init: signal 4 (Illegal instruction)"), std::string::npos)
        << "got \"" << error << "\"";
    EXPECT_EQ(dll->InstallExit(parent, u"\\Program Files\\Zentrova", 0, 0, 0, 0, 0), 0);
    ASSERT_EQ(boxes_.size(), 1u);
    EXPECT_EQ(boxes_[0], "Setup finished.\nPlease save data and reset the device.");
}

TEST_P(DeviceBuild, AHookThatNeverReturnsIsStopped)
{
    ce::DeviceDllOptions options;
    options.hookLimit = std::chrono::milliseconds(1000);
    auto dll = Loaded(WithHook("Install_Init", true), options);
    HWND parent = device::NewWindow();
    std::string error = InitError(*dll, parent);
    EXPECT_NE(error.find("the setup DLL ran past 1 s in Install_Init: it was stopped"), std::string::npos)
        << "got \"" << error << "\"";
    EXPECT_EQ(dll->UninstallInit(parent, u"\\Program Files\\Zentrova"), 1);
}

TEST_P(DeviceBuild, AStdcallHookIsCaught)
{
    if (!IsX86())
        GTEST_SKIP() << "ARM has one calling convention";
    std::string bytes = build_.bytes;
    // xor eax, eax; ret 16: the hook pops its four arguments itself
    bytes.replace(build_.FileOffset(build_.SymbolRva("Install_Init")), 5, std::string("\x31\xC0\xC2\x10\x00", 5));
    auto dll = Loaded(bytes);
    std::string error = InitError(*dll, device::NewWindow());
    EXPECT_NE(error.find("Install_Init popped 16 bytes of its own arguments"), std::string::npos)
        << "got \"" << error << "\"";
}

INSTANTIATE_TEST_SUITE_P(Builds, DeviceBuild, testing::Values("ce-armv4", "ce-armv4i", "ce-x86"),
                         [](const testing::TestParamInfo<std::string>& param) {
                             std::string name = param.param;
                             for (char& c : name)
                                 if (c == '-')
                                     c = '_';
                             return name;
                         });

}  // namespace
