// sarif.h - findings as SARIF 2.1.0, the format code-scanning views read:
// each result on its file's line and column, under a rule with help text.
//
//   SarifLog      a log of one run of setupsim, built a result at a time,
//                 under the rules the verdicts name (sim/engine/verdict.h)
#pragma once

#include "sim/check/listcheck.h"
#include "sim/engine/verdict.h"
#include "sim/report/report.h"

#include <string>
#include <string_view>
#include <vector>

namespace sim {

struct SarifLocation {
    std::string file;  // a host path as the user gave it
    int line = 0;      // 0: the file as a whole
    int column = 0;
    std::string logical;  // a place inside the file with no line: "ZENTROVA.000: FILES id 3"
};

class SarifLog {
public:
    void Add(std::string_view rule, bool error, const std::string& message, const SarifLocation& where);
    // The log: one run of setupsim with the rules its results use.
    Json Document() const;

private:
    Json results_ = Json::array();
    std::vector<std::string_view> used_;
};

// A host path as a URI: a relative reference, or a file URI for an
// absolute path; each byte outside the unreserved characters and '/'
// percent-encoded.
std::string FileUri(const std::string& path);

// Writes the log to file whole; throws HostFailure when it cannot.
void WriteSarif(const std::string& file, const SarifLog& log);

}  // namespace sim
