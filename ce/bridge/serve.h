// serve.h - the host's end of the bridge: one platform call of a device
// DLL, as the loader carried it (protocol.h), made on the stand-in device,
// and its result as the loader carries it back.
//
// Handles and windows cross as the stand-in's own values, which fit 32
// bits; INVALID_HANDLE_VALUE is the device's 0xFFFFFFFF on the other side.
#pragma once

#include "ce/bridge/protocol.h"

#include <stdexcept>
#include <string>
#include <string_view>

namespace ce {

// The loader broke the protocol, or the DLL asked what the bridge cannot carry.
class BridgeError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

struct Result {
    ZsResultHead head{};
    std::string bytes;
};

// payload is a CALL's whole payload. Throws BridgeError.
Result Serve(std::string_view payload);

}  // namespace ce
