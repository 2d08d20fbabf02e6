// device_dll.cpp - a device DLL loaded and its hooks called: its runtime
// chosen, the loader's process started, the DLL's calls served until a
// hook RETURNS.
//
//   Load/Start   read the DLL, choose its runtime, LOAD it
//   Hook         one hook: serve its calls until it RETURNS
#include "ce/bridge/device_dll.h"

#include "ce/bridge/channel.h"
#include "ce/bridge/loader_process.h"
#include "ce/bridge/served.h"
#include "ce/bridge/serve.h"
#include "ce/pe.h"

#include <cstdio>
#include <cstring>
#include <fstream>
#include <vector>

namespace fs = std::filesystem;

namespace ce {
namespace {

std::string Hex(uint32_t value)
{
    char text[16];
    std::snprintf(text, sizeof text, "0x%X", value);
    return text;
}

}  // namespace

// ---- loading ----

std::unique_ptr<DeviceDll> DeviceDll::Load(const fs::path& dll, const DeviceDllOptions& options)
{
    std::ifstream in(dll, std::ios::binary);
    if (!in)
        throw DeviceDllError("\"" + dll.string() + "\": cannot read the DLL");
    std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    return Load(std::move(bytes), dll.filename().string(), options);
}

std::unique_ptr<DeviceDll> DeviceDll::Load(std::string bytes, const std::string& name, const DeviceDllOptions& options)
{
    std::unique_ptr<DeviceDll> loaded(new DeviceDll);
    DeviceDll& d = *loaded;
    d.options_ = options;
    d.name_ = name;
    d.bytes_ = std::move(bytes);
    if (d.bytes_.size() > ZS_MAX_IMAGE_BYTES)
        throw DeviceDllError(name + ": " + std::to_string(d.bytes_.size() >> 20) +
                             " MiB, larger than the loader's 16 MiB");
    PeFacts facts;
    try {
        facts = ReadPe(d.bytes_);
    } catch (const NotPe& e) {
        throw DeviceDllError(name + ": not a PE file: " + e.what());
    }
    std::optional<DeviceRuntime> runtime = RuntimeFor(facts.machine);
    if (!runtime)
        throw DeviceDllError(name + ": a DLL for " + MachineName(facts.machine) +
                             ", which no loader here runs (ARM, ARM Thumb and i386 only)");
    std::vector<std::string> unserved = UnservedImports(facts);
    if (!unserved.empty())
        throw DeviceDllError(name + ": the setup DLL imports what the bridge does not serve: " + UnservedText(unserved));
    if (std::string why = CannotRunHere(facts.machine, options); !why.empty())
        throw DeviceDllError(name + ": " + why);
    d.runtime_ = *runtime;
    d.qemu_ = OnPath(d.runtime_.qemu);
    d.loader_ = LoaderDir(options.loaderDir) / d.runtime_.loader;
    d.Start();
    return loaded;
}

void DeviceDll::Start()
{
    process_ = LoaderProcess::Spawn(qemu_, runtime_.cpu, loader_);

    std::string during = "while loading " + name_;
    process_->limit = kStartLimit;
    process_->StartClock();
    process_->Send(ZS_MSG_LOAD, bytes_, {}, during);
    Loaded(Await(ZS_MSG_LOADED, during));
    process_->limit = options_.hookLimit;
}

// LOADED's payload: mapped and attached, or the loader's refusal.
void DeviceDll::Loaded(const std::string& payload)
{
    ZsLoaded loaded{};
    if (payload.size() < sizeof loaded) {
        process_.reset();
        throw DeviceDllError("the loader's LOADED is cut short");
    }
    std::memcpy(&loaded, payload.data(), sizeof loaded);
    if (loaded.status != ZS_LOAD_OK) {
        process_.reset();
        throw DeviceDllError(name_ + ": " + payload.substr(sizeof loaded));
    }
    base_ = loaded.base;
    preferred_ = loaded.preferred;
}

void DeviceDll::Disown()
{
    if (!process_)
        return;
    process_->pid = -1;
    process_.reset();
}

void DeviceDll::Refresh()
{
    if (!process_ || process_->pid <= 0) {
        Start();
        return;
    }
    std::string during = "while its data was made afresh";
    process_->StartClock();
    process_->Send(ZS_MSG_REFRESH, {}, {}, during);
    Loaded(Await(ZS_MSG_LOADED, during));
}

std::string DeviceDll::Await(uint32_t want, const std::string& during)
{
    LoaderProcess& p = *process_;
    std::string payload;
    while (true) {
        uint32_t kind = p.Receive(payload, sizeof(ZsCallHead) + ZS_MAX_MESSAGE_BYTES, during);
        if (kind == want) {
            p.CheckSocket(during);
            return payload;
        }
        if (kind != ZS_MSG_CALL) {
            p.Stop();
            throw DeviceDllError("the loader sent a message of kind " + std::to_string(kind) + " " + during);
        }
        Result result;
        try {
            result = Serve(payload);
        } catch (const BridgeError& e) {
            p.Stop();
            throw DeviceDllError(std::string(e.what()) + " " + during);
        }
        result.head.bytes = static_cast<unsigned>(result.bytes.size());
        p.Send(ZS_MSG_RESULT, std::string_view(reinterpret_cast<const char*>(&result.head), sizeof result.head),
               result.bytes, during);
    }
}

DeviceDll::~DeviceDll()
{
    if (!process_ || process_->pid <= 0)
        return;
    try {
        process_->limit = std::chrono::milliseconds(2000);
        process_->StartClock();
        process_->Send(ZS_MSG_QUIT, {});
        Await(ZS_MSG_QUIT, "while detaching");  // the loader answers by ending
    } catch (const DeviceDllError&) {
        // the loader ended, as QUIT asks
    }
}

// ---- hooks ----

int DeviceDll::Hook(unsigned hook, HWND parent, LPCWSTR installDir, const uint32_t (&args)[5])
{
    static const char* const kNames[] = {"Install_Init", "Install_Exit", "Uninstall_Init"};
    if (!process_ || process_->pid <= 0)
        Start();
    std::string during = std::string("in ") + kNames[hook];
    ZsHook head{};
    head.hook = hook;
    auto window = reinterpret_cast<uintptr_t>(parent);
    if (window > 0xFFFFFFFFu)
        throw DeviceDllError("the parent window does not fit the device's 32 bits");
    head.window = static_cast<uint32_t>(window);
    head.lastError = GetLastError();
    std::copy(std::begin(args), std::end(args), head.args);
    std::u16string_view dir = installDir ? std::u16string_view(installDir) : std::u16string_view();
    if (dir.size() > ZS_MAX_TEXT_UNITS)
        throw DeviceDllError("the installation folder is longer than the bridge carries");
    head.dirUnits = installDir ? static_cast<uint32_t>(dir.size()) : ZS_NO_TEXT;

    process_->StartClock();
    process_->Send(ZS_MSG_HOOK, std::string_view(reinterpret_cast<const char*>(&head), sizeof head),
                   std::string_view(reinterpret_cast<const char*>(dir.data()), 2 * dir.size()), during);
    std::string payload = Await(ZS_MSG_RETURNED, during);
    ZsReturned returned{};
    if (payload.size() != sizeof returned) {
        process_->Stop();
        throw DeviceDllError("the loader's RETURNED does not add up " + during);
    }
    std::memcpy(&returned, payload.data(), sizeof returned);
    if (returned.stackPopped != 0)
        throw DeviceDllError(std::string(kNames[hook]) + " popped " + std::to_string(returned.stackPopped) +
                             " bytes of its own arguments: it is built stdcall, and the device's installer "
                             "calls its hooks cdecl");
    return static_cast<int>(returned.value);
}

int DeviceDll::InstallInit(HWND parent, BOOL firstCall, BOOL previouslyInstalled, LPCWSTR installDir)
{
    const uint32_t args[5] = {static_cast<uint32_t>(firstCall), static_cast<uint32_t>(previouslyInstalled)};
    return Hook(ZS_HOOK_INSTALL_INIT, parent, installDir, args);
}

int DeviceDll::InstallExit(HWND parent, LPCWSTR installDir, WORD failedDirs, WORD failedFiles, WORD failedKeys,
                           WORD failedValues, WORD failedShortcuts)
{
    const uint32_t args[5] = {failedDirs, failedFiles, failedKeys, failedValues, failedShortcuts};
    return Hook(ZS_HOOK_INSTALL_EXIT, parent, installDir, args);
}

int DeviceDll::UninstallInit(HWND parent, LPCWSTR installDir)
{
    const uint32_t args[5] = {};
    return Hook(ZS_HOOK_UNINSTALL_INIT, parent, installDir, args);
}

const DeviceRuntime& DeviceDll::runtime() const { return runtime_; }
uint32_t DeviceDll::base() const { return base_; }
uint32_t DeviceDll::preferred() const { return preferred_; }

std::string DeviceDll::Describe() const
{
    return runtime_.processor + " under " + runtime_.qemu + " -cpu " + runtime_.cpu + " in the sandbox, mapped at " +
           Hex(base_) + " (its base " + Hex(preferred_) + ")";
}

}  // namespace ce
