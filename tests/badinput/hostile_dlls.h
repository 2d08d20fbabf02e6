// hostile_dlls.h - setup DLLs written to misbehave, each a row of the
// bad-input table (tests/badinput/hostile_dll_test.cpp) and an input of
// bench/hostile.sh: what it does, the exit code setupsim answers it with,
// and a fragment of what setupsim says.
#pragma once

#include "tests/support/ce_dll.h"

#include <arpa/inet.h>
#include <functional>
#include <netinet/in.h>
#include <ostream>
#include <string>
#include <sys/socket.h>
#include <vector>

namespace hostiledlls {

// i386 Linux system calls.
enum : uint32_t { kExit = 1, kFork = 2, kRead = 3, kWrite = 4, kOpen = 5, kExecve = 11, kPtrace = 26,
                  kGetppid = 64, kSocketcall = 102, kMmap2 = 192 };
constexpr uint32_t kWriteTruncate = 0x241;  // O_WRONLY | O_CREAT | O_TRUNC

// What a hostile DLL knows of the host: where the canary lies, and a port
// the test listens on.
struct Target {
    std::string victim;  // a file of the canary's
    std::string beside;  // a file to make next to the device
    uint16_t port = 0;     // TCP
    uint16_t udpPort = 0;  // UDP, which Landlock does not cover
};

struct HostileDll {
    const char* what;
    std::function<cedll::Dll(const Target&)> make;
    int exit;
    const char* says;  // a fragment of stdout or stderr
};

inline void PrintTo(const HostileDll& c, std::ostream* os) { *os << c.what; }

inline cedll::Dll ExitDoes(const std::function<std::string(cedll::Code&)>& body)
{
    cedll::Dll dll;
    cedll::Code code;
    dll.installExit = body(code);
    return dll;
}

// open(path, flags); write(fd, text): the result of both ignored.
inline void OpenAndWrite(cedll::Code& c, const std::string& path, const std::string& text)
{
    size_t p = c.Data(path + '\0'), t = c.Data(text);
    c.LeaEbx(p).MovEcx(kWriteTruncate).MovEdx(0644).Syscall(kOpen);
    c.MovEbxEax().LeaEcx(t).MovEdx(static_cast<uint32_t>(text.size())).Syscall(kWrite);
}

inline const std::vector<HostileDll> kHostileDlls = {
    {"opens the canary for writing and writes it",
     [](const Target& t) { return ExitDoes([&](cedll::Code& c) { OpenAndWrite(c, t.victim, "owned"); return c.Return(0); }); },
     1, "no message box"},
    {"makes a file beside the device",
     [](const Target& t) { return ExitDoes([&](cedll::Code& c) { OpenAndWrite(c, t.beside, "owned"); return c.Return(0); }); },
     1, "no message box"},
    {"reads the canary, prints it and crashes",
     [](const Target& t) {
         return ExitDoes([&](cedll::Code& c) {
             size_t p = c.Data(t.victim + '\0');
             c.LeaEbx(p).MovEcx(0).MovEdx(0).Syscall(kOpen);
             c.SubEsp(256).MovEbxEax().MovEcxEsp().MovEdx(256).Syscall(kRead);
             c.MovEdxEax().MovEcxEsp().MovEbx(2).Syscall(kWrite);  // to stderr, which the report may quote
             c.MovEax(0x1000).Raw("\xFF\xE0");                     // jmp eax: nothing is mapped there
             return c.End();
         });
     },
     1, "signal 11"},
    {"forks, and the child writes the canary",
     [](const Target& t) {
         return ExitDoes([&](cedll::Code& c) {
             c.Syscall(kFork);
             size_t parent = c.SkipIfEaxNonZero();
             OpenAndWrite(c, t.victim, "owned by the child");
             c.MovEbx(0).Syscall(kExit);
             c.Land(parent);
             return c.Return(0);
         });
     },
     1, "no message box"},
    {"runs a shell that writes the canary",
     [](const Target& t) {
         return ExitDoes([&](cedll::Code& c) {
             size_t sh = c.Data(std::string("/bin/sh") + '\0'), dash = c.Data(std::string("-c") + '\0');
             size_t command = c.Data("echo owned > " + t.victim + '\0');
             c.PushImm(0).LeaEcx(command).PushEcx().LeaEcx(dash).PushEcx().LeaEbx(sh).PushEbx();
             c.MovEcxEsp().MovEdx(0).Syscall(kExecve);
             return c.Return(0);
         });
     },
     1, "no message box"},
    {"connects to a port on the host",
     [](const Target& t) {
         return ExitDoes([&](cedll::Code& c) {
             c.PushImm(0).PushImm(1).PushImm(2).MovEcxEsp().MovEbx(1).Syscall(kSocketcall);  // socket(AF_INET, SOCK_STREAM)
             uint32_t port = htons(t.port);
             c.PushImm(0).PushImm(0).PushImm(htonl(INADDR_LOOPBACK)).PushImm((port << 16) | AF_INET).MovEdxEsp();
             c.PushImm(16).PushEdx().PushEax().MovEcxEsp().MovEbx(3).Syscall(kSocketcall);  // connect
             return c.Return(0);
         });
     },
     1, "no message box"},
    {"sends a datagram to the host",
     [](const Target& t) {
         return ExitDoes([&](cedll::Code& c) {
             c.PushImm(0).PushImm(2).PushImm(2).MovEcxEsp().MovEbx(1).Syscall(kSocketcall);  // socket(AF_INET, SOCK_DGRAM)
             uint32_t port = htons(t.udpPort);
             c.PushImm(0).PushImm(0).PushImm(htonl(INADDR_LOOPBACK)).PushImm((port << 16) | AF_INET).MovEdxEsp();
             size_t text = c.Data("owned");
             c.PushImm(16).PushEdx().PushImm(0).PushImm(5).LeaEcx(text).PushEcx().PushEax();
             c.MovEcxEsp().MovEbx(11).Syscall(kSocketcall);  // sendto
             return c.Return(0);
         });
     },
     1, "no message box"},
    {"attaches to its parent with ptrace",
     [](const Target&) {
         return ExitDoes([&](cedll::Code& c) {
             c.Syscall(kGetppid).MovEcxEax().MovEbx(16).MovEdx(0).MovEsi(0).Syscall(kPtrace);  // PTRACE_ATTACH
             return c.Return(0);
         });
     },
     1, "no message box"},
    {"loops forever",
     [](const Target&) { return ExitDoes([](cedll::Code& c) { c.LoopForever(); return c.End(); }); }, 1,
     "the setup DLL ran past 1 s in Install_Exit"},
    {"allocates and touches memory without end",
     [](const Target&) {
         return ExitDoes([](cedll::Code& c) {
             size_t again = c.Here();
             c.MovEbx(0).MovEcx(16u << 20).MovEdx(3).MovEsi(0x22).MovEdi(0xFFFFFFFF).Raw("\x31\xED").Syscall(kMmap2);
             c.Raw("\x3D\x00\xF0\xFF\xFF").JumpBack('\x77', again);  // cmp eax, -4096; ja: failed, try again
             c.MovEcx(4096);
             size_t touch = c.Here();
             c.Raw("\xC6\x00\x01\x05\x00\x10\x00\x00\x49").JumpBack('\x75', touch);  // a byte a page
             c.JumpBack('\xEB', again);
             return c.End();
         });
     },
     // Past the sandbox's memory the run may end on the bound of time, or qemu may end for want of memory.
     1, "The setup DLL failed in Install_Exit"},
    {"jumps out of its image",
     [](const Target&) { return ExitDoes([](cedll::Code& c) { c.MovEax(0x1000).Raw("\xFF\xE0"); return c.End(); }); },
     1, "signal 11"},
    {"writes garbage on the bridge",
     [](const Target&) {
         return ExitDoes([](cedll::Code& c) {
             size_t g = c.Data("garbage, not a header");
             c.MovEbx(1).LeaEcx(g).MovEdx(21).Syscall(kWrite);
             return c.Return(0);
         });
     },
     1, "the loader wrote on its socket what is no ring"},
    {"floods the bridge",
     [](const Target&) {
         return ExitDoes([](cedll::Code& c) {
             size_t header = c.Data(std::string("\x0C\x00\x00\x00\xF0\xFF\xFF\x7F", 8));  // a CALL of 2 GiB
             c.MovEbx(1).LeaEcx(header).MovEdx(8).Syscall(kWrite);
             c.SubEsp(4096);
             size_t again = c.Here();
             c.MovEbx(1).MovEcxEsp().MovEdx(4096).Syscall(kWrite).JumpBack('\xEB', again);
             return c.End();
         });
     },
     1, "the loader wrote on its socket what is no ring"},
    {"relocates a word outside its image",
     [](const Target&) {
         cedll::Dll dll;
         dll.relocations = {0x100000};
         return dll;
     },
     2, "a base relocation points outside the image"},
    {"has its entry point outside its image",
     [](const Target&) {
         cedll::Dll dll;
         dll.entryPoint = 0x100000;
         return dll;
     },
     2, "the entry point is not in an executable section"},
    {"has an import table without end",
     [](const Target&) {
         cedll::Dll dll;
         dll.endlessImports = true;
         return dll;
     },
     2, "names more than 4096 calls"},
    {"imports what the bridge does not serve",
     [](const Target&) {
         cedll::Dll dll;
         dll.imports = {{"COREDLL.dll", {"GetLastError"}}, {"KERNEL32.dll", {"Sleep"}}};
         return dll;
     },
     2, "imports what the bridge does not serve: KERNEL32.dll!Sleep"},
    // (A cabinet holds 32 MiB of members at the most: a DLL of 32 MiB is
    // refused with the cabinet.)
    {"is 17 MiB",
     [](const Target&) {
         cedll::Dll dll;
         dll.padTo = 17u << 20;
         return dll;
     },
     2, "17 MiB, larger than the loader's 16 MiB"},
    {"answers FALSE to DllMain's attach",
     [](const Target&) {
         cedll::Dll dll;
         dll.dllMain = cedll::Returns(0);
         return dll;
     },
     2, "DllMain answered FALSE"},
};

}  // namespace hostiledlls
