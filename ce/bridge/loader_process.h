// loader_process.h - the loader's process under qemu-user, in the sandbox,
// and the conversation with it: LOAD over the socket, every other message
// through the shared channel, a ring on the socket for a sleeper; what to
// say when it ends, hangs or breaks the protocol.
#pragma once

#include "ce/bridge/channel.h"
#include "ce/bridge/runtime.h"

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <sys/types.h>

namespace ce {

class LoaderProcess {
public:
    pid_t pid = -1;
    int socket = -1;
    int errors = -1;
    std::string tail;  // the last of what it printed
    ZsChannel* channel = nullptr;  // mapped from a memfd the loader has as descriptor 3
    int channelFd = -1;
    uint32_t guestSeen = 0;
    // The conversation's bound: a hook's, or the load's.
    std::chrono::milliseconds limit{};
    std::chrono::steady_clock::time_point deadline{};

    // Starts qemu running the loader in the sandbox, with the conversation's
    // socket, the pipe for what it prints and the channel. Throws DeviceDllError.
    static std::unique_ptr<LoaderProcess> Spawn(const std::filesystem::path& qemu, const std::string& cpu,
                                                const std::filesystem::path& loader);
    LoaderProcess() = default;
    ~LoaderProcess();
    LoaderProcess(const LoaderProcess&) = delete;
    LoaderProcess& operator=(const LoaderProcess&) = delete;

    void StartClock();  // the bound starts now
    void Stop();        // ends the process and lets go of all it had

    // The process's status once it ends, given a moment to: a process that
    // closed the conversation but goes on is stopped.
    int Reap();

    // Waits for the process to end after the conversation closed, and says how.
    [[noreturn]] void Ended(const std::string& during);

    [[noreturn]] void Hung(const std::string& during);

    void KeepTail(const char* bytes, size_t size);

    void DrainErrors();

    // LOAD goes over the socket (the DLL may be larger than the channel);
    // every other message through the channel.
    void Send(uint32_t kind, std::string_view a, std::string_view b = {}, const std::string& during = "");

    // Wakes the loader, which sleeps on the socket.
    void Ring(const std::string& during);

    // Sleeps until the loader rings, prints, or ends; false at the deadline.
    bool Sleep(const std::string& during);
    // Reads the rings the socket holds; anything else on it is a broken
    // protocol. CheckSocket does so without waiting: a message that came
    // through the channel while the host spun may have bytes beside it.
    void ReadRings(const std::string& during);
    void CheckSocket(const std::string& during);

    // Waits for the loader's next message in the channel: a spin of a few
    // tens of microseconds (the loader runs the DLL's code between two calls
    // in less), then a sleep until it rings.
    void Await(const std::string& during);

    // One message: its kind, and its payload of at most largest bytes.
    uint32_t Receive(std::string& payload, size_t largest, const std::string& during);
};

}  // namespace ce
