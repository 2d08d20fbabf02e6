// inf_file.cpp - .inf files and unpacked cabinets on the host, through the
// door: the .inf opened by handle in its folder, the sources beneath the
// root's handle, the unpacked files each written whole and never over
// another.
#include "sim/inf/inf_file.h"

#include "sim/engine/device_folder.h"
#include "sim/engine/errors.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>

namespace fs = std::filesystem;

namespace inf {
namespace {

std::string Where(const fs::path& file, Location at)
{
    return sim::Quoted(file) + (at.line ? ":" + std::to_string(at.line) : "") + ": ";
}

// A bare "APP.inf" has an empty parent path, which could not be opened as a folder, so the current
// folder stands in for it.
fs::path FolderOf(const fs::path& file) { return file.has_parent_path() ? file.parent_path() : fs::path("."); }

// How messages name a folder beneath which paths follow: "demo/", or "".
std::string Shown(const fs::path& folder)
{
    std::string text = folder.string();
    // Neither the current folder nor an empty path is worth a prefix, so a source there is shown
    // as "a.exe" and not "./a.exe". Elsewhere one slash is added, unless the caller already wrote
    // it.
    if (text.empty() || text == ".")
        return "";
    return text.back() == '/' ? text : text + "/";
}

}  // namespace

// Anything but a folder: an .inf that is a link or a FIFO is one that
// ReadInfFile refuses, not a package folder.
bool IsInfFile(const fs::path& file)
{
    std::string extension = file.extension().string();
    std::error_code error;
    // symlink_status does not follow a link, so a link to a folder still counts here and gets its
    // refusal from ReadInfFile. With the error_code overload a path that cannot be looked up
    // throws nothing.
    fs::file_status status = fs::symlink_status(file, error);
    return extension.size() == 4 && SameName(extension, ".inf") && fs::exists(status) && !fs::is_directory(status);
}

std::string ReadInfFile(const fs::path& file)
{
    hostdoor::Beneath folder;
    int error = hostdoor::Beneath::Open(FolderOf(file), folder);
    hostdoor::Fd fd;
    struct stat st {};
    // Each step runs only while error is 0, so the first failure is the one the messages below
    // explain. Only the file's last name is opened, relative to the folder's handle.
    if (error == 0)
        error = hostdoor::OpenFile(folder.fd(), file.filename().string(), O_RDONLY, fd, &st);
    std::string bytes;
    if (error == 0)
        error = hostdoor::ReadAll(fd.get(), bytes, kMaxInfBytes);
    if (error == ENOENT)
        throw sim::InputError(sim::Quoted(file) + ": the .inf does not exist");
    if (error == hostdoor::kNotPlain || error == EISDIR)
        throw sim::InputError(sim::Quoted(file) + ": the .inf is no regular file (setupsim reads it through no link)");
    if (error == EFBIG)
        throw sim::InputError(sim::Quoted(file) + ": the .inf is larger than the bound of " +
                              std::to_string(kMaxInfBytes >> 20) + " MiB");
    if (error != 0)
        throw sim::InputError(sim::Quoted(file) + ": cannot read the .inf: " + sim::Reason(error));
    return bytes;
}

InfPlan LoadInf(const fs::path& file, const fs::path& sourceRoot, const InfOptions& options, SourceCache* cache)
{
    std::string bytes = ReadInfFile(file);
    fs::path root = sourceRoot.empty() ? FolderOf(file) : sourceRoot;
    hostdoor::Beneath door;
    if (int error = hostdoor::Beneath::Open(root, door))
        throw sim::InputError(sim::Quoted(root) + ": cannot open the source root: " +
                              (error == ENOENT ? std::string("it does not exist") : sim::Reason(error)));
    // Sources keeps a pointer to door, a local, so door has to outlive the PlanInf call.
    Sources sources{&door, sourceRoot.empty() ? Shown(FolderOf(file)) : Shown(sourceRoot), cache};
    try {
        return PlanInf(bytes, sources, options);
    } catch (const BadInf& e) {
        // BadInf knows the line but not the file, so the file's name is put in front here.
        throw sim::InputError(Where(file, e.at()) + e.what());
    }
}

std::string FirstError(const fs::path& file, const InfPlan& plan)
{
    // Warnings are passed over, and so are errors whose origin is not the .inf itself, since
    // InfErrors is the count used for the rest. With three such errors the text ends "(and 2 more
    // errors: ...)"; with one, nothing is added.
    for (const Finding& f : plan.findings.All())
        if (f.severity == listcheck::Severity::Error && f.origin == Origin::Inf) {
            size_t more = plan.findings.InfErrors() - 1;
            return Where(file, f.at) + f.message +
                   (more ? " (and " + std::to_string(more) + " more error" + (more > 1 ? "s" : "") + ": setupsim check " +
                               file.string() + " lists them)"
                         : "");
        }
    return Where(file, {}) + "the .inf has errors";
}

InfPackOutcome PackInf(const InfPackCommand& command)
{
    sim::CheckCodePage(command.codePage);
    InfPackOutcome outcome;
    outcome.plan = LoadInf(command.inf, command.sourceRoot, {command.cpu, command.codePage});
    // This test comes before WritePack, so an .inf that cannot be built leaves no output behind.
    if (!outcome.plan.Buildable())
        throw sim::InputError(FirstError(command.inf, outcome.plan));
    outcome.pack = cab::WritePack(outcome.plan.pack, command.output, command.compression, command.codePage);
    return outcome;
}

UnpackOutcome UnpackCabinet(const fs::path& cabinet, const fs::path& folder, unsigned codePage)
{
    sim::CheckCodePage(codePage);
    cab::OpenOptions open;
    open.codePage = codePage;
    UnpackOutcome outcome;
    outcome.folder = folder;
    outcome.infName = InfNameFor(cabinet.filename().string());
    // The cabinet is read and unpacked in memory before the folder is made, so a bad cabinet does
    // not even leave an empty folder.
    outcome.unpacked = Unpack(cab::LoadCabinet(cabinet, open), cabinet.filename().string(), codePage);
    std::error_code made;
    // The result in made is not looked at: if the folder could not be created, opening it just
    // below fails and gives the reason.
    fs::create_directories(folder, made);
    hostdoor::Beneath door;
    if (int error = hostdoor::Beneath::Open(folder, door))
        throw sim::InputError(sim::Quoted(folder) + ": cannot open the output folder: " + sim::Reason(error));
    // The views point into outcome.unpacked, which must stay unchanged until the last file is
    // written.
    std::vector<std::pair<std::string, std::string_view>> files{{outcome.infName, outcome.unpacked.inf}};
    for (const auto& [name, bytes] : outcome.unpacked.files)
        files.push_back({name, bytes});
    // Everything in the way is found before anything is written.
    for (const auto& [name, bytes] : files) {
        struct stat st {};
        int error = hostdoor::StatEntry(door.fd(), name, st);
        // ENOENT is the one good answer here. Success means the name is taken, and any other error
        // leaves it unknown, so both stop the unpacking.
        if (error != ENOENT)
            throw sim::InputError(sim::Quoted(folder / name) + (error == 0 ? ": there is a file of that name already; "
                                                                             "unpack replaces nothing"
                                                                           : ": " + sim::Reason(error)));
    }
    for (const auto& [name, bytes] : files) {
        std::string_view data = bytes;
        if (int error = hostdoor::WriteWhole(door.fd(), name, 0644, false,
                                             [&](hostdoor::Handle file) { return hostdoor::WriteAll(file, data); }))
            throw sim::HostFailure(sim::Quoted(folder / name) + ": cannot write it: " + std::strerror(error));
    }
    return outcome;
}

}  // namespace inf
