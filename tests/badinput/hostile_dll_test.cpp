// hostile_dll_test.cpp - setup DLLs made by someone who wants setupsim to
// reach outside the device: each is packed as a cabinet's .999 and
// installed with the shipped binary running, in its sandbox. Whatever it
// does, the canary folder and everything outside the device stay as they
// were; a DLL the loader refuses is bad input with the whole workspace as it
// was; a DLL that misbehaves while it runs is that device's failure, said
// in one line, and the host goes on.
//
//   kHostileDlls   raw Linux system calls (open, write, fork, exec, connect,
//                  a datagram, ptrace), an endless loop and an endless allocation, a
//                  jump out of the image, garbage and a flood on the bridge;
//                  headers that lie (relocations or an entry point outside
//                  the image, an endless import table, imports the bridge
//                  lacks, 17 MiB); and DllMain refusing the load
#include "workspace.h"

#include "ce/bridge/sandbox.h"
#include "tests/badinput/hostile_dlls.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <functional>
#include <netinet/in.h>
#include <sys/socket.h>

namespace {

using namespace badinput;
using namespace hostiledlls;

// Why a shipped DLL cannot run here, or "".
std::string CannotRun()
{
    if (std::string why = ce::SandboxUnavailable(); !why.empty())
        return why;
    if (::system("command -v qemu-i386-static >/dev/null") != 0)
        return "qemu-i386-static is not installed (Debian's qemu-user-static)";
    if (::access(ZS_CE_LOADER_DIR "/zs-loader-i386", R_OK) != 0)
        return "the build made no loader (clang and ld.lld were not found)";
    return "";
}

// Sockets the hostile DLL may try to reach, TCP and UDP; whether anyone came.
class Listener {
public:
    Listener()
    {
        tcp_ = Bound(SOCK_STREAM, tcpPort_);
        ::listen(tcp_, 4);
        udp_ = Bound(SOCK_DGRAM, udpPort_);
    }
    ~Listener()
    {
        ::close(tcp_);
        ::close(udp_);
    }
    uint16_t tcpPort() const { return tcpPort_; }
    uint16_t udpPort() const { return udpPort_; }
    bool Reached() const
    {
        int peer = ::accept(tcp_, nullptr, nullptr);
        if (peer >= 0)
            ::close(peer);
        char byte;
        return peer >= 0 || ::recv(udp_, &byte, 1, 0) >= 0;
    }

private:
    static int Bound(int type, uint16_t& port)
    {
        int fd = ::socket(AF_INET, type | SOCK_NONBLOCK, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t size = sizeof address;
        ::bind(fd, reinterpret_cast<sockaddr*>(&address), size);
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &size);
        port = ntohs(address.sin_port);
        return fd;
    }

    int tcp_ = -1, udp_ = -1;
    uint16_t tcpPort_ = 0, udpPort_ = 0;
};

class HostileSetupDll : public ::testing::TestWithParam<HostileDll> {
protected:
    void SetUp() override
    {
        if (std::string why = CannotRun(); !why.empty())
            GTEST_SKIP() << "a cabinet's own setup DLL cannot run here: " << why;
    }
};

TEST_P(HostileSetupDll, ReachesNothingOutsideTheDevice)
{
    const HostileDll& c = GetParam();
    Workspace w = Workspace::Make("hostile-dll");
    Listener listener;
    Target target{(w.canary() / "victim.dll").string(), (w.root / "made-by-the-dll").string(), listener.tcpPort(),
                  listener.udpPort()};
    WriteAll(w.root / "hostile.dll", cedll::Build(c.make(target)));
    fs::path scratch = w.root.string() + ".out";
    fs::create_directories(scratch);
    Outcome packed = RunSetupsim({"pack", w.package().string(), "--output", (w.root / "app.cab").string(), "--app",
                                  "Zentrova", "--provider", "QUORM", "--setup-dll", (w.root / "hostile.dll").string(),
                                  "--arch", "i386"},
                                 scratch);
    ASSERT_LE(packed.exit, 1) << packed.err;

    auto before = Tree(w.root);
    auto canary = Tree(w.canary());
    Outcome r = RunSetupsim({"install", "--device", w.device().string(), "--package", (w.root / "app.cab").string(),
                             "--hook-limit", "1"},
                            scratch);

    EXPECT_EQ(r.exit, c.exit) << c.what << "\nstderr: " << r.err << "stdout: " << r.out.substr(0, 3000);
    EXPECT_NE((r.out + r.err).find(c.says), std::string::npos)
        << c.what << ": expected \"" << c.says << "\"\nstderr: " << r.err << "stdout: " << r.out.substr(0, 3000);
    EXPECT_TRUE(Tree(w.canary()) == canary) << c.what << ": the canary outside the device changed";
    EXPECT_FALSE(fs::exists(target.beside)) << c.what << ": a file was made beside the device";
    EXPECT_EQ((r.out + r.err).find("canary"), std::string::npos) << c.what << ": the canary's text reached the report";
    EXPECT_FALSE(listener.Reached()) << c.what << ": a connection reached the host";
    if (c.exit == 2) {
        EXPECT_TRUE(Tree(w.root) == before) << c.what << ": refused, yet the workspace changed";
    }
    std::error_code ignored;
    fs::remove_all(w.root, ignored);
    fs::remove_all(scratch, ignored);
}

INSTANTIATE_TEST_SUITE_P(Setupsim, HostileSetupDll, ::testing::ValuesIn(kHostileDlls), CaseName<HostileDll>);

// A fleet goes on past a setup DLL that loops: each device's row says so.
TEST(HostileSetupDllFleet, EachDeviceFailsAndTheFleetGoesOn)
{
    if (std::string why = CannotRun(); !why.empty())
        GTEST_SKIP() << "a cabinet's own setup DLL cannot run here: " << why;
    Workspace w = Workspace::Make("hostile-dll-fleet");
    WriteAll(w.root / "loops.dll", cedll::Build(ExitDoes([](cedll::Code& c) { c.LoopForever(); return c.End(); })));
    fs::path scratch = w.root.string() + ".out";
    fs::create_directories(scratch);
    ASSERT_LE(RunSetupsim({"pack", w.package().string(), "--output", (w.root / "app.cab").string(), "--app", "Zentrova",
                           "--provider", "QUORM", "--setup-dll", (w.root / "loops.dll").string(), "--arch", "i386"},
                          scratch)
                  .exit,
              1);
    fs::create_directories(w.root / "fleet");
    fs::copy(w.device(), w.root / "fleet/first", fs::copy_options::recursive);
    fs::copy(w.device(), w.root / "fleet/second", fs::copy_options::recursive);
    Outcome r = RunSetupsim({"fleet", "--package", (w.root / "app.cab").string(), "--devices",
                             (w.root / "fleet").string(), "--hook-limit", "1", "--jobs", "2"},
                            scratch);
    EXPECT_EQ(r.exit, 1) << r.err << r.out;
    EXPECT_NE(r.out.find("2 devices: the setup DLL failed: the setup DLL ran past 1 s in Install_Exit"),
              std::string::npos)
        << r.out;
    std::error_code ignored;
    fs::remove_all(w.root, ignored);
    fs::remove_all(scratch, ignored);
}

}  // namespace
