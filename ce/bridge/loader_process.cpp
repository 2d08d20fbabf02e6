// loader_process.cpp - the loader's process: started shut in, spoken to,
// and told of when it ends badly.
#include "ce/bridge/loader_process.h"

#include "ce/bridge/sandbox.h"

#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace fs = std::filesystem;

namespace ce {
namespace {

constexpr size_t kStderrTail = 2048;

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

std::unique_ptr<LoaderProcess> LoaderProcess::Spawn(const fs::path& qemu, const std::string& cpu, const fs::path& loader)
{
    auto process = std::make_unique<LoaderProcess>();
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
    std::string qemuPath = qemu.string(), cpuName = cpu, loaderPath = loader.string();
    std::vector<char*> argv = {qemuPath.data(), const_cast<char*>("-cpu"), cpuName.data(), loaderPath.data(), nullptr};
    char* noEnvironment[] = {nullptr};
    pid_t pid = fork();
    if (pid == 0)
        RunInSandbox(qemuPath.c_str(), loaderPath.c_str(), argv.data(), noEnvironment, pair[1], errors[1], process->channelFd);
    close(pair[1]);
    close(errors[1]);
    process->socket = pair[0];
    process->errors = errors[0];
    if (pid < 0)
        throw DeviceDllError(std::string("cannot start the loader: ") + std::strerror(errno));
    process->pid = pid;
    fcntl(process->errors, F_SETFL, O_NONBLOCK);
    return process;
}

void LoaderProcess::StartClock()
{
    deadline = std::chrono::steady_clock::now() + limit;
}

LoaderProcess::~LoaderProcess()
{
    Stop();
}

void LoaderProcess::Stop()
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

int LoaderProcess::Reap()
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

void LoaderProcess::Ended(const std::string& during)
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

void LoaderProcess::Hung(const std::string& during)
{
    Stop();
    long long ms = limit.count();
    std::string bound = ms % 1000 == 0 ? std::to_string(ms / 1000) + " s" : std::to_string(ms) + " ms";
    throw DeviceDllError("the setup DLL ran past " + bound + " " + during + ": it was stopped");
}

void LoaderProcess::KeepTail(const char* bytes, size_t size)
{
    tail.append(bytes, size);
    if (tail.size() > kStderrTail)
        tail.erase(0, tail.size() - kStderrTail);
}

void LoaderProcess::DrainErrors()
{
    char buffer[512];
    ssize_t got;
    while (errors >= 0 && (got = read(errors, buffer, sizeof buffer)) > 0)
        KeepTail(buffer, static_cast<size_t>(got));
}

void LoaderProcess::Send(uint32_t kind, std::string_view a, std::string_view b, const std::string& during)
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

void LoaderProcess::Ring(const std::string& during)
{
    const char ring = '!';
    while (send(socket, &ring, 1, MSG_NOSIGNAL) < 0)
        if (errno != EINTR)
            Ended(during);
}

bool LoaderProcess::Sleep(const std::string& during)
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
    if (fds[0].revents & (POLLIN | POLLHUP | POLLERR))
        ReadRings(during);
    return true;
}

void LoaderProcess::ReadRings(const std::string& during)
{
    char buffer[512];
    ssize_t got = read(socket, buffer, sizeof buffer);  // rings, as many as came
    if (got == 0 || (got < 0 && errno != EINTR))
        Ended(during);
    for (ssize_t i = 0; i < got; i++)
        if (buffer[i] != '!') {
            Stop();
            throw DeviceDllError("the loader wrote on its socket what is no ring " + during);
        }
}

void LoaderProcess::CheckSocket(const std::string& during)
{
    pollfd fd = {socket, POLLIN, 0};
    if (poll(&fd, 1, 0) > 0 && (fd.revents & (POLLIN | POLLHUP | POLLERR)))
        ReadRings(during);
}

void LoaderProcess::Await(const std::string& during)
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

uint32_t LoaderProcess::Receive(std::string& payload, size_t largest, const std::string& during)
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

}  // namespace ce
