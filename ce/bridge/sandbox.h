// sandbox.h - the box a device DLL runs in. A setup DLL is code from a
// package, and packages come from other people: the process that runs it
// (qemu-user and the project's loader) reaches nothing but the conversation
// it was given.
//
//   no file system   Landlock: read the loader and two files qemu reads at
//                    its start, execute qemu; nothing else, written or read
//   no network       Landlock's TCP rights and a seccomp filter without
//                    socket(); no signal or abstract socket outside the box
//   no new programs  execve of qemu alone; no fork (threads only)
//   no privileges    no_new_privs; a seccomp allowlist of qemu's calls
//   limits           memory written, CPU time, open files, file size 0, no
//                    core file
//
// Enter is called in the child between fork and exec, and then only calls
// that are safe there are made: it prepares nothing on the heap.
#pragma once

#include <string>

namespace ce {

// The box's limits, besides the time each hook is given (device_dll.h).
inline constexpr unsigned long kSandboxMemoryBytes = 320ul << 20;  // qemu's code buffer (about 150 MiB) and the DLL's
inline constexpr unsigned long kSandboxCpuSeconds = 600;           // over the process's life: a backstop
inline constexpr unsigned long kSandboxOpenFiles = 16;

// Whether this kernel can make the box (Landlock, seccomp): empty when it
// can, else why not, in words.
std::string SandboxUnavailable();

struct SandboxPaths {
    const char* qemu;    // executed
    const char* loader;  // read by qemu
};

// Shuts the calling process in, then it may execve qemu and nothing else.
// Answers 0, or an errno value where a step failed (what names the step).
int EnterSandbox(const SandboxPaths& paths, const char** what);

}  // namespace ce
