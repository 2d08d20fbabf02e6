// inf_package.cpp - the cabinet an .inf stands for, for install and fleet.
//
//   variants   the plain sections (""), and one a processor that a
//              [CEDevice.TAG] section names, its first tag; at most
//              kMaxVariants, their members together within kMaxHeldBytes
//   the DLL    a fleet runs one setup DLL for every device: the variants' own
//              where they all carry the same, else the host module
//   choosing   the device's processor (device.json) picks the variant that
//              names it; a device that names none, or another, gets the
//              plain sections, which the cabinet's own processor then judges.
//              Opened for no device (for its files' names, or to see that it
//              opens at all), the first variant that makes a cabinet serves
#include "sim/inf/inf_package.h"

#include "sim/cab/cab_package.h"
#include "sim/cab/cabcheck.h"
#include "sim/engine/device_folder.h"
#include "sim/engine/errors.h"
#include "sim/inf/inf_file.h"

#include <algorithm>
#include <map>
#include <set>

namespace fs = std::filesystem;

namespace inf {
namespace {

constexpr size_t kMaxVariants = 16;
constexpr size_t kMaxHeldBytes = 64u << 20;

// The tag for a device's processor, "" for the plain sections.
std::string TagFor(const std::vector<std::pair<std::string, uint32_t>>& tags, const sim::PackageContext& context)
{
    std::optional<uint32_t> processor =
        context.device.processor ? cab::ProcessorNumber(*context.device.processor) : std::nullopt;
    for (const auto& [tag, number] : tags)
        if (processor && *processor == number)
            return tag;
    return "";
}

cab::Container Built(const fs::path& file, const InfPlan& plan)
{
    if (!plan.Buildable())
        throw sim::InputError(FirstError(file, plan));
    return InMemory(plan.pack);
}

class HeldInf : public sim::HeldPackage {
public:
    HeldInf(const fs::path& file, const fs::path& sourceRoot, unsigned codePage) : file_(file)
    {
        sim::CheckCodePage(codePage);
        std::string bytes = ReadInfFile(file);
        try {
            tags_ = ProcessorTags(bytes, codePage);
        } catch (const BadInf& e) {
            throw sim::InputError(sim::Quoted(file) + ": " + e.what());
        }
        SourceCache cache;
        size_t held = 0;
        Hold("", sourceRoot, codePage, cache, held);
        std::set<uint32_t> processors;
        for (const auto& [tag, processor] : tags_) {
            if (!processors.insert(processor).second)
                continue;  // the first tag naming a processor is the one a device picks
            if (processors.size() > kMaxVariants)
                throw sim::InputError(sim::Quoted(file) + ": more than " + std::to_string(kMaxVariants) +
                                      " processors have sections of their own, past the bound of a package");
            Hold(tag, sourceRoot, codePage, cache, held);
        }
    }

    std::unique_ptr<sim::PackageSource> Open(const sim::PackageContext& context) const override
    {
        const Variant& chosen = variants_.at(Folded(TagFor(tags_, context)));
        const Variant* variant = &chosen;
        if (!chosen.cabinet && !context.registry) {
            auto works = std::find_if(variants_.begin(), variants_.end(), [](const auto& v) { return v.second.cabinet; });
            if (works != variants_.end())
                variant = &works->second;
        }
        if (!variant->cabinet)
            throw sim::InputError(chosen.error);
        return variant->cabinet->Open(context);
    }

    // One setup DLL for every device (a fleet runs one): the variants' own
    // where every variant that makes a cabinet carries the same, else the
    // host module stands in for them all.
    sim::PackageSetupDll SetupDll() const override
    {
        std::optional<sim::PackageSetupDll> same;
        for (const auto& [tag, variant] : variants_) {
            if (!variant.cabinet)
                continue;
            sim::PackageSetupDll dll = variant.cabinet->SetupDll();
            if (!same)
                same = dll;
            else if (same->kind != dll.kind || same->bytes != dll.bytes)
                return {};
        }
        return same.value_or(sim::PackageSetupDll{});
    }

    // The list's lines as the cabinet the .inf makes holds them.
    sim::ListPlace List() const override { return {file_.string(), sim::kListName}; }

private:
    struct Variant {
        std::shared_ptr<const sim::HeldPackage> cabinet;
        std::string error;  // why it cannot be made
    };

    void Hold(const std::string& tag, const fs::path& sourceRoot, unsigned codePage, SourceCache& cache, size_t& held)
    {
        Variant variant;
        try {
            InfPlan plan = LoadInf(file_, sourceRoot, {tag, codePage}, &cache);
            cab::Container container = Built(file_, plan);
            for (const cab::Member& m : container.members)
                held += m.bytes.size();
            if (held > kMaxHeldBytes)
                throw sim::InputError(sim::Quoted(file_) + ": its processors' cabinets together pass " +
                                      std::to_string(kMaxHeldBytes >> 20) + " MiB, the bound of a package");
            variant.cabinet = cab::HoldCabinetPackage(file_, std::move(container));
        } catch (const sim::InputError& e) {
            if (held > kMaxHeldBytes)
                throw;
            variant.error = e.what();
        }
        variants_[Folded(tag)] = std::move(variant);
    }

    fs::path file_;
    std::vector<std::pair<std::string, uint32_t>> tags_;  // each [CEDevice.TAG]'s processor
    std::map<std::string, Variant> variants_;             // by folded tag, "" the plain sections
};

}  // namespace

std::unique_ptr<sim::PackageSource> OpenInfPackage(const fs::path& file, const fs::path& sourceRoot,
                                                   const sim::PackageContext& context)
{
    std::string tag;
    std::vector<std::pair<std::string, uint32_t>> tags;
    try {
        tags = ProcessorTags(ReadInfFile(file), context.codePage);
        tag = TagFor(tags, context);
    } catch (const BadInf& e) {
        throw sim::InputError(sim::Quoted(file) + ": " + e.what());
    }
    InfPlan plan = LoadInf(file, sourceRoot, {tag, context.codePage});
    // Opened for no device, a processor's sections serve where the plain ones make no cabinet.
    for (const auto& [other, processor] : tags)
        if (!plan.Buildable() && !context.registry)
            if (InfPlan tagged = LoadInf(file, sourceRoot, {other, context.codePage}); tagged.Buildable())
                plan = std::move(tagged);
    return cab::OpenCabinetPackage(file, Built(file, plan), context);
}

std::shared_ptr<const sim::HeldPackage> HoldInfPackage(const fs::path& file, const fs::path& sourceRoot,
                                                       unsigned codePage)
{
    return std::make_shared<const HeldInf>(file, sourceRoot, codePage);
}

}  // namespace inf
