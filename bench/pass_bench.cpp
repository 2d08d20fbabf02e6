// pass_bench.cpp - the move-list pass on the stand-in device, each case
// beside a baseline measured in the same run.
//
//   Scratch          a device root of its own under the temporary folder
//   lists            N lines of one code, written before each iteration
//   PlainPass        the baseline: the same list read with one read and one
//                    seek per line, and the entry's work done with POSIX calls
//   benchmarks       pass/... (the module's pass) and plain/... (baselines):
//                      X_missing, T_missing   1,000 / 10,000 / 100,000 lines
//                      moves_4k               10,000 moves of 4 KiB files
//                      move_256m              one move of a 256 MiB file (vs cp + rm)
//                      windows_5000           1,000 moves into a \Windows of 5,000
//                                             files (vs windows_near_empty)
//                    setupsim/... (the checker, run as the program) and
//                    plain/read_cut_convert/... on lists of 1,000,000 lines:
//                      check/clean, explain/clean   a list without findings
//                      check/findings               a list with one a line
//   RatioReporter    the usual console output, then a table of the medians
//                    of each pair, their ratio and its target
//
// Run with repetitions and interleaving (bench/run.sh does) so that the two
// sides of a pair meet the same load on a shared machine.
#include "coredll/host/device.h"
#include "movelist/movelist.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <iconv.h>
#include <iostream>
#include <map>
#include <spawn.h>
#include <string>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

extern char** environ;

namespace fs = std::filesystem;

namespace {

constexpr const char16_t* kInstallDir = u"\\Program Files\\Zentrova";
constexpr const char16_t* kWindowsDir = u"\\Windows";
constexpr const char16_t* kListPath = u"\\Windows\\InWcopy.ini";
constexpr size_t kSmallFileBytes = 4096;
constexpr size_t kLargeFileBytes = size_t{256} << 20;

// ---- scratch device -------------------------------------------------------

// A device of its own for one benchmark: \Windows and the installation
// folder, a registry with a few application keys; removed at the end.
class Scratch {
public:
    explicit Scratch(const std::string& name)
        : root_(fs::temp_directory_path() / ("zs-bench-" + std::to_string(::getpid()) + "-" + name))
    {
        fs::remove_all(root_);
        fs::create_directories(Windows());
        fs::create_directories(Install());
        device::Reset();
        device::SetRoot(root_);
        for (const char16_t* key : {u"HKEY_LOCAL_MACHINE\\Software\\Apps\\Zentrova Notes",
                                    u"HKEY_LOCAL_MACHINE\\Software\\Apps\\Zentrova Maps",
                                    u"HKEY_CURRENT_USER\\Software\\QUORM\\PALVEX"})
            device::TheRegistry().Create(key);
    }
    ~Scratch()
    {
        device::Reset();
        std::error_code ignored;
        fs::remove_all(root_, ignored);
    }
    Scratch(const Scratch&) = delete;
    Scratch& operator=(const Scratch&) = delete;

    fs::path Windows() const { return root_ / "Windows"; }
    fs::path Install() const { return root_ / "Program Files" / "Zentrova"; }
    fs::path List() const { return Windows() / "InWcopy.ini"; }

private:
    fs::path root_;
};

void WriteFile(const fs::path& path, const std::string& bytes)
{
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0 || ::write(fd, bytes.data(), bytes.size()) != static_cast<ssize_t>(bytes.size()))
        throw std::runtime_error("cannot write " + path.string() + ": " + std::strerror(errno));
    ::close(fd);
}

// A file of the given size that has no holes, so no copier can skip bytes.
void WriteFilledFile(const fs::path& path, size_t size)
{
    std::string chunk(size_t{1} << 20, '\0');
    for (size_t i = 0; i < chunk.size(); i++)
        chunk[i] = static_cast<char>('A' + i % 23);
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    for (size_t done = 0; fd >= 0 && done < size;) {
        size_t part = std::min(chunk.size(), size - done);
        ssize_t n = ::write(fd, chunk.data(), part);
        if (n <= 0)
            break;
        done += static_cast<size_t>(n);
    }
    if (fd < 0 || ::close(fd) != 0 || fs::file_size(path) != size)
        throw std::runtime_error("cannot write " + path.string());
}

std::string FileName(const char* stem, int i)
{
    char name[32];
    std::snprintf(name, sizeof name, "%s%06d.DLL", stem, i);
    return name;
}

