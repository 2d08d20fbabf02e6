// host_tree.h - the scratch device as the host holds it, looked at from
// below the stand-in, for the snapshots a fuzz target takes around every
// input: a folder's entries through getdents64 and a file's bytes through
// read, with no buffer on the heap beyond the names and bytes kept.
//
//   Folder   a folder opened beneath another, never through a link
//   List     its entries with their types (DT_DIR, DT_REG, or other), from
//            the start however often it is listed
//   ReadAll  a regular file's bytes; a link or the like is not followed
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>
#include <vector>

namespace hosttree {

class Folder {
public:
    Folder() = default;
    Folder(int parent, const char* name)
        : fd_(::openat(parent, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC))
    {
    }
    Folder(const Folder&) = delete;
    Folder& operator=(const Folder&) = delete;
    Folder(Folder&& other) noexcept : fd_(other.fd_) { other.fd_ = -1; }
    Folder& operator=(Folder&& other) noexcept
    {
        std::swap(fd_, other.fd_);
        return *this;
    }
    ~Folder()
    {
        if (fd_ >= 0)
            ::close(fd_);
    }
    int get() const { return fd_; }
    explicit operator bool() const { return fd_ >= 0; }

private:
    int fd_ = -1;
};

struct Entry {
    std::string name;
    unsigned char type;  // DT_DIR, DT_REG, or another DT_ value
};

// false when the folder cannot be read.
inline bool List(int folder, std::vector<Entry>& entries)
{
    struct Dirent64 {
        uint64_t ino;
        int64_t off;
        unsigned short reclen;
        unsigned char type;
        char name[1];
    };
    alignas(8) char buffer[8192];
    entries.clear();
    if (::lseek(folder, 0, SEEK_SET) != 0)  // a folder listed before
        return false;
    for (;;) {
        long n = ::syscall(SYS_getdents64, folder, buffer, sizeof buffer);
        if (n < 0)
            return false;
        if (n == 0)
            return true;
        for (long at = 0; at < n;) {
            const auto* d = reinterpret_cast<const Dirent64*>(buffer + at);
            at += d->reclen;
            if (std::strcmp(d->name, ".") == 0 || std::strcmp(d->name, "..") == 0)
                continue;
            unsigned char type = d->type;
            struct stat st;
            if (type == DT_UNKNOWN && ::fstatat(folder, d->name, &st, AT_SYMLINK_NOFOLLOW) == 0)
                type = S_ISDIR(st.st_mode) ? DT_DIR : S_ISREG(st.st_mode) ? DT_REG : DT_UNKNOWN;
            entries.push_back({d->name, type});
        }
    }
}

// false when the file cannot be opened or read.
inline bool ReadAll(int folder, const char* name, std::string& bytes)
{
    int fd = ::openat(folder, name, O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0)
        return false;
    bytes.clear();
    char buffer[4096];
    ssize_t n;
    while ((n = ::read(fd, buffer, sizeof buffer)) > 0)
        bytes.append(buffer, static_cast<size_t>(n));
    ::close(fd);
    return n >= 0;
}

}  // namespace hosttree
