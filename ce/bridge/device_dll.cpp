// device_dll.cpp - starting the loader under qemu-user, the conversation
// with it, and what to say when it ends badly.
//
//   Process      the loader's process: one socket for the conversation,
//                one pipe for what qemu and the loader print
//   Load/Start   read the DLL, choose its runtime, LOAD it
//   Hook         one hook: serve its calls until it RETURNS
#include "ce/bridge/device_dll.h"

#include "ce/bridge/channel.h"
#include "ce/bridge/sandbox.h"
#include "ce/bridge/served.h"
#include "ce/bridge/serve.h"
#include "ce/pe.h"

#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <poll.h>
#include <map>
#include <set>
#include <sstream>
#include <strings.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#ifndef ZS_CE_LOADER_DIR
#define ZS_CE_LOADER_DIR ""
#endif

namespace fs = std::filesystem;

namespace ce {
namespace {

constexpr size_t kStderrTail = 2048;

std::string Hex(uint32_t value)
{
    char text[16];
    std::snprintf(text, sizeof text, "0x%X", value);
    return text;
}

fs::path OnPath(const std::string& program)
{
    const char* path = std::getenv("PATH");
    std::stringstream folders(path ? path : "/usr/bin:/bin");
    std::string folder;
    while (std::getline(folders, folder, ':')) {
        fs::path candidate = fs::path(folder.empty() ? "." : folder) / program;
        if (access(candidate.c_str(), X_OK) == 0)
            return candidate;
    }
    return {};
}

fs::path LoaderDir(const DeviceDllOptions& options)
{
    if (!options.loaderDir.empty())
        return options.loaderDir;
    if (const char* dir = std::getenv("ZS_CE_LOADER_DIR"); dir && *dir)
        return dir;
    return ZS_CE_LOADER_DIR;
}

std::string SignalText(int status)
{
    if (WIFSIGNALED(status))
        return "signal " + std::to_string(WTERMSIG(status)) + " (" + strsignal(WTERMSIG(status)) + ")";
    if (WIFEXITED(status))
        return "exit status " + std::to_string(WEXITSTATUS(status));
    return "status " + std::to_string(status);
}

// The child: its conversation on 0 and 1, what it prints on 2, shut in,
// then qemu. A step that fails is said on 2, where the parent reads it.
[[noreturn]] void RunInSandbox(const char* qemu, const char* loader, char** argv, char** environment, int socket,
                               int errors, int channel)
{
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    dup2(socket, 0);
    dup2(socket, 1);
    dup2(errors, 2);
    dup2(channel, ZS_CHANNEL_FD);
    close_range(ZS_CHANNEL_FD + 1, ~0u, 0);
    const char* what = "";
    int error = EnterSandbox({qemu, loader}, &what);
    if (error == 0) {
        execve(qemu, argv, environment);
        error = errno;
        what = "starting qemu";
    }
    const char* text[] = {"the sandbox could not be made (", what, "): ", std::strerror(error), "\n"};
    for (const char* piece : text)
        if (write(2, piece, std::strlen(piece)) < 0)
            break;
    _exit(126);
}

}  // namespace

std::optional<DeviceRuntime> RuntimeFor(uint16_t machine)
{
    switch (machine) {
    case kMachineArm: return DeviceRuntime{machine, "ARMv4 (StrongARM)", "qemu-arm-static", "sa1110", "zs-loader-armv4"};
    case kMachineThumb:
        return DeviceRuntime{machine, "ARMv4I (XScale PXA255)", "qemu-arm-static", "pxa255", "zs-loader-armv4t"};
    case kMachineI386: return DeviceRuntime{machine, "x86 (486)", "qemu-i386-static", "486", "zs-loader-i386"};
    }
    return std::nullopt;
}

namespace {

std::string LookCannotRunHere(uint16_t machine, const DeviceDllOptions& options)
{
    std::optional<DeviceRuntime> runtime = RuntimeFor(machine);
    if (!runtime)
        return "a DLL for " + MachineName(machine) + ", which no loader here runs (ARM, ARM Thumb and i386 only)";
    if (OnPath(runtime->qemu).empty())
        return runtime->qemu + " is not installed (Debian's package qemu-user-static): the " + runtime->processor +
               " DLL runs under it, in the sandbox";
    fs::path loader = LoaderDir(options) / runtime->loader;
    if (access(loader.c_str(), R_OK) != 0)
        return "the loader " + loader.string() + " is missing: the build makes it where clang and ld.lld are found";
    if (std::string why = SandboxUnavailable(); !why.empty())
        return why + ", and a device DLL runs only in the sandbox Landlock makes";
    return "";
}

}  // namespace

std::string CannotRunHere(uint16_t machine, const DeviceDllOptions& options)
{
    // Asked once a device in a fleet: what this machine has does not change
    // under a run, so it is looked at once a process.
    static std::map<std::pair<uint16_t, fs::path>, std::string> known;
    auto key = std::make_pair(machine, options.loaderDir);
    auto found = known.find(key);
    if (found == known.end())
        found = known.emplace(key, LookCannotRunHere(machine, options)).first;
    return found->second;
}

// ---- the loader's process ----

struct DeviceDll::Process {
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

