// open_package.cpp - the kind of a package, chosen once.
#include "sim/packages/open_package.h"

#include "sim/cab/cab_file.h"
#include "sim/cab/cab_package.h"
#include "sim/packages/folder_package.h"

namespace sim {

std::unique_ptr<PackageSource> OpenPackage(const std::filesystem::path& package, const PackageContext& context)
{
    if (cab::IsCabinetFile(package))
        return cab::OpenCabinetPackage(package, context);
    // A plain file that is no cabinet also lands here, and the folder reader refuses it with
    // InputError.
    return OpenFolderPackage(package, context);
}

std::shared_ptr<const HeldPackage> HoldPackage(const std::filesystem::path& package)
{
    // Must stay the same test as in OpenPackage, or a held package could open as another kind.
    if (cab::IsCabinetFile(package))
        return cab::HoldCabinetPackage(package);
    // A missing move list is refused only at Open, where the context says whether one is needed.
    return HoldFolderPackage(package);
}

}  // namespace sim
