// errors.h - the two ways a setupsim command fails, each with its exit code.
#pragma once

#include <stdexcept>

namespace sim {

// Bad input: a missing or unreadable file or folder, a malformed registry
// file, a module without its hooks, a bad option value. Reported in one
// line, exit code 2, with the device left as it was.
class InputError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// A package the device's installer refuses for the device it is offered to
// (another processor, an older version): nothing is placed, as for bad
// input, but the package and the device are each sound.
class DeviceRefusal : public InputError {
public:
    using InputError::InputError;
};

// The package's own setup DLL ended badly while it ran (a crash, a limit of
// the sandbox passed): the device's failure, as a device whose setup DLL
// crashes fails its installation. What it changed stays.
class SetupDllFailure : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// A failure of the host after the device began to change: not bad input.
class HostFailure : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

}  // namespace sim
