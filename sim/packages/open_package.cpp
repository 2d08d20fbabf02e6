// open_package.cpp - the kind of a package, chosen once.
#include "sim/packages/open_package.h"

#include "sim/cab/cab_file.h"
#include "sim/cab/cab_package.h"
#include "sim/inf/inf_file.h"
#include "sim/inf/inf_package.h"
#include "sim/packages/folder_package.h"

namespace sim {

// Runs an opener built from default settings for this one call, so a package opened for a single
// device has its kind chosen in OpenerFor and nowhere else.
std::unique_ptr<PackageSource> OpenPackage(const std::filesystem::path& package, const PackageContext& context)
{
    return OpenerFor({})(package, context);
}

std::shared_ptr<const HeldPackage> HoldPackage(const std::filesystem::path& package)
{
    // The explicit InfSettings{} picks the two-argument overload; without it this function would
    // call itself without end.
    return HoldPackage(package, InfSettings{});
}

PackageOpener OpenerFor(const InfSettings& inf)
{
    // The settings are captured by copy, because the opener may be called long after the caller's
    // inf is gone.
    return [inf](const std::filesystem::path& package, const PackageContext& context) {
        if (cab::IsCabinetFile(package))
            return cab::OpenCabinetPackage(package, context);
        if (inf::IsInfFile(package))
            return inf::OpenInfPackage(package, inf.sourceRoot, context);
        // A path that neither test claims is taken for a folder, and FolderTree throws InputError
        // when it is missing or no folder.
        return OpenFolderPackage(package, context);
    };
}

// The tests must stay in the same order as in OpenerFor, or one path could be held as one kind and
// opened as another.
std::shared_ptr<const HeldPackage> HoldPackage(const std::filesystem::path& package, const InfSettings& inf)
{
    if (cab::IsCabinetFile(package))
        return cab::HoldCabinetPackage(package);
    // The code page is passed only here, as no device is known yet; the opener above passes the
    // context instead.
    if (inf::IsInfFile(package))
        return inf::HoldInfPackage(package, inf.sourceRoot, inf.codePage);
    return HoldFolderPackage(package);
}

}  // namespace sim