    void StartClock() { deadline = std::chrono::steady_clock::now() + limit; }

    ~Process() { Stop(); }

    void Stop()
    {
        if (channel)
            munmap(channel, ZS_CHANNEL_BYTES);
        if (channelFd >= 0)
            close(channelFd);
        channel = nullptr;
        channelFd = -1;
        if (socket >= 0)
            close(socket);
        if (errors >= 0)
            close(errors);
        socket = errors = -1;
        if (pid > 0) {
            kill(pid, SIGKILL);
            waitpid(pid, nullptr, 0);
        }
        pid = -1;
    }

    // The process's status once it ends, given a moment to: a process that
    // closed the conversation but goes on is stopped.
    int Reap()
    {
        int status = 0;
        for (int tries = 0; tries < 100; tries++) {
            if (waitpid(pid, &status, WNOHANG) == pid)
                return status;
            usleep(20000);
        }
        kill(pid, SIGKILL);
        waitpid(pid, &status, 0);
        return status;
    }

    // Waits for the process to end after the conversation closed, and says how.
    [[noreturn]] void Ended(const std::string& during)
    {
        int status = 0;
        if (socket >= 0)
            close(socket);
        socket = -1;
        if (pid > 0) {
            status = Reap();
            pid = -1;
        }
        DrainErrors();  // all it printed is in the pipe once it has ended
        std::string text = "the loader ended " + during + ": " + SignalText(status);
        std::string printed = tail;
        while (!printed.empty() && (printed.back() == '\n' || printed.back() == '\r'))
            printed.pop_back();
        if (!printed.empty())
            text += "; it printed: " + printed;
        Stop();
        throw DeviceDllError(text);
    }

    [[noreturn]] void Hung(const std::string& during)
    {
        Stop();
        long long ms = limit.count();
        std::string bound = ms % 1000 == 0 ? std::to_string(ms / 1000) + " s" : std::to_string(ms) + " ms";
        throw DeviceDllError("the setup DLL ran past " + bound + " " + during + ": it was stopped");
    }

    void KeepTail(const char* bytes, size_t size)
    {
        tail.append(bytes, size);
        if (tail.size() > kStderrTail)
            tail.erase(0, tail.size() - kStderrTail);
    }

    void DrainErrors()
    {
        char buffer[512];
        ssize_t got;
        while (errors >= 0 && (got = read(errors, buffer, sizeof buffer)) > 0)
            KeepTail(buffer, static_cast<size_t>(got));
    }

    // LOAD goes over the socket (the DLL may be larger than the channel);
    // every other message through the channel.
    void Send(uint32_t kind, std::string_view a, std::string_view b = {}, const std::string& during = "")
    {
        ZsHeader header{kind, static_cast<unsigned>(a.size() + b.size())};
        if (kind != ZS_MSG_LOAD) {
            if (sizeof header + a.size() + b.size() > sizeof channel->message) {
                Stop();
                throw DeviceDllError("a message larger than the channel " + during);
            }
            unsigned char* at = channel->message;
            std::memcpy(at, &header, sizeof header);
            std::memcpy(at + sizeof header, a.data(), a.size());
            std::memcpy(at + sizeof header + a.size(), b.data(), b.size());
            __atomic_exchange_n(&channel->hostCount, channel->hostCount + 1, __ATOMIC_SEQ_CST);
            if (__atomic_load_n(&channel->guestSleeping, __ATOMIC_SEQ_CST) &&
                __atomic_exchange_n(&channel->guestSleeping, 0u, __ATOMIC_SEQ_CST))
                Ring(during);
            return;
        }
        std::string message(reinterpret_cast<const char*>(&header), sizeof header);
        message.append(a).append(b);
        size_t sent = 0;
        while (sent < message.size()) {
            ssize_t put = send(socket, message.data() + sent, message.size() - sent, MSG_NOSIGNAL);
            if (put < 0 && errno == EINTR)
                continue;
            if (put <= 0)
                Ended(during);
            sent += static_cast<size_t>(put);
        }
    }

    // Wakes the loader, which sleeps on the socket.
    void Ring(const std::string& during)
    {
        const char ring = '!';
        while (send(socket, &ring, 1, MSG_NOSIGNAL) < 0)
            if (errno != EINTR)
                Ended(during);
    }

