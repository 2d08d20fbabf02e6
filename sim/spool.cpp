// spool.cpp - the temporary file behind a Spool.
#include "sim/spool.h"

#include "sim/errors.h"

#include <cerrno>
#include <cstring>

namespace sim {

// Bytes go in at the end of a temporary file and are read back by CopyTo or ReadAt, both of which
// settle pending writes first and then put the position back at the end.
Spool::Spool(std::string what) : what_(std::move(what)), file_(std::tmpfile(), std::fclose)
{
    if (!file_)
        throw InputError("cannot make a temporary file for " + what_ + ": " + std::strerror(errno));
}

void Spool::Write(std::string_view bytes)
{
    writes_++;
    // A short write is only remembered here, and later writes are skipped; Settle throws for it.
    if (!failed_ && std::fwrite(bytes.data(), 1, bytes.size(), file_.get()) != bytes.size())
        failed_ = true;
}

void Spool::Settle()
{
    if (failed_ || std::fflush(file_.get()) != 0 || std::ferror(file_.get()))
        throw HostFailure(what_ + " could not be written to its temporary file");
}

void Spool::CopyTo(std::ostream& out)
{
    Settle();
    std::rewind(file_.get());
    char buffer[65536];
    for (size_t n; (n = std::fread(buffer, 1, sizeof buffer, file_.get())) > 0;)
        out.write(buffer, static_cast<std::streamsize>(n));
    if (std::ferror(file_.get()))
        throw HostFailure(what_ + " could not be read back from its temporary file");
    std::fseek(file_.get(), 0, SEEK_END);
}

bool Spool::ReadAt(long offset, void* into, size_t size)
{
    Settle();
    if (std::fseek(file_.get(), offset, SEEK_SET) != 0)
        throw HostFailure(what_ + " could not be read back from its temporary file");
    size_t n = std::fread(into, 1, size, file_.get());
    if (std::ferror(file_.get()))
        throw HostFailure(what_ + " could not be read back from its temporary file");
    // Without this the next Write would land on the bytes after the piece just read.
    std::fseek(file_.get(), 0, SEEK_END);
    // With 100 bytes spooled, ReadAt(90, into, 20) fills 10 and returns false.
    return n == size;
}

}  // namespace sim
