// fleet_once.cpp - devices' dry runs in memory, as a fleet runs them, timed
// one after another in one process: the unit the fleet's time is held to.
//
//   fleet_once PACKAGE MODULE DEVICE...
//
// Runs one dry run of PACKAGE on each DEVICE (a DEVICE named again runs
// again), each on a copy in memory read from its folder, and prints the
// median and the total in milliseconds.
#include "sim/engine/install.h"
#include "sim/packages/open_package.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <numeric>
#include <vector>

int main(int argc, char** argv)
{
    if (argc < 4) {
        std::fprintf(stderr, "usage: fleet_once PACKAGE MODULE DEVICE...\n");
        return 2;
    }
    sim::InstallOptions options;
    options.package = argv[1];
    options.module = argv[2];
    options.dryRun = true;
    options.inMemory = true;
    options.openPackage = sim::OpenPackage;
    std::vector<double> ms;
    for (int i = 3; i < argc; i++) {
        options.device = argv[i];
        auto start = std::chrono::steady_clock::now();
        sim::InstallOutcome outcome = sim::Install(options);
        ms.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
        if (!outcome.finished) {
            std::fprintf(stderr, "fleet_once: the run on %s did not finish\n", argv[i]);
            return 1;
        }
    }
    double total = std::accumulate(ms.begin(), ms.end(), 0.0);
    std::sort(ms.begin(), ms.end());
    std::printf("one dry run in memory: median %.3f ms, total %.1f ms over %zu runs\n", ms[ms.size() / 2], total,
                ms.size());
    return 0;
}
