// install.cpp - the stand-in installer, in four steps.
//
//   Prepare   the options, the device (locked), its registry, the package,
//             the module, the device walked, the placement checked: all
//             before anything on the device changes
//   Run       on a dry run a throwaway copy of the device; Install_Init, the
//             package placed, Install_Exit with a window of its own as the
//             parent and the calls diagnosed as they come, the placement
//             taken back if Install_Exit asks, the registry saved
//   Observe   the passes, the box, the files and keys that changed
//   Explain   the checker's reading of the list, line by line from the
//             package, beside the module's calls
#include "sim/engine/install.h"

#include "sim/engine/dry_run.h"

#include <algorithm>
#include <set>

namespace fs = std::filesystem;

namespace sim {

SetupModule LoadSetupModuleOrThrow(const fs::path& path)
{
    std::string why;
    std::optional<SetupModule> module = LoadSetupModule(path, why);
    if (!module)
        throw InputError(why);
    return *module;
}

const listcheck::LineReport* ListLine(const InstallOutcome& outcome, int number)
{
    const std::vector<listcheck::LineReport>& lines = outcome.check.lines;
    auto at = std::lower_bound(lines.begin(), lines.end(), number,
                               [](const listcheck::LineReport& line, int n) { return line.number < n; });
    return at != lines.end() && at->number == number ? &*at : nullptr;
}

namespace {

// What an installation has in hand before its first change, every check
// on the input done.
struct Prepared {
    DeviceFolder dev;
    std::unique_ptr<PackageSource> package;
    std::string installDir;
    SetupDllPlan plan;
    SetupModule module;
    device::RegFormat format = device::RegFormat::Version5;
    device::Registry registry;
    DeviceFindings findings;
    FileSnapshot before;
};

// Step 1: bad input throws InputError, and nothing on the device has changed.
Prepared Prepare(const InstallOptions& options)
{
    CheckCodePage(options.codePage);
    if (options.installDir)
        CheckInstallDir(*options.installDir);
    Prepared p;
    p.dev = OpenDevice(options.device, options.registry, options.DryRun());
    if (options.workspace == Workspace::Memory)
        p.dev = CopyToMemory(p.dev);  // read once; the device itself is let go
    p.registry = LoadRegistry(p.dev, options.codePage, p.format);
    PackageContext context;
    context.codePage = options.codePage;
    if (options.installDir)
        context.installDir = device::FromUtf8(*options.installDir);
    context.registry = &p.registry;
    context.registryFormat = p.format;
    context.device = options.profile;
    p.package = options.openPackage(options.package, context);
    p.installDir = device::ToUtf8(p.package->InstallDir());
    CheckInstallDir(p.installDir);
    p.plan = PlanSetupDll(options.setupDll,
                          p.package->SetupDll());
    p.module = StartSetupDll(p.plan);
    PrepareDevice(p.dev, options.codePage, p.registry);
    p.before = CheckedSnapshot(p.dev, p.findings);
    CheckPlacement(*p.package);
    p.package->CheckDevice();
    CheckRegistryWritable(p.dev);
    return p;
}

// Install_Init, the package placed, Install_Exit, the registry saved; for a
// package without a setup DLL the package placed and no hook called. A host
// failure on the way ends the run with what it did reported, and so does a
// setup DLL of the package's own that ends badly.
void RunHooks(const Prepared& p, const DeviceFolder& target, InstallOutcome& outcome,
              const std::function<void()>& watch)
{
    HWND parent = device::NewWindow();
    std::u16string installDir = device::FromUtf8(p.installDir);
    bool hooks = p.plan.kind != SetupDllPlan::Kind::None;
    try {
        if (hooks)
            outcome.initResult = p.module.installInit(parent, TRUE, FALSE, installDir.c_str());
        if (outcome.initResult != 0)
            return;
        outcome.ran = true;
        device::SetTraceSink(nullptr);
        Place(*p.package, device::TheRegistry(), outcome.placement);
        watch();
        const FailureCounts& failed = outcome.placement.failed;
        if (hooks)
            outcome.exitResult = p.module.installExit(parent, installDir.c_str(), failed.dirs, failed.files,
                                                      failed.keys, failed.values, failed.shortcuts);
    } catch (const SetupDllFailure& e) {
        outcome.setupDllFailure = e.what();
    }
    device::SetTraceSink(nullptr);
    if (!outcome.ran)
        return;  // nothing placed, the registry as it was
    if (outcome.exitResult == 1)
        TakeBack(outcome.placement, device::TheRegistry());
    try {
        device::SaveRegFile(device::TheRegistry(), target.registryFolder.fd(), target.registryName, target.registry,
                            p.format);
    } catch (const std::exception& e) {
        throw HostFailure(std::string(e.what()) + ": the registry file still holds the keys the run removed");
    }
}

// Step 2: the run. A dry run leaves the device as it is, its leftovers
// too, and runs on a copy (scratch) that holds none of them.
void Run(const InstallOptions& options, Prepared& p, std::optional<ScratchDevice>& scratch,
         DiagnosisRecorder& recorder, InstallOutcome& outcome)
{
    if (options.workspace == Workspace::Copy) {
        SweepScratchCopies(fs::temp_directory_path());
        scratch.emplace(p.dev);
        PrepareDevice(scratch->device(), options.codePage, p.registry);
        p.before = SnapshotFiles(device::RootDoor());
    } else if (options.workspace == Workspace::Device) {
        SweepScratchCopies(fs::temp_directory_path());
        outcome.swept = SweepLeftovers(p.dev, p.findings.leftovers);
    }
    const DeviceFolder& target = scratch ? scratch->device() : p.dev;

    device::SetMessageResponder([&](const device::MessageBox& box) {
        outcome.boxes.push_back(box);
        return IDOK;
    });
    auto watch = [&] {
        device::SetTraceSink([&](const device::CallRecord& call) {
            if (options.eachCall)
                options.eachCall(call);
            recorder.Add(call);
        });
    };
    watch();
    try {
        RunHooks(p, target, outcome, watch);
    } catch (const HostFailure& e) {
        outcome.hostFailure = e.what();
    }
    device::SetTraceSink(nullptr);
    device::SetMessageResponder(nullptr);
}

// Step 3: what the run did to the device: passes, the box, files and keys.
void Observe(const Prepared& p, const DiagnosisRecorder& recorder, InstallOutcome& outcome)
{
    outcome.passes = recorder.Passes();
    outcome.finished =
        !outcome.boxes.empty() && device::ToUtf8(outcome.boxes.back().text).rfind("Setup finished.", 0) == 0;
    outcome.files = DiffFiles(p.before, SnapshotFiles(device::RootDoor()));
    outcome.keys = RemovedKeys(p.registry, device::TheRegistry());
}

// Step 4: the list checked once from the package, keeping the lines the
// report shows (those the diagnosis kept, and the first lines after pass 1
// stopped) and the first findings; then the passes read against it.
void Explain(const InstallOptions& options, Prepared& p, DiagnosisRecorder& recorder, InstallOutcome& outcome)
{
    listcheck::CheckOptions check;
    check.installDir = device::FromUtf8(p.installDir);
    check.codePage = options.codePage;
    check.packageFiles = InstallFolderNames(*p.package);
    check.rememberedNames = kRememberedNames;
    // The device has changed, so a failure to read the list again is the host's.
    std::shared_ptr<const PackageSource> package = std::move(p.package);
    outcome.walkList = [package, check](const listcheck::ListVisitor& visitor) {
        try {
            return package->WalkList(check, visitor);
        } catch (const std::runtime_error& e) {
            throw HostFailure("the move list could not be read again: " + std::string(e.what()));
        }
    };

    std::set<int> wanted = recorder.LinesWanted();
    std::vector<int> passOne = recorder.KeptLines(1);
    int lastRun = passOne.empty() ? 0 : passOne.back();  // pass 1's last line read
    auto keep = [&](const listcheck::LineReport& line) {
        bool afterStop = line.number > lastRun && line.number <= lastRun + kWindowLines + 1;
        if (wanted.count(line.number) || afterStop)
            outcome.check.lines.push_back(line);
    };
    auto finding = [&](const listcheck::Diagnostic& d) {
        if (outcome.check.diagnostics.size() < kShownFindings)
            outcome.check.diagnostics.push_back(d);
        else
            outcome.findingsLeftOut++;
    };
    listcheck::ListSummary summary = outcome.walkList({finding, keep});
    outcome.listLines = summary.lines;
    outcome.check.stopLine = summary.stopLine;

    DiagnosisContext context;
    context.packageFiles = *check.packageFiles;
    context.lineOf = [&outcome](int number) { return ListLine(outcome, number); };
    context.eachLine = [&](const std::function<void(const listcheck::LineReport&)>& visit) {
        outcome.walkList({nullptr, visit});
    };
    outcome.diagnosis = recorder.Finish(context);
}

}  // namespace

InstallOutcome Install(const InstallOptions& options)
{
    Prepared prepared = Prepare(options);
    // Nothing above changed anything; from here the run begins.
    InstallOutcome outcome;
    outcome.installDir = prepared.installDir;
    outcome.setupDll = prepared.plan;
    outcome.setupDll.bytes = {};
    outcome.step = prepared.package->Step();
    std::optional<ScratchDevice> scratch;  // a dry run's device, kept until it is observed
    DiagnosisRecorder recorder(kWindowLines);
    auto effects = std::make_shared<Spool>("the lines' effects");
    recorder.OnEachLine([effects](const DiagnosisRecorder::Effect& effect) {
        auto bytes = effect.Bytes();
        effects->Write({bytes.data(), bytes.size()});
    });
    outcome.lineEffects = effects;
    Run(options, prepared, scratch, recorder, outcome);
    Observe(prepared, recorder, outcome);
    Explain(options, prepared, recorder, outcome);
    return outcome;
}

}  // namespace sim