    // Sleeps until the loader rings, prints, or ends; false at the deadline.
    bool Sleep(const std::string& during)
    {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0)
            return false;
        pollfd fds[2] = {{socket, POLLIN, 0}, {errors, POLLIN, 0}};
        int ready = poll(fds, errors >= 0 ? 2 : 1, static_cast<int>(left.count()));
        if (ready < 0 && errno != EINTR)
            Ended(during);
        char buffer[512];
        if (errors >= 0 && (fds[1].revents & (POLLIN | POLLHUP))) {
            ssize_t got = read(errors, buffer, sizeof buffer);
            if (got > 0)
                KeepTail(buffer, static_cast<size_t>(got));
            else {
                close(errors);
                errors = -1;
            }
        }
        if (fds[0].revents & (POLLIN | POLLHUP | POLLERR)) {
            ssize_t got = read(socket, buffer, sizeof buffer);  // rings, as many as came
            if (got == 0 || (got < 0 && errno != EINTR))
                Ended(during);
            for (ssize_t i = 0; i < got; i++)
                if (buffer[i] != '!') {
                    Stop();
                    throw DeviceDllError("the loader wrote on its socket what is no ring " + during);
                }
        }
        return true;
    }

    // Waits for the loader's next message in the channel: a spin of a few
    // tens of microseconds, the answer of most calls, then a sleep.
    // Waits for the loader's next message in the channel: a spin of a few
    // tens of microseconds (the loader runs the DLL's code between two calls
    // in less), then a sleep until it rings.
    void Await(const std::string& during)
    {
        constexpr auto kSpin = std::chrono::microseconds(40);
        auto arrived = [this] { return __atomic_load_n(&channel->guestCount, __ATOMIC_ACQUIRE) != guestSeen; };
        auto until = std::chrono::steady_clock::now() + kSpin;
        while (!arrived()) {
            for (int i = 0; i < 64 && !arrived(); i++)
                __builtin_ia32_pause();
            if (arrived() || std::chrono::steady_clock::now() < until)
                continue;
            __atomic_exchange_n(&channel->hostSleeping, 1u, __ATOMIC_SEQ_CST);
            if (!arrived() && !Sleep(during))
                Hung(during);
            __atomic_exchange_n(&channel->hostSleeping, 0u, __ATOMIC_SEQ_CST);
        }
        guestSeen = __atomic_load_n(&channel->guestCount, __ATOMIC_ACQUIRE);
    }

    // One message: its kind, and its payload of at most largest bytes.
    uint32_t Receive(std::string& payload, size_t largest, const std::string& during)
    {
        Await(during);
        ZsHeader header{};
        std::memcpy(&header, channel->message, sizeof header);
        if (header.size > largest || header.size > sizeof channel->message - sizeof header) {
            Stop();
            throw DeviceDllError("the loader sent a message of " + std::to_string(header.size) + " bytes " + during);
        }
        payload.assign(reinterpret_cast<const char*>(channel->message) + sizeof header, header.size);
        return header.kind;
    }
};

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
    d.loader_ = LoaderDir(options) / d.runtime_.loader;
    d.Start();
    return loaded;
}

void DeviceDll::Start()
{
    auto process = std::make_unique<Process>();
    process->limit = options_.hookLimit;
    int pair[2], errors[2];
    if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) != 0)
        throw DeviceDllError(std::string("no socket for the loader: ") + std::strerror(errno));
    if (pipe2(errors, O_CLOEXEC) != 0) {
        close(pair[0]);
        close(pair[1]);
        throw DeviceDllError(std::string("no pipe for the loader: ") + std::strerror(errno));
    }
    process->channelFd = memfd_create("zs-channel", MFD_CLOEXEC);
    if (process->channelFd < 0 || ftruncate(process->channelFd, ZS_CHANNEL_BYTES) != 0) {
        close(pair[0]), close(pair[1]), close(errors[0]), close(errors[1]);
        throw DeviceDllError(std::string("no channel for the loader: ") + std::strerror(errno));
    }
    void* shared = mmap(nullptr, ZS_CHANNEL_BYTES, PROT_READ | PROT_WRITE, MAP_SHARED, process->channelFd, 0);
    if (shared == MAP_FAILED) {
        close(pair[0]), close(pair[1]), close(errors[0]), close(errors[1]);
        throw DeviceDllError(std::string("no channel for the loader: ") + std::strerror(errno));
    }
    process->channel = static_cast<ZsChannel*>(shared);
    std::string qemu = qemu_.string(), cpu = runtime_.cpu, loader = loader_.string();
    std::vector<char*> argv = {qemu.data(), const_cast<char*>("-cpu"), cpu.data(), loader.data(), nullptr};
    char* noEnvironment[] = {nullptr};
    pid_t pid = fork();
    if (pid == 0)
        RunInSandbox(qemu.c_str(), loader.c_str(), argv.data(), noEnvironment, pair[1], errors[1], process->channelFd);
    close(pair[1]);
    close(errors[1]);
    process->socket = pair[0];
    process->errors = errors[0];
    if (pid < 0)
        throw DeviceDllError(std::string("cannot start the loader: ") + std::strerror(errno));
    process->pid = pid;
    fcntl(process->errors, F_SETFL, O_NONBLOCK);
    process_ = std::move(process);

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
    Process& p = *process_;
    std::string payload;
    while (true) {
        uint32_t kind = p.Receive(payload, sizeof(ZsCallHead) + ZS_MAX_MESSAGE_BYTES, during);
        if (kind == want)
            return payload;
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
