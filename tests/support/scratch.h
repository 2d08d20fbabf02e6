// scratch.h - what the tests share for work on host files: a temporary
// folder of their own, whole files read and written, a folder's contents
// to compare before and after, and a program run as a shell runs it.
#pragma once

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <string_view>
#include <sys/wait.h>
#include <system_error>
#include <unistd.h>
#include <utility>
#include <vector>

namespace testsupport {

namespace fs = std::filesystem;

inline std::string ReadAll(const fs::path& file)
{
    std::ifstream in(file, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

inline void WriteAll(const fs::path& file, std::string_view bytes)
{
    fs::create_directories(file.parent_path());
    std::ofstream(file, std::ios::binary).write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

// Every file under a folder with its bytes: what "unchanged" means.
inline std::map<std::string, std::string> Contents(const fs::path& folder)
{
    std::map<std::string, std::string> files;
    for (const auto& entry : fs::recursive_directory_iterator(folder))
        files[fs::relative(entry.path(), folder).string()] = entry.is_regular_file() ? ReadAll(entry.path()) : "<dir>";
    return files;
}

inline std::string ShellQuote(const std::string& text)
{
    std::string out = "'";
    for (char c : text)
        out += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return out + "'";
}

// A fresh folder named after the test under base; it stays until removed.
inline fs::path MakeScratchFolder(std::string_view name, const fs::path& base = fs::temp_directory_path())
{
    std::string pattern = (base / (std::string(name) + "-XXXXXX")).string();
    if (!::mkdtemp(pattern.data()))
        throw std::system_error(errno, std::generic_category(), "cannot make a scratch folder in " + base.string());
    return pattern;
}

// Removes a tree that a test may have left unwritable or unreadable.
inline void RemoveScratch(const fs::path& folder)
{
    std::error_code ignored;
    for (auto it = fs::recursive_directory_iterator(folder, fs::directory_options::skip_permission_denied, ignored);
         it != fs::recursive_directory_iterator(); it.increment(ignored))
        if (it->is_directory(ignored) && !it->is_symlink(ignored))
            fs::permissions(it->path(), fs::perms::owner_all, fs::perm_options::add, ignored);
    fs::remove_all(folder, ignored);
}

// A scratch folder that goes with the object.
class ScratchFolder {
public:
    explicit ScratchFolder(std::string_view name, const fs::path& base = fs::temp_directory_path())
        : path_(MakeScratchFolder(name, base))
    {
    }
    ScratchFolder(const ScratchFolder&) = delete;
    ScratchFolder& operator=(const ScratchFolder&) = delete;
    ~ScratchFolder() { RemoveScratch(path_); }

    const fs::path& path() const { return path_; }
    fs::path operator/(const fs::path& relative) const { return path_ / relative; }

private:
    fs::path path_;
};

struct Result {
    int exit = -1;
    std::string out;
    std::string err;
};

// program run with args through the shell, stdin empty, stdout and stderr
// kept in files in scratch (stdout to stdoutTo instead when given).
inline Result RunProgram(const std::string& program, const std::vector<std::string>& args, const std::string& env,
                         const fs::path& scratch, const std::string& stdoutTo = "")
{
    std::string command = "env " + env + " " + ShellQuote(program);
    for (const std::string& arg : args)
        command += " " + ShellQuote(arg);
    command += " >" + ShellQuote(stdoutTo.empty() ? (scratch / "out").string() : stdoutTo) + " 2>" +
               ShellQuote((scratch / "err").string()) + " </dev/null";
    int status = std::system(command.c_str());
    Result result;
    result.exit = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    result.out = ReadAll(scratch / "out");
    result.err = ReadAll(scratch / "err");
    return result;
}

}  // namespace testsupport