// N lines "code,NAME" ended by CR LF.
std::string MakeList(char code, const char* stem, int lines)
{
    std::string list;
    for (int i = 0; i < lines; i++)
        list += std::string(1, code) + "," + FileName(stem, i) + "\r\n";
    return list;
}

void MakeSmallFiles(const fs::path& folder, const char* stem, int count)
{
    const std::string content(kSmallFileBytes, 'z');
    for (int i = 0; i < count; i++)
        WriteFile(folder / FileName(stem, i), content);
}

void RemoveFiles(const fs::path& folder, const char* stem, int count)
{
    for (int i = 0; i < count; i++)
        ::unlink((folder / FileName(stem, i)).c_str());
}

// Writes back what earlier iterations left dirty, so that each timed large
// move starts from the same state and neither side of the pair pays for
// the other's write-back. The small moves are left in the page cache: once
// written back, each of them waits on the disk's journal, and on a shared
// virtual disk that wait varies threefold from run to run, far more than
// the difference the pair is there to show.
void SettleDisk(const fs::path& folder)
{
    int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd >= 0) {
        ::syncfs(fd);
        ::close(fd);
    }
}

// ---- the module's pass ----------------------------------------------------

bool RunPass(benchmark::State& state)
{
    int result = MoveList_Run(kInstallDir, kWindowsDir, kListPath);
    if (result != MOVELIST_DONE) {
        state.SkipWithError(("the pass answered " + std::to_string(result) + ", last error " +
                             device::ErrorName(::GetLastError()))
                                .c_str());
        return false;
    }
    return true;
}

// ---- the baseline ---------------------------------------------------------

enum class Work { None, Unlink, CopyAndUnlink };

bool CopyAndUnlink(const std::string& from, const std::string& to)
{
    int in = ::open(from.c_str(), O_RDONLY | O_CLOEXEC);
    if (in < 0)
        return false;
    struct stat st;
    int out = ::fstat(in, &st) == 0 ? ::open(to.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644) : -1;
    bool ok = out >= 0;
    for (off_t left = st.st_size; ok && left > 0;) {
        ssize_t n = ::copy_file_range(in, nullptr, out, nullptr, static_cast<size_t>(left), 0);
        ok = n > 0;
        left -= n;
    }
    ::close(in);
    if (out >= 0)
        ok = ::close(out) == 0 && ok;
    return ok && ::unlink(from.c_str()) == 0;
}

