// fleet_page_data.cpp - the data the page's script draws the table and the
// reports from: each device's row, with every text kept once in a table,
// and its install report cut to a window as the text report cuts a long
// list, each distinct report kept once, so that the page grows with the
// devices by little more than their names. Written into a <script> element
// with no '<', '>' or '&' left in it (ScriptData).
#include "sim/fleet/fleet_page_parts.h"

#include "sim/report/shared.h"

#include <algorithm>
#include <map>
#include <unordered_map>

namespace sim::fleet::page {
namespace {

const Json& Null()
{
    static const Json none;
    return none;
}
// A member of a document's object, null where there is none.
const Json& Member(const Json& object, const char* key)
{
    if (!object.is_object())
        return Null();
    auto at = object.find(key);
    return at == object.end() ? Null() : *at;
}
int Number(const Json& object, const char* key)
{
    const Json& value = Member(object, key);
    return value.is_number_integer() ? value.get<int>() : 0;
}

ReadList ListOf(const Json& document, const DeviceRow& row)
{
    ReadList list;
    list.reader = row.name;
    list.codePage = row.codePage;
    auto text = [](const Json& line, const char* key) {
        const Json& value = Member(line, key);
        return value.is_string() ? value.get<std::string>() : std::string();
    };
    for (const Json& line : Member(document, "list")) {
        int number = Number(line, "line");
        list.lines[number] = {text(line, "text"), text(line, "action"), text(line, "source"), text(line, "target")};
        list.count = std::max(list.count, number);
    }
    return list;
}

// Texts kept once, by their place in the table; "" is 0.
class Texts {
public:
    Texts() { Add(""); }
    size_t Add(const std::string& text)
    {
        auto [at, added] = index_.emplace(text, all_.size());
        if (added)
            all_.push_back(text);
        return at->second;
    }
    const std::vector<std::string>& All() const { return all_; }

private:
    std::unordered_map<std::string, size_t> index_;
    std::vector<std::string> all_;
};

// A long array as the text report shows one: its first and last kWindow
// elements, each made by shape, and where and how many were left out.
template <class Shape>
void PutWindow(Json& into, const std::string& key, const Json& array, Shape shape)
{
    Json kept = Json::array();
    if (!array.is_array()) {
        into[key] = kept;
        return;
    }
    size_t size = array.size();
    bool cut = size > 2 * kWindow;
    for (size_t i = 0; i < size; i++) {
        if (cut && i == kWindow)
            i = size - kWindow;
        kept.push_back(shape(array[i]));
    }
    into[key] = kept;
    if (cut)
        into[key + "Cut"] = {kWindow, size - 2 * kWindow};
}


// What a device's page shows of its install document: the box, the passes
// and their lines, the changes, the package's step, the findings.
// Nothing of the device's own path is kept, so that devices alike share
// one report.
Json Report(const Json& document)
{
    Json report;
    for (const char* key : {"installDir", "codePage", "installInit", "installExit", "outcome", "hostFailure", "swept",
                            "repeated", "exitCode"})
        report[key] = Member(document, key);
    report["boxes"] = Json::array();
    for (const Json& box : Member(document, "messageBoxes"))
        report["boxes"].push_back({Member(box, "caption"), Member(box, "text"), Member(box, "buttons")});
    const Json& list = Member(document, "list");
    auto entry = [&](int number) -> const Json& {
        size_t at = static_cast<size_t>(number - 1);
        if (number >= 1 && list.is_array() && at < list.size() && Number(list[at], "line") == number)
            return Member(list[at], "text");
        return Null();
    };
    report["passes"] = Json::array();
    for (const Json& pass : Member(document, "passes")) {
        Json shown;
        for (const char* key : {"number", "end", "result", "stopLine", "stopEntry", "explanation", "failedCall"})
            shown[key] = Member(pass, key);
        PutWindow(shown, "lines", Member(pass, "lines"), [&](const Json& line) {
            int number = Number(line, "line");
            return Json{number, Member(line, "status"), entry(number), Member(line, "summary")};
        });
        report["passes"].push_back(std::move(shown));
    }
    report["listLines"] = list.is_array() ? list.size() : 0;
    PutWindow(report, "findings", Member(document, "findings"), [](const Json& f) {
        return Json{Member(f, "line"), Member(f, "column"), Member(f, "severity"), Member(f, "message")};
    });
    const Json& changes = Member(document, "changes");
    PutWindow(report, "files", Member(changes, "files"), [](const Json& c) {
        return Json{Member(c, "change"), Member(c, "path"), Member(c, "sizeBefore"), Member(c, "sizeAfter")};
    });
    PutWindow(report, "keysRemoved", Member(changes, "keysRemoved"), [](const Json& k) {
        return Json{Member(k, "path"), Member(k, "subkeys"), Member(k, "values")};
    });
    // The package's own step (a cabinet's), under the name it goes by.
    for (const auto& [noun, step] : document.items()) {
        if (!step.is_object() || !step.contains("installDirReason"))
            continue;
        Json shown = {{"noun", noun}};
        for (const char* key : {"installDir", "installDirReason", "failed", "undone", "deviceWarnings"})
            shown[key] = Member(step, key);
        PutWindow(shown, "files", Member(step, "files"), [](const Json& f) {
            return Json{Member(f, "member"), Member(f, "path"), Member(f, "action"), Member(f, "why")};
        });
        PutWindow(shown, "values", Member(step, "registryValues"), [](const Json& v) {
            return Json{Member(v, "key"), Member(v, "name"), Member(v, "value"), Member(v, "written"), Member(v, "why")};
        });
        PutWindow(shown, "shortcuts", Member(step, "shortcuts"), [](const Json& l) {
            return Json{Member(l, "path"), Member(l, "target"), Member(l, "made")};
        });
        report["step"] = std::move(shown);
        break;
    }
    return report;
}

// The code page most devices with a run have: the move list is shown as
// the first of them read it.
size_t ListReader(const FleetResult& result)
{
    std::map<unsigned, size_t> devices;
    for (size_t i = 0; i < result.rows.size(); i++)
        if (result.documents && result.documentAt[i].second)
            devices[result.rows[i].codePage]++;
    if (devices.empty())
        return kNone;
    unsigned codePage = std::max_element(devices.begin(), devices.end(), [](const auto& a, const auto& b) {
                            return a.second < b.second;
                        })->first;
    for (size_t i = 0; i < result.rows.size(); i++)
        if (result.documentAt[i].second && result.rows[i].codePage == codePage)
            return i;
    return kNone;
}

}  // namespace

// The rows, their texts and their reports; and the move list as the
// chosen device read it, taken while its document is at hand.
Data PageData(const FleetHeading& heading, const FleetResult& result, const Groups& groups)
{
    Data data;
    Texts texts;
    // A row's status is its place among the statuses the fleet has.
    Json statuses = Json::array();
    std::map<Status, size_t> statusAt;
    for (const auto& [status, n] : groups.counts) {
        statusAt[status] = statuses.size();
        statuses.push_back(StatusName(status));
    }
    std::unordered_map<std::string, size_t> reportIndex;
    Json reports = Json::array();
    Json rows = Json::array();
    size_t reader = ListReader(result);
    for (size_t i = 0; i < result.rows.size(); i++) {
        const DeviceRow& r = result.rows[i];
        long report = -1;
        if (result.documents) {
            Json document = DeviceDocument(result, i);
            if (document.is_object()) {
                if (i == reader)
                    data.list = ListOf(document, r);
                Json shown = Report(document);
                auto [at, added] = reportIndex.emplace(shown.dump(-1, ' ', false, Json::error_handler_t::replace),
                                                       reports.size());
                if (added)
                    reports.push_back(std::move(shown));
                report = static_cast<long>(at->second);
            }
        }
        long cause = groups.causeOf[i] == kNone ? -1 : static_cast<long>(groups.causeOf[i]);
        rows.push_back({texts.Add(r.folder), texts.Add(r.name), r.codePage, texts.Add(r.processor),
                        texts.Add(r.osVersion), statusAt[r.status], r.exitCode, texts.Add(r.message), r.stopLine,
                        texts.Add(r.stopEntry), texts.Add(r.why), r.changes, cause, groups.cellOf[i], report});
    }
    Json causes = Json::array();
    for (const Cause& c : groups.causes)
        causes.push_back(c.text);
    Json cells = Json::array();
    for (const Cell& c : groups.cells)
        cells.push_back({c.codePage, c.processor, c.osVersion});
    data.json = {{"package", heading.package},
                 {"devices", heading.devices},
                 {"statuses", statuses},
                 {"columns", {"folder", "name", "codePage", "processor", "osVersion", "status", "exitCode", "message",
                              "stopLine", "stopEntry", "why", "changes", "cause", "cell", "report"}},
                 {"texts", texts.All()},
                 {"causes", causes},
                 {"cells", cells},
                 {"rows", std::move(rows)},
                 {"reports", std::move(reports)}};
    return data;
}

// JSON for a <script> element. '<', '>' and '&' stand only inside strings,
// where \u escapes mean the same: with none left, no "</script>" or "<!--"
// in a device's text can end the element or change how it is read. U+2028
// and U+2029 likewise, which older script parsers take for line ends.
std::string ScriptData(const Json& data)
{
    std::string json = data.dump(-1, ' ', false, Json::error_handler_t::replace);
    std::string out;
    out.reserve(json.size() + json.size() / 16);
    for (size_t i = 0; i < json.size(); i++) {
        char c = json[i];
        if (c == '<')
            out += "\\u003c";
        else if (c == '>')
            out += "\\u003e";
        else if (c == '&')
            out += "\\u0026";
        else if (c == '\xE2' && i + 2 < json.size() && json[i + 1] == '\x80' && (json[i + 2] == '\xA8' || json[i + 2] == '\xA9')) {
            out += json[i + 2] == '\xA8' ? "\\u2028" : "\\u2029";
            i += 2;
        } else
            out += c;
    }
    return out;
}

}  // namespace sim::fleet::page
