// fleet_once.cpp - devices' dry runs in memory, as a fleet runs them, timed
// one after another in one process: the unit the fleet's time is held to.
//
//   fleet_once PACKAGE MODULE DEVICE...
//
// Runs one dry run of PACKAGE on each DEVICE (a DEVICE named again runs
// again), each on a copy in memory read from its folder, and prints the
// median and the total in milliseconds. A run is timed whole, as
// `install --dry-run` makes it and a fleet's worker pays it: the device's
// device.json read, the run, and what the run held let go. The run alone
// (Install, as this benchmark timed it before) is printed beside it.
#include "sim/engine/install.h"
#include "sim/packages/open_package.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <numeric>
#include <optional>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

double Ms(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

}  // namespace

int main(int argc, char** argv)
{
    if (argc < 4) {
        std::fprintf(stderr, "usage: fleet_once PACKAGE MODULE DEVICE...\n");
        return 2;
    }
    std::vector<double> whole, alone;
    for (int i = 3; i < argc; i++) {
        sim::InstallOptions options;
        options.package = argv[1];
        options.setupDll.hostModule = argv[2];
        options.workspace = sim::Workspace::Memory;
        options.openPackage = sim::OpenPackage;
        options.device = argv[i];
        auto start = Clock::now();
        options.profile = sim::ReadDeviceProfile(options.device);
        options.codePage = options.profile.codePage.value_or(1252);
        options.installDir = options.profile.installDir;
        std::optional<sim::InstallOutcome> outcome;
        auto run = Clock::now();
        outcome.emplace(sim::Install(options));
        alone.push_back(Ms(Clock::now() - run));
        bool finished = outcome->finished;
        outcome.reset();
        whole.push_back(Ms(Clock::now() - start));
        if (!finished) {
            std::fprintf(stderr, "fleet_once: the run on %s did not finish\n", argv[i]);
            return 1;
        }
    }
    auto report = [](const char* what, std::vector<double>& ms) {
        double total = std::accumulate(ms.begin(), ms.end(), 0.0);
        std::sort(ms.begin(), ms.end());
        std::printf("%s: median %.3f ms, total %.1f ms over %zu runs\n", what, ms[ms.size() / 2], total, ms.size());
    };
    report("one dry run in memory", whole);
    report("the run alone (Install, as timed before)", alone);
    return 0;
}
