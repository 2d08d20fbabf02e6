// fleet_model.h - what a fleet's run is given and gives back: its
// options, its images, each device's row and the result (fleet.h runs it).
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

struct Image {
    std::string folder;  // the subfolder's name
    std::filesystem::path path;
    std::string unusable;  // why it is no image (a link), found before any run
};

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
    ListPlace list;               // where the reports cite the package's move list
    std::vector<DeviceRow> rows;  // in the images' order
    // The install document of each row, in order, when kept; "null" where
    // the device had no run.
    std::shared_ptr<Spool> documents;
    std::vector<std::pair<long, size_t>> documentAt;  // offset and size in documents
    long documentsEnd = 0;
};

}  // namespace sim::fleet
