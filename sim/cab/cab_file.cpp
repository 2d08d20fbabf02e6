// cab_file.cpp - cabinets read from and written to host files.
#include "sim/cab/cab_file.h"

#include "sim/engine/device_folder.h"
#include "sim/engine/errors.h"

#include <cstring>
#include <fstream>

namespace fs = std::filesystem;

namespace cab {

bool IsCabinetFile(const fs::path& file)
{
    // The error_code overload turns a missing or unreachable path into false instead of an
    // exception.
    std::error_code error;
    if (!fs::is_regular_file(file, error))
        return false;
    std::ifstream in(file, std::ios::binary);
    char head[4] = {};
    in.read(head, 4);
    // A file shorter than four bytes leaves gcount below 4 and is no cabinet. The view is given
    // its length because the head may hold zero bytes.
    return in.gcount() == 4 && LooksLikeCabinet(std::string_view(head, 4));
}

Cabinet LoadCabinet(const fs::path& file, const OpenOptions& options)
{
    // Stays outside the try: its errors are already InputErrors that begin with the quoted file
    // name.
    Container container = LoadContainer(file);
    try {
        return OpenCabinet(std::move(container), options);
    } catch (const BadCabinet& e) {
        throw sim::InputError(sim::Quoted(file) + ": " + e.what());
    }
}

Container LoadContainer(const fs::path& file)
{
    std::error_code error;
    uintmax_t size = fs::file_size(file, error);
    if (error)
        throw sim::InputError(sim::Quoted(file) + ": cannot read the cabinet: " + error.message());
    // Tested before the read, so an oversized file is refused without being held in memory. A file
    // of exactly the bound passes.
    if (size > kMaxCabinetBytes)
        throw sim::InputError(sim::Quoted(file) + ": the cabinet is larger than the bound of " +
                              std::to_string(kMaxCabinetBytes >> 20) + " MiB");
    std::string bytes = sim::ReadWholeFile(file, "cabinet");
    try {
        return ReadContainer(bytes);
    } catch (const BadCabinet& e) {
        throw sim::InputError(sim::Quoted(file) + ": " + e.what());
    }
}

PackOutcome Pack(PackCommand command)
{
    sim::CheckCodePage(command.options.codePage);
    auto arch = ArchitectureFromName(command.arch);
    if (!arch)
        throw sim::InputError("--arch \"" + command.arch + "\": not an architecture (" + ArchitectureNames() + ")");
    command.options.architecture = *arch;
    command.options.compression = command.compress == "none" ? Compression::None : Compression::MsZip;
    PackPlan plan;
    try {
        plan = PlanPack(command.options);
    } catch (const PackError& e) {
        throw sim::InputError(e.what());
    }
    return WritePack(std::move(plan), command.output, command.options.compression, command.options.codePage);
}

PackOutcome WritePack(PackPlan plan, const fs::path& output, Compression compression, unsigned codePage)
{
    PackOutcome outcome;
    outcome.plan = std::move(plan);
    std::string bytes;
    try {
        bytes = BuildCabinet(outcome.plan, compression);
    } catch (const std::runtime_error& e) {
        throw sim::InputError(e.what());
    }
    // Written unnamed beside the output and linked in whole, through the door:
    // no name beside it is predictable, and a link there is never followed.
    fs::path folder = output.has_parent_path() ? output.parent_path() : fs::path(".");
    hostdoor::Beneath door;
    int error = hostdoor::Beneath::Open(folder, door);
    if (error == 0)
        error = hostdoor::WriteWhole(door.fd(), output.filename().string(), 0644, true,
                                     [&](hostdoor::Handle file) { return hostdoor::WriteAll(file, bytes); });
    if (error != 0)
        throw sim::InputError(sim::Quoted(output) + ": cannot write the cabinet: " + std::strerror(error));
    outcome.size = bytes.size();
    OpenOptions open;
    open.codePage = codePage;
    outcome.cabinet = LoadCabinet(output, open);
    outcome.check = CheckCabinet(outcome.cabinet, codePage);
    return outcome;
}

}  // namespace cab
