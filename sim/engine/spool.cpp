// spool.cpp - the temporary file behind a Spool.
#include "sim/engine/spool.h"

#include "sim/engine/errors.h"

#include <cerrno>
#include <cstring>
#include <unistd.h>

namespace sim {

// Appends bytes to a temporary file through stdio and reads them back by offset. Both ways of
// reading go through ReadSome, which calls Settle first, so an earlier write failure surfaces
// there as HostFailure.
Spool::Spool(std::string what) : what_(std::move(what)), file_(std::tmpfile(), std::fclose)
{
    if (!file_)
        throw InputError("cannot make a temporary file for " + what_ + ": " + std::strerror(errno));
}

void Spool::Write(std::string_view bytes)
{
    writes_++;
    // After the first failure nothing more is written, though the call is still counted.
    if (!failed_ && std::fwrite(bytes.data(), 1, bytes.size(), file_.get()) != bytes.size())
        failed_ = true;
}

void Spool::Settle()
{
    // The flush is needed because pread works on the descriptor and would miss bytes still in
    // stdio's buffer.
    if (failed_ || std::fflush(file_.get()) != 0 || std::ferror(file_.get()))
        throw HostFailure(what_ + " could not be written to its temporary file");
}

void Spool::CopyTo(std::ostream& out)
{
    char buffer[65536];
    long offset = 0;
    for (ssize_t n; (n = ReadSome(offset, buffer, sizeof buffer)) > 0; offset += n)
        out.write(buffer, static_cast<std::streamsize>(n));
}

// On false, into may already hold the bytes before the end.
bool Spool::ReadAt(long offset, void* into, size_t size)
{
    return ReadSome(offset, into, size) == static_cast<ssize_t>(size);
}

// Read by position, so that the file's own position stays at its end for
// the writes.
ssize_t Spool::ReadSome(long offset, void* into, size_t size)
{
    Settle();
    ssize_t n = ::pread(::fileno(file_.get()), into, size, offset);
    if (n < 0)
        throw HostFailure(what_ + " could not be read back from its temporary file");
    return n;
}

}  // namespace sim