// The list read as the pass reads it (one read of at most 262 bytes and one
// seek back per line), each line's work done with plain POSIX calls.
bool PlainPass(const fs::path& list, const fs::path& sourceFolder, const fs::path& destinationFolder, Work work)
{
    int fd = ::open(list.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return false;
    const std::string sourcePrefix = sourceFolder.string() + "/";
    const std::string destinationPrefix = destinationFolder.string() + "/";
    std::string source, destination;
    char raw[MOVELIST_RAW_BYTES];
    bool ok = true;
    for (;;) {
        ssize_t count = ::read(fd, raw, MOVELIST_READ_BYTES);
        if (count <= 0)
            break;
        const char* end = static_cast<const char*>(::memmem(raw, static_cast<size_t>(count), "\r\n", 2));
        if (!end)
            break;
        ::lseek(fd, (end - raw) + 2 - count, SEEK_CUR);
        std::string_view name(raw + MOVELIST_NAME_OFFSET, static_cast<size_t>(end - raw - MOVELIST_NAME_OFFSET));
        source.assign(sourcePrefix).append(name);
        if (work == Work::Unlink) {
            ::unlink(source.c_str());
        } else if (work == Work::CopyAndUnlink) {
            destination.assign(destinationPrefix).append(name);
            if (!(ok = CopyAndUnlink(source, destination)))
                break;
        }
    }
    ::close(fd);
    ::unlink(list.c_str());
    return ok;
}

bool RunPlain(benchmark::State& state, const Scratch& device, Work work)
{
    if (!PlainPass(device.List(), device.Install(), device.Windows(), work)) {
        state.SkipWithError("the plain loop failed");
        return false;
    }
    return true;
}

void PerUnit(benchmark::State& state, const char* unit, int count)
{
    state.counters[unit] =
        benchmark::Counter(count, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

// ---- lines that name nothing ----------------------------------------------

template <bool kModule>
void MissingLines(benchmark::State& state, char code)
{
    const int lines = static_cast<int>(state.range(0));
    Scratch device(std::string(kModule ? "pass-" : "plain-") + code + std::to_string(lines));
    const std::string list = MakeList(code, "MISSING", lines);
    const Work work = code == 'X' ? Work::Unlink : Work::None;
    for (auto _ : state) {
        state.PauseTiming();
        WriteFile(device.List(), list);
        state.ResumeTiming();
        if (!(kModule ? RunPass(state) : RunPlain(state, device, work)))
            break;
    }
    PerUnit(state, "per_line", lines);
}

void PassXMissing(benchmark::State& state) { MissingLines<true>(state, 'X'); }
void PlainXMissing(benchmark::State& state) { MissingLines<false>(state, 'X'); }
void PassTMissing(benchmark::State& state) { MissingLines<true>(state, 'T'); }
void PlainTMissing(benchmark::State& state) { MissingLines<false>(state, 'T'); }

// ---- small moves ----------------------------------------------------------

// Moves of 4 KiB files into \Windows; extraFiles already lie there.
template <bool kModule>
void SmallMoves(benchmark::State& state, int extraFiles, const char* name)
{
    const int moves = static_cast<int>(state.range(0));
    Scratch device(std::string(kModule ? "pass-" : "plain-") + name + std::to_string(moves));
    const std::string list = MakeList('W', "APP", moves);
    if (extraFiles > 0)
        MakeSmallFiles(device.Windows(), "SYS", extraFiles);
    for (auto _ : state) {
        state.PauseTiming();
        RemoveFiles(device.Windows(), "APP", moves);
        MakeSmallFiles(device.Install(), "APP", moves);
        WriteFile(device.List(), list);
        state.ResumeTiming();
        if (!(kModule ? RunPass(state) : RunPlain(state, device, Work::CopyAndUnlink)))
            break;
    }
    if (!fs::exists(device.Windows() / FileName("APP", moves - 1)) ||
        fs::exists(device.Install() / FileName("APP", moves - 1)))
        state.SkipWithError("the last file was not moved");
    PerUnit(state, "per_move", moves);
}

void PassMoves4k(benchmark::State& state) { SmallMoves<true>(state, 0, "moves"); }
void PlainMoves4k(benchmark::State& state) { SmallMoves<false>(state, 0, "moves"); }
void PassWindows5000(benchmark::State& state) { SmallMoves<true>(state, 5000, "crowded"); }
void PassWindowsNearEmpty(benchmark::State& state) { SmallMoves<true>(state, 0, "near-empty"); }
void PlainWindows5000(benchmark::State& state) { SmallMoves<false>(state, 5000, "crowded"); }
void PlainWindowsNearEmpty(benchmark::State& state) { SmallMoves<false>(state, 0, "near-empty"); }

// ---- one large move -------------------------------------------------------

int Spawn(std::vector<std::string> args)
{
    std::vector<char*> argv;
    for (std::string& arg : args)
        argv.push_back(arg.data());
    argv.push_back(nullptr);
    pid_t pid = 0;
    if (::posix_spawnp(&pid, argv[0], nullptr, nullptr, argv.data(), environ) != 0)
        return -1;
    int status = 0;
    ::waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

template <bool kModule>
void LargeMove(benchmark::State& state)
{
    Scratch device(kModule ? "pass-large" : "plain-large");
    const fs::path source = device.Install() / "BIG.DAT";
    const fs::path destination = device.Windows() / "BIG.DAT";
    WriteFilledFile(source, kLargeFileBytes);
    for (auto _ : state) {
        state.PauseTiming();
        if (fs::exists(destination))
            fs::rename(destination, source);
        WriteFile(device.List(), "W,BIG.DAT\r\n");
        SettleDisk(device.Windows());
        state.ResumeTiming();
        if (kModule) {
            if (!RunPass(state))
                break;
        } else if (Spawn({"cp", source.string(), destination.string()}) != 0 || Spawn({"rm", source.string()}) != 0) {
            state.SkipWithError("cp or rm failed");
            break;
        }
    }
    if (fs::file_size(destination) != kLargeFileBytes)
        state.SkipWithError("the large file was not moved whole");
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(kLargeFileBytes));
}

void PassMove256m(benchmark::State& state) { LargeMove<true>(state); }
void PlainMove256m(benchmark::State& state) { LargeMove<false>(state); }

// ---- the checker ----------------------------------------------------------

constexpr int kCheckedLines = 1000000;

// 1,000,000 lines: "X,FILEnnnnnnn.TMP", which the checker finds nothing to
// say about, or lines that each bring one finding, of six kinds in turn.
std::string CheckedList(bool findings)
{
    static const char* const kinds[] = {"w,FILE%07d.DLL", "X,FILE%07d.TMP.", "T,KEY%07d ",
                                        "x,FILE%07d.TMP", "W,SUB\\FILE%07d.DLL", "q,FILE%07d.DLL"};
    std::string list;
    char line[64];
    for (int i = 0; i < kCheckedLines; i++) {
        std::snprintf(line, sizeof line, findings ? kinds[i % 6] : "X,FILE%07d.TMP", i);
        list.append(line).append("\r\n");
    }
    return list;
}

// The baseline: the list read in blocks of 64 KiB, cut at each CR LF, and
// each line converted from the device's code page (1252) with iconv.
bool ReadCutConvert(const fs::path& list, size_t& lines)
{
    int fd = ::open(list.c_str(), O_RDONLY | O_CLOEXEC);
    iconv_t cd = ::iconv_open("UTF-16LE", "CP1252");
    if (fd < 0 || cd == reinterpret_cast<iconv_t>(-1))
        return false;
    std::vector<char> buffer((size_t{64} << 10) + MOVELIST_RAW_BYTES);
    char16_t line[MOVELIST_LINE_CHARS];
    size_t held = 0;
    lines = 0;
    for (ssize_t n = 1; n > 0;) {
        n = ::read(fd, buffer.data() + held, buffer.size() - held);
        held += static_cast<size_t>(std::max<ssize_t>(n, 0));
        std::string_view bytes(buffer.data(), held);
        size_t start = 0;
        for (size_t end; (end = bytes.find("\r\n", start)) != std::string_view::npos; start = end + 2) {
            char* in = buffer.data() + start;
            size_t inLeft = std::min<size_t>(end - start, MOVELIST_MAX_LINE_BYTES);
            char* out = reinterpret_cast<char*>(line);
            size_t outLeft = sizeof line;
            ::iconv(cd, nullptr, nullptr, nullptr, nullptr);
            ::iconv(cd, &in, &inLeft, &out, &outLeft);
            lines++;
        }
        std::memmove(buffer.data(), buffer.data() + start, held - start);
        held -= start;
    }
    ::iconv_close(cd);
    ::close(fd);
    return true;
}

// setupsim run as the program, its output written to a file; the CPU time
// it took, in user space and in the kernel, from its own accounting.
bool RunSetupsim(const std::vector<std::string>& arguments, const fs::path& output, double& cpuSeconds)
{
    std::vector<std::string> args = {ZS_SETUPSIM};
    args.insert(args.end(), arguments.begin(), arguments.end());
    std::vector<char*> argv;
    for (std::string& arg : args)
        argv.push_back(arg.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t files;
    ::posix_spawn_file_actions_init(&files);
    ::posix_spawn_file_actions_addopen(&files, STDOUT_FILENO, output.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    pid_t pid = 0;
    int spawned = ::posix_spawn(&pid, argv[0], &files, nullptr, argv.data(), environ);
    ::posix_spawn_file_actions_destroy(&files);
    if (spawned != 0)
        return false;
    int status = 0;
    struct rusage usage {};
    ::wait4(pid, &status, 0, &usage);
    auto seconds = [](const timeval& t) { return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) * 1e-6; };
    cpuSeconds = seconds(usage.ru_utime) + seconds(usage.ru_stime);
    // check answers 1 where a list holds errors: the findings list does.
    return WIFEXITED(status) && WEXITSTATUS(status) <= 1;
}

enum class Checked { Clean, Findings };

template <bool kSetupsim>
void CheckLines(benchmark::State& state, const char* command, Checked checked)
{
    Scratch device(std::string(kSetupsim ? "setupsim-" : "plain-") + command);
    const fs::path list = device.Install() / "InWcopy.ini";
    const fs::path output = device.Install() / "output.txt";
    WriteFile(list, CheckedList(checked == Checked::Findings));
    double childCpu = 0;
    for (auto _ : state) {
        auto start = std::chrono::steady_clock::now();
        double cpu = 0;
        size_t lines = 0;
        bool ok = kSetupsim ? RunSetupsim({command, list.string()}, output, cpu)
                            : ReadCutConvert(list, lines) && lines == kCheckedLines;
        state.SetIterationTime(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
        if (!ok) {
            state.SkipWithError(kSetupsim ? "setupsim failed" : "the plain loop failed");
            break;
        }
        childCpu += cpu;
    }
    // The program's CPU time, which the library cannot see: the table takes
    // it in place of this thread's.
    if (kSetupsim)
        state.counters["child_cpu"] = benchmark::Counter(childCpu, benchmark::Counter::kAvgIterations);
    PerUnit(state, "per_line", kCheckedLines);
}

void SetupsimCheckClean(benchmark::State& state) { CheckLines<true>(state, "check", Checked::Clean); }
void SetupsimExplainClean(benchmark::State& state) { CheckLines<true>(state, "explain", Checked::Clean); }
void SetupsimCheckFindings(benchmark::State& state) { CheckLines<true>(state, "check", Checked::Findings); }
void PlainReadClean(benchmark::State& state) { CheckLines<false>(state, "clean", Checked::Clean); }
void PlainReadFindings(benchmark::State& state) { CheckLines<false>(state, "findings", Checked::Findings); }

// ---- the table of ratios --------------------------------------------------

// Which time a pair's target is judged on. Thread CPU time counts the
// work the calls cost (in user space and in the kernel) and is the steadier
// figure on a loaded machine; wall time is the only fair one where the
// baseline's work happens in other processes (cp, rm).
enum class Judge { Cpu, Wall, None };

struct Pair {
    std::string measured;
    std::string baseline;
    double target;
    Judge judge;
    int units;  // moves or lines in one iteration
};

std::vector<Pair> Pairs()
{
    std::vector<Pair> pairs;
    for (int n : {1000, 10000, 100000}) {
        std::string size = std::to_string(n);
        pairs.push_back({"pass/X_missing/" + size, "plain/X_missing/" + size, 1.25, Judge::Cpu, n});
        pairs.push_back({"pass/T_missing/" + size, "plain/T_missing/" + size, 1.25, Judge::Cpu, n});
    }
    pairs.push_back({"pass/moves_4k/10000", "plain/moves_4k/10000", 1.25, Judge::Cpu, 10000});
    pairs.push_back({"pass/move_256m", "plain/move_256m", 1.10, Judge::Wall, 1});
    pairs.push_back({"pass/windows_5000/1000", "pass/windows_near_empty/1000", 1.25, Judge::Cpu, 1000});
    pairs.push_back({"setupsim/check/clean", "plain/read_cut_convert/clean", 10, Judge::Cpu, kCheckedLines});
    pairs.push_back({"setupsim/explain/clean", "plain/read_cut_convert/clean", 10, Judge::Cpu, kCheckedLines});
    pairs.push_back({"setupsim/check/findings", "plain/read_cut_convert/findings", 10, Judge::Cpu, kCheckedLines});
    // What the file system itself charges for the larger folder, for reference.
    pairs.push_back({"plain/windows_5000/1000", "plain/windows_near_empty/1000", 0, Judge::None, 1000});
    return pairs;
}

// The console output as usual, then each pair's medians (over repetitions)
// side by side with their ratio and its target.
class RatioReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override
    {
        ConsoleReporter::ReportRuns(runs);
        for (const Run& run : runs) {
            if (run.run_type != Run::RT_Iteration || run.error_occurred || run.iterations <= 0)
                continue;
            Times& times = times_[PlainName(run.benchmark_name())];
            times.wall.push_back(run.real_accumulated_time / static_cast<double>(run.iterations));
            auto child = run.counters.find("child_cpu");
            times.cpu.push_back(child != run.counters.end()
                                    ? static_cast<double>(child->second)
                                    : run.cpu_accumulated_time / static_cast<double>(run.iterations));
        }
    }

    void Finalize() override
    {
        std::ostream& out = GetOutputStream();
        out << "\nMedians over repetitions, per line or move; " << ::sysconf(_SC_NPROCESSORS_ONLN)
            << " cores online; the target is judged on the time marked *\n";
        char line[320];
        std::snprintf(line, sizeof line, "%-24s %-30s %11s %11s %6s  %11s %11s %6s  %6s %s\n", "measured",
                      "baseline", "wall", "base wall", "ratio", "cpu", "base cpu", "ratio", "target", "");
        out << line;
        for (const Pair& pair : Pairs()) {
            auto measured = times_.find(pair.measured);
            auto baseline = times_.find(pair.baseline);
            if (measured == times_.end() || baseline == times_.end())
                continue;
            double wallM = Median(measured->second.wall) / pair.units;
            double wallB = Median(baseline->second.wall) / pair.units;
            double cpuM = Median(measured->second.cpu) / pair.units;
            double cpuB = Median(baseline->second.cpu) / pair.units;
            double judged = pair.judge == Judge::Wall ? wallM / wallB : cpuM / cpuB;
            const char* verdict = pair.judge == Judge::None ? "reference" : judged <= pair.target ? "met" : "MISSED";
            std::snprintf(line, sizeof line, "%-24s %-30s %11s %11s %5.3f%s  %11s %11s %5.3f%s  %6s %s (n=%zu/%zu)\n",
                          pair.measured.c_str(), pair.baseline.c_str(), Duration(wallM).c_str(),
                          Duration(wallB).c_str(), wallM / wallB, pair.judge == Judge::Wall ? "*" : " ",
                          Duration(cpuM).c_str(), Duration(cpuB).c_str(), cpuM / cpuB,
                          pair.judge == Judge::Cpu ? "*" : " ",
                          pair.judge == Judge::None ? "-" : Fixed(pair.target).c_str(), verdict,
                          measured->second.wall.size(), baseline->second.wall.size());
            out << line;
        }
        ConsoleReporter::Finalize();
    }

private:
    struct Times {
        std::vector<double> wall;
        std::vector<double> cpu;
    };

    static std::string Fixed(double value)
    {
        char text[16];
        std::snprintf(text, sizeof text, "%.2f", value);
        return text;
    }

    // "pass/move_256m/min_time:1.000/real_time" (or ".../manual_time") as the table names it:
    // without the settings the library appends.
    static std::string PlainName(const std::string& name)
    {
        std::string plain;
        for (size_t start = 0; start <= name.size();) {
            size_t end = std::min(name.find('/', start), name.size());
            std::string part = name.substr(start, end - start);
            if (part != "real_time" && part != "manual_time" && part.find(':') == std::string::npos)
                plain += (plain.empty() ? "" : "/") + part;
            start = end + 1;
        }
        return plain;
    }

    static double Median(std::vector<double> values)
    {
        std::sort(values.begin(), values.end());
        size_t n = values.size();
        return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
    }

    static std::string Duration(double seconds)
    {
        char text[32];
        if (seconds >= 1e-3)
            std::snprintf(text, sizeof text, "%.2f ms", seconds * 1e3);
        else if (seconds >= 1e-6)
            std::snprintf(text, sizeof text, "%.3f us", seconds * 1e6);
        else
            std::snprintf(text, sizeof text, "%.1f ns", seconds * 1e9);
        return text;
    }

    std::map<std::string, Times> times_;
};

void Register()
{
    auto lines = [](benchmark::internal::Benchmark* b) {
        b->Arg(1000)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond)->UseRealTime();
    };
    lines(benchmark::RegisterBenchmark("pass/X_missing", PassXMissing));
    lines(benchmark::RegisterBenchmark("plain/X_missing", PlainXMissing));
    lines(benchmark::RegisterBenchmark("pass/T_missing", PassTMissing));
    lines(benchmark::RegisterBenchmark("plain/T_missing", PlainTMissing));
    using Function = void (*)(benchmark::State&);
    struct Named {
        const char* name;
        Function function;
    };
    for (Named b : {Named{"pass/moves_4k", PassMoves4k}, Named{"plain/moves_4k", PlainMoves4k}})
        benchmark::RegisterBenchmark(b.name, b.function)->Arg(10000)->Unit(benchmark::kMillisecond)->UseRealTime();
    for (Named b : {Named{"pass/move_256m", PassMove256m}, Named{"plain/move_256m", PlainMove256m}})
        benchmark::RegisterBenchmark(b.name, b.function)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
    for (Named b : {Named{"pass/windows_5000", PassWindows5000}, Named{"pass/windows_near_empty", PassWindowsNearEmpty},
                    Named{"plain/windows_5000", PlainWindows5000},
                    Named{"plain/windows_near_empty", PlainWindowsNearEmpty}})
        benchmark::RegisterBenchmark(b.name, b.function)->Arg(1000)->Unit(benchmark::kMillisecond)->UseRealTime();
    for (Named b : {Named{"setupsim/check/clean", SetupsimCheckClean},
                    Named{"setupsim/explain/clean", SetupsimExplainClean},
                    Named{"setupsim/check/findings", SetupsimCheckFindings},
                    Named{"plain/read_cut_convert/clean", PlainReadClean},
                    Named{"plain/read_cut_convert/findings", PlainReadFindings}})
        benchmark::RegisterBenchmark(b.name, b.function)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(2);
}

}  // namespace

int main(int argc, char** argv)
{
    Register();
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    return 0;
}
