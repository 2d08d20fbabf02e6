// dry_run.h - a dry run's throwaway copy of a device.
//
// The copy lives in $TMPDIR/setupsim-dry-run-PID-N and is gone with the
// object, on SIGINT, SIGTERM and SIGHUP (removed by system calls alone in
// the handler, holding two descriptors whatever the depth), or, when the
// process was killed outright, at the next run (SweepScratchCopies).
#pragma once

#include "sim/engine/device_folder.h"

#include <filesystem>
#include <signal.h>
#include <string>

namespace sim {

class ScratchDevice {
public:
    // Copies the device's files and registry file. Throws InputError.
    explicit ScratchDevice(const DeviceFolder& real);
    ~ScratchDevice() { Discard(); }
    ScratchDevice(const ScratchDevice&) = delete;
    ScratchDevice& operator=(const ScratchDevice&) = delete;

    DeviceFolder& device() { return device_; }

private:
    void Copy(const DeviceFolder& real, const std::filesystem::path& temporary);
    void Discard();

    hostdoor::Beneath parent_;
    std::string name_;
    DeviceFolder device_;
    struct sigaction oldInt_ {};
    struct sigaction oldTerm_ {};
    struct sigaction oldHup_ {};
};

// A dry run's copy held in memory (the door's memory implementation): the
// device read once, nothing made on the host, nothing to remove on a
// signal. root and registry keep the real device's paths, for messages.
// Throws InputError, for an entry a device cannot hold as well.
DeviceFolder CopyToMemory(const DeviceFolder& real);

// Copies of a device left by dry runs that were killed: their process is gone.
void SweepScratchCopies(const std::filesystem::path& temporary);

}  // namespace sim
