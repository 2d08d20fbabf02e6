// fleet.h - one package tried on a folder of device images.
//
//   ListImages   the images of a fleet folder, in name order, one shard of them
//   RunFleet     a dry run in memory on each image, each in a process of its
//                own (the stand-in device is one per process), at most
//                `jobs` at a time; the rows come back in the images' order
//   DeviceRow    what a fleet's reports show of one device
//
// An image that cannot be read, or a package its installer refuses, is that
// device's row; only a package or module that cannot be opened at all
// stops the fleet (InputError).
#pragma once

#include "sim/engine/install.h"
#include "sim/engine/run_plan.h"
#include "sim/engine/verdict.h"

#include <cstddef>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace sim::fleet {

// --shard K/N: the images whose place in name order (from 0) is K-1 modulo N.
struct Shard {
    unsigned index = 1, count = 1;
};
// "2/5"; throws InputError for anything else (K from 1 to N).
Shard ParseShard(const std::string& text);

struct Image {
    std::string folder;  // the subfolder's name
    std::filesystem::path path;
    std::string unusable;  // why it is no image (a link), found before any run
};
// Throws InputError when the fleet folder cannot be listed.
std::vector<Image> ListImages(const std::filesystem::path& devices, const Shard& shard);

// How a device's run ended: the verdicts' statuses (sim/engine/verdict.h).
using sim::Status;
using sim::StatusName;

struct RowFinding {
    int line = 0, column = 0;
    bool error = false;
    std::string message;
    std::string rule;  // its SARIF rule
};

struct DeviceRow {
    std::string folder;
    std::string name;  // device.json's name, else the folder's
    unsigned codePage = 1252;
    std::string processor;  // as device.json gives it, "" when it does not
    std::string osVersion;  // device.json's "major.minor", "" when it gives none
    Status status = Status::BadInput;
    int exitCode = 2;
    std::string message;  // the last box's text on one line, "" for none
    int stopLine = 0;     // where pass 1 stopped, 0 when it did not
    std::string stopEntry;
    std::string why;    // one line: why it stopped, or why there was no run
    std::string cause;  // the same for every device that failed the same way
    size_t changes = 0;
    std::vector<std::string> warnings;
    std::vector<RowFinding> findings;  // the checker's, for this device's code page and folder
};

struct FleetOptions {
    // The package, the hooks, and the folder and code page given over every
    // device.json; each device's own plan is made from it (run_plan.h).
    RunRequest run;
    std::filesystem::path infSourceRoot;  // an .inf's sources beneath it ("" for the .inf's folder)
    std::filesystem::path devices;
    unsigned jobs = 1;
    Shard shard;
    // Keep every device's whole install document (--json).
    bool keepDocuments = false;
    // After each device: how many are done, of how many, how many failing.
    std::function<void(size_t done, size_t total, size_t failing)> progress;
};

struct FleetResult {
    std::string hooks;            // which code answered the hooks, in a line (SetupDllLine)
    std::vector<DeviceRow> rows;  // in the images' order
    // The install document of each row, in order, when kept; "null" where
    // the device had no run.
    std::shared_ptr<Spool> documents;
    std::vector<std::pair<long, size_t>> documentAt;  // offset and size in documents
    long documentsEnd = 0;
};

// The package and module are opened once first: InputError when either
// cannot be, before any device runs. The package is read there, once for
// every device. Nothing on any image is written.
FleetResult RunFleet(const FleetOptions& options);

// The default --jobs: the cores this process may run on.
unsigned DefaultJobs();

}  // namespace sim::fleet
