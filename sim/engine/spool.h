// spool.h - an unnamed temporary file that a run writes as it goes and a
// report reads back afterwards, so that what a long run produces (the
// trace's rows, every line's effect) is not held in memory.
#pragma once

#include <cstdio>
#include <memory>
#include <ostream>
#include <string>
#include <string_view>
#include <sys/types.h>

namespace sim {

class Spool {
public:
    // what: what the spool holds, for the messages ("the trace").
    // Throws InputError when no temporary file can be made: nothing has
    // changed yet.
    explicit Spool(std::string what);

    // A failed write is remembered and reported when the spool is read.
    void Write(std::string_view bytes);
    size_t Writes() const { return writes_; }

    // Copies everything written to out. Throws HostFailure when the spool
    // could not be written or read back.
    void CopyTo(std::ostream& out);
    // Reads `size` bytes at `offset`; false past the end. Throws HostFailure
    // as CopyTo does.
    bool ReadAt(long offset, void* into, size_t size);

private:
    void Settle();
    ssize_t ReadSome(long offset, void* into, size_t size);
    std::string what_;
    std::unique_ptr<std::FILE, int (*)(std::FILE*)> file_;
    size_t writes_ = 0;
    bool failed_ = false;
};

}  // namespace sim
