// sandbox.cpp - the box, made in the child before it runs qemu.
//
//   Limits          setrlimit: memory written, CPU, open files, file size, core
//   RestrictPaths   a Landlock ruleset handling every right this kernel
//                   knows, with rules for qemu and the loader alone
//   FilterCalls     a seccomp allowlist of what qemu-user and the loader call
//
// The allowlist was read off qemu-user running the loader: its start
// (threads, signals, its code buffer), the loader's reads, writes and
// mappings, and a guest's crash (kill to itself). A call outside it answers
// EPERM; fork and clone3 answer so that the C library falls back to clone,
// which is let through for threads alone.
#include "ce/bridge/sandbox.h"

#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <fcntl.h>
#include <linux/audit.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <sched.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace ce {
namespace {

// Landlock's interface, as the kernel documents it (the C library has no
// wrappers, and Debian's headers stop at an older ABI).
constexpr long kCreateRuleset = 444, kAddRule = 445, kRestrictSelf = 446;
constexpr uint32_t kCreateRulesetVersion = 1u << 0;
constexpr int kRulePathBeneath = 1;

constexpr uint64_t kFsExecute = 1ull << 0;
constexpr uint64_t kFsReadFile = 1ull << 2;
// Every filesystem right of each ABI, ABI 1 to 5 (6 and later add none).
constexpr uint64_t kFsRights[] = {0, (1ull << 13) - 1, (1ull << 14) - 1, (1ull << 15) - 1, (1ull << 15) - 1,
                                  (1ull << 16) - 1};
constexpr uint64_t kNetBindConnectTcp = 3;         // ABI 4
constexpr uint64_t kScopeSocketAndSignal = 3;      // ABI 6: abstract UNIX sockets, signals

struct RulesetAttr {
    uint64_t handledFs;
    uint64_t handledNet;
    uint64_t scoped;
};

struct __attribute__((packed)) PathBeneathAttr {
    uint64_t allowed;
    int32_t parentFd;
};

long LandlockAbi()
{
    return syscall(kCreateRuleset, nullptr, 0, kCreateRulesetVersion);
}

int Limit(int resource, unsigned long value)
{
    rlimit limit{value, value};
    return setrlimit(resource, &limit) == 0 ? 0 : errno;
}

int Limits(const char** what)
{
    *what = "setting its limits";
    int error = Limit(RLIMIT_DATA, kSandboxMemoryBytes);
    if (!error)
        error = Limit(RLIMIT_CPU, kSandboxCpuSeconds);
    if (!error)
        error = Limit(RLIMIT_NOFILE, kSandboxOpenFiles);
    if (!error)
        error = Limit(RLIMIT_FSIZE, 0);
    if (!error)
        error = Limit(RLIMIT_CORE, 0);
    return error;
}

int AllowPath(int ruleset, const char* path, uint64_t rights)
{
    int fd = open(path, O_PATH | O_CLOEXEC);
    if (fd < 0)
        return errno;
    PathBeneathAttr rule{rights, fd};
    int error = syscall(kAddRule, ruleset, kRulePathBeneath, &rule, 0) == 0 ? 0 : errno;
    close(fd);
    return error;
}

int RestrictPaths(const SandboxPaths& paths, const char** what)
{
    *what = "making its Landlock ruleset";
    long abi = LandlockAbi();
    if (abi < 1)
        return errno ? errno : ENOSYS;
    size_t last = sizeof kFsRights / sizeof kFsRights[0] - 1;
    RulesetAttr attr{kFsRights[static_cast<size_t>(abi) < last ? abi : last], abi >= 4 ? kNetBindConnectTcp : 0,
                     abi >= 6 ? kScopeSocketAndSignal : 0};
    size_t size = abi >= 6 ? sizeof attr : abi >= 4 ? offsetof(RulesetAttr, scoped) : offsetof(RulesetAttr, handledNet);
    int ruleset = static_cast<int>(syscall(kCreateRuleset, &attr, size, 0));
    if (ruleset < 0)
        return errno;
    // What qemu-user reads as it starts: the guest program, the lowest
    // address it may map, and its own map of memory.
    struct {
        const char* path;
        uint64_t rights;
    } const rules[] = {
        {paths.qemu, kFsExecute | kFsReadFile},
        {paths.loader, kFsReadFile},
        {"/proc/sys/vm/mmap_min_addr", kFsReadFile},
        {"/proc/self/maps", kFsReadFile},
    };
    int error = 0;
    for (const auto& rule : rules) {
        *what = rule.path;
        if ((error = AllowPath(ruleset, rule.path, rule.rights)) != 0)
            break;
    }
    *what = "entering its Landlock domain";
    if (!error && syscall(kRestrictSelf, ruleset, 0) != 0)
        error = errno;
    close(ruleset);
    return error;
}

// The x86_64 calls qemu-user makes while it runs the loader.
constexpr uint32_t kAllowed[] = {
    SYS_read,          SYS_write,        SYS_pread64,         SYS_close,          SYS_fstat,
    SYS_newfstatat,    SYS_lseek,        SYS_openat,          SYS_readlink,       SYS_fcntl,
    SYS_mmap,          SYS_mprotect,     SYS_munmap,          SYS_mremap,         SYS_madvise,
    SYS_brk,           SYS_rt_sigaction, SYS_rt_sigprocmask,  SYS_rt_sigreturn,   SYS_rt_sigsuspend,
    SYS_sigaltstack,   SYS_kill,         SYS_tgkill,          SYS_tkill,          SYS_futex,
    SYS_set_robust_list, SYS_rseq,       SYS_set_tid_address, SYS_arch_prctl,     SYS_getrandom,
    SYS_prlimit64,     SYS_getpid,       SYS_gettid,          SYS_getppid,        SYS_getuid,
    SYS_geteuid,       SYS_getgid,       SYS_getegid,         SYS_uname,          SYS_sysinfo,
    SYS_sched_yield,   SYS_sched_getaffinity, SYS_clock_gettime, SYS_clock_nanosleep, SYS_nanosleep,
    SYS_gettimeofday,  SYS_execve,       SYS_exit,            SYS_exit_group,
};

// The arch check and the load of the call (4), two a call allowed, clone (8).
constexpr size_t kFilterLength = 4 + 2 * (sizeof kAllowed / sizeof kAllowed[0]) + 8;

int FilterCalls(const char** what)
{
    *what = "installing its seccomp filter";
    sock_filter program[kFilterLength];
    size_t n = 0;
    auto put = [&](sock_filter instruction) { program[n++] = instruction; };
    put(BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, arch)));
    put(BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, AUDIT_ARCH_X86_64, 1, 0));
    put(BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_KILL_PROCESS));
    put(BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)));
    for (uint32_t call : kAllowed) {
        put(BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, call, 0, 1));
        put(BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW));
    }
    // clone3's flags lie behind a pointer: it answers ENOSYS, and the C
    // library then calls clone, whose flags are in reach.
    put(BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, SYS_clone3, 0, 1));
    put(BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | ENOSYS));
    put(BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, SYS_clone, 1, 0));
    put(BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | EPERM));
    put(BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, args[0])));
    put(BPF_JUMP(BPF_JMP | BPF_JSET | BPF_K, CLONE_THREAD, 0, 1));
    put(BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW));
    put(BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | EPERM));
    sock_fprog filter{static_cast<unsigned short>(n), program};
    return prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &filter) == 0 ? 0 : errno;
}

}  // namespace

std::string SandboxUnavailable()
{
    errno = 0;
    long abi = LandlockAbi();
    if (abi < 1)
        return errno == EOPNOTSUPP ? "Landlock is turned off in this kernel" : "this kernel has no Landlock";
    return "";
}

int EnterSandbox(const SandboxPaths& paths, const char** what)
{
    *what = "setting no_new_privs";
    if (prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0)
        return errno;
    int error = Limits(what);
    if (!error)
        error = RestrictPaths(paths, what);
    if (!error)
        error = FilterCalls(what);
    return error;
}

}  // namespace ce
