// device_dll.h - a Windows CE DLL run here: the project's loader for its
// processor, under qemu-user, maps it away from its base, relocates it and
// binds its COREDLL.dll imports to the bridge; each of its platform calls
// is made on the host's stand-in device (serve.h), so the DLL meets every
// rule the host module meets.
//
//   machine   processor run as                     loader
//   0x1C0     ARMv4, qemu-arm-static -cpu sa1110   zs-loader-armv4 (no bx, as StrongARM)
//   0x1C2     ARMv4I, qemu-arm-static -cpu pxa255  zs-loader-armv4t (interworking)
//   0x14C     x86, qemu-i386-static -cpu 486       zs-loader-i386
//
// The process runs in the sandbox (sandbox.h): the DLL's own code, and
// anything it makes of the loader, reaches nothing but the conversation.
#pragma once

#include "ce/bridge/runtime.h"
#include "ce/pe.h"
#include "coredll/coredll.h"

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace ce {

class LoaderProcess;

class DeviceDll {
public:
    // Chooses the DLL's runtime, starts the loader in the sandbox and loads
    // it; name is what messages call it ("ZENTROVA.999"). Throws
    // DeviceDllError: not a PE file, a processor no loader runs, an import
    // the bridge does not serve, no qemu, loader or sandbox here, or the
    // loader's refusal (headers it does not take, DllMain answering FALSE).
    static std::unique_ptr<DeviceDll> Load(std::string bytes, const std::string& name,
                                           const DeviceDllOptions& options = {});
    static std::unique_ptr<DeviceDll> Load(const std::filesystem::path& dll, const DeviceDllOptions& options = {});
    ~DeviceDll();
    DeviceDll(const DeviceDll&) = delete;
    DeviceDll& operator=(const DeviceDll&) = delete;

    // The hooks, as the installer calls them. A DLL whose run ended badly is
    // loaded afresh at the next call. Throw DeviceDllError.
    int InstallInit(HWND parent, BOOL firstCall, BOOL previouslyInstalled, LPCWSTR installDir);
    int InstallExit(HWND parent, LPCWSTR installDir, WORD failedDirs, WORD failedFiles, WORD failedKeys,
                    WORD failedValues, WORD failedShortcuts);
    int UninstallInit(HWND parent, LPCWSTR installDir);

    // A fresh image of the DLL's data, as a new device's installer would load
    // it: its writable sections as the file has them, DllMain detached and
    // attached again; its code, and qemu's translation of it, kept. Throws
    // DeviceDllError.
    void Refresh();

    // Lets go of the loader's process without ending it: for a process
    // forked from the one that started it, which has no claim on it.
    void Disown();

    const DeviceRuntime& runtime() const;
    uint32_t base() const;       // where the loader mapped it
    uint32_t preferred() const;  // the ImageBase its headers ask for
    // "ARMv4 (StrongARM) under qemu-arm-static -cpu sa1110 in the sandbox, mapped at 0x3FFF8000 (its base 0x10000000)"
    std::string Describe() const;

private:
    DeviceDll() = default;
    int Hook(unsigned hook, HWND parent, LPCWSTR installDir, const uint32_t (&args)[5]);
    void Start();
    // Serves the DLL's calls until the loader sends want; its payload.
    std::string Await(uint32_t want, const std::string& during);
    void Loaded(const std::string& payload);

    std::string bytes_;
    std::string name_;
    DeviceRuntime runtime_;
    DeviceDllOptions options_;
    std::filesystem::path loader_, qemu_;
    std::unique_ptr<LoaderProcess> process_;
    uint32_t base_ = 0, preferred_ = 0;
};

}  // namespace ce
