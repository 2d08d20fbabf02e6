// sarif.cpp - SARIF 2.1.0 logs of check and fleet.
#include "sim/report/sarif.h"

#include "sim/engine/errors.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <fstream>

namespace sim {

std::string FileUri(const std::string& path)
{
    static const char hex[] = "0123456789ABCDEF";
    // A relative reference may not start with '/': an absolute path is a
    // file URI.
    std::string out = !path.empty() && path[0] == '/' ? "file://" : "";
    // The byte must be unsigned: a negative char is not valid for isalnum and would index hex out
    // of range. A UTF-8 "é" (C3 A9) gives "%C3%A9".
    for (unsigned char c : path) {
        if (std::isalnum(c) || c == '-' || c == '.' || c == '_' || c == '~' || c == '/')
            out += static_cast<char>(c);
        else
            out += {'%', hex[c >> 4], hex[c & 0xF]};
    }
    return out;
}

void SarifLog::Add(std::string_view rule, bool error, const std::string& message, const SarifLocation& where)
{
    // Each id is kept once, however many results carry it.
    if (std::find(used_.begin(), used_.end(), rule) == used_.end())
        used_.push_back(rule);
    Json physical = {{"artifactLocation", {{"uri", FileUri(where.file)}}}};
    // SARIF counts lines and columns from 1, so 0 means none: the region is left out, and a column
    // without a line is dropped.
    if (where.line > 0) {
        physical["region"] = {{"startLine", where.line}};
        if (where.column > 0)
            physical["region"]["startColumn"] = where.column;
    }
    Json location = {{"physicalLocation", physical}};
    // Json::array is spelled out because nlohmann reads a braced list of string-first pairs as an
    // object, and SARIF wants a list here.
    if (!where.logical.empty())
        location["logicalLocations"] = Json::array({{{"name", where.logical}}});
    results_.push_back({{"ruleId", rule},
                        {"level", error ? "error" : "warning"},
                        {"message", {{"text", message}}},
                        {"locations", Json::array({location})}});
}

Json SarifLog::Document() const
{
    Json rules = Json::array();
    std::vector<std::string_view> ids;
    // Walks the table, not used_, so rules come out in table order whatever order the findings
    // came in.
    for (const SarifRule& rule : SarifRules()) {
        if (std::find(used_.begin(), used_.end(), rule.id) == used_.end())
            continue;
        ids.push_back(rule.id);
        rules.push_back({{"id", rule.id},
                         {"name", rule.name},
                         {"shortDescription", {{"text", rule.shortText}}},
                         {"help", {{"text", rule.help}}}});
    }
    // Works on a copy: the log stays as it was, and more results may be added after a call.
    Json results = results_;
    for (Json& result : results) {
        // ruleIndex counts within the rules written, not the whole table. With ZS0020 and ZS0001
        // used, ids is {ZS0001, ZS0020} and a ZS0020 result gets 1. It is set only now because a
        // later Add could shift the positions.
        auto at = std::find(ids.begin(), ids.end(), result["ruleId"].get<std::string>());
        result["ruleIndex"] = at - ids.begin();
    }
    return {{"$schema", "https://json.schemastore.org/sarif-2.1.0.json"},
            {"version", "2.1.0"},
            {"runs", Json::array({{{"tool", {{"driver", {{"name", "setupsim"}, {"rules", rules}}}}},
                                   {"results", results}}})}};
}

void WriteSarif(const std::string& file, const SarifLog& log)
{
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    // With the replace handler, bytes that are not valid UTF-8 become U+FFFD; by default dump
    // would throw on them.
    out << log.Document().dump(2, ' ', false, Json::error_handler_t::replace) << "\n";
    // Flushed before the test, so that a failure to write out buffered bytes is seen. A failed
    // open shows in the same test, since the stream then stays failed.
    out.flush();
    if (!out)
        throw HostFailure("cannot write the SARIF log \"" + file + "\": " + std::strerror(errno));
}

}  // namespace sim
