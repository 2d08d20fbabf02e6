// list_reports.cpp - check and explain, written as the list is read:
// FILE:LINE:COLUMN diagnostics and a summary, a table of the lines and
// where the pass stops, or one JSON document.
#include "sim/report/shared.h"

#include <algorithm>
#include <charconv>

namespace sim {

using json = Json;

namespace {

ListCounts Counted(const ListRun& run, const std::function<void(const listcheck::Diagnostic&)>& onDiagnostic,
                   const std::function<void(const listcheck::LineReport&)>& onLine)
{
    ListCounts counts;
    listcheck::ListVisitor visitor;
    visitor.onDiagnostic = [&](const listcheck::Diagnostic& d) {
        (d.severity == listcheck::Severity::Error ? counts.errors : counts.warnings)++;
        if (onDiagnostic)
            onDiagnostic(d);
    };
    visitor.onLine = [&](const listcheck::LineReport& line) {
        counts.lines++;
        if (onLine)
            onLine(line);
    };
    counts.stopLine = run(visitor).stopLine;
    return counts;
}

// n in decimal, appended to out.
std::string& AppendNumber(std::string& out, int n)
{
    char digits[16];
    return out.append(digits, std::to_chars(digits, digits + sizeof digits, n).ptr);
}

// Text written into one buffer, kept for the whole list, and handed to the
// stream when it holds kChunk bytes: a list full of findings writes one a
// line, and none of them becomes a string of its own. What was written
// before an error still goes out.
struct ChunkedOutput {
    static constexpr size_t kChunk = size_t{256} << 10;
    explicit ChunkedOutput(std::ostream& stream) : out(stream) { text.reserve(kChunk + 4096); }
    ~ChunkedOutput() { Flush(); }
    ChunkedOutput(const ChunkedOutput&) = delete;
    ChunkedOutput& operator=(const ChunkedOutput&) = delete;
    void Wrote()
    {
        if (text.size() >= kChunk)
            Flush();
    }
    void Flush()
    {
        out.write(text.data(), static_cast<std::streamsize>(text.size()));
        text.clear();
    }
    std::ostream& out;
    std::string text;
};

// A line's row of the table, into row, whose strings keep their storage
// from line to line.
void ExplainRow(const listcheck::LineReport& line, std::vector<std::string>& row)
{
    row.resize(5);
    row[0] = std::to_string(line.number);
    row[1] = CodeText(line);
    row[2] = listcheck::ActionName(line);
    row[3].clear();
    AppendSourceText(row[3], line);
    row[4].clear();
    AppendTargetText(row[4], line);
}

const std::vector<std::string> kExplainHeader = {"LINE", "CODE", "ACTION", "SOURCE", "DESTINATION OR KEY"};

std::string ExplainRowText(const std::vector<std::string>& row, const std::vector<size_t>& widths)
{
    std::string text;
    for (size_t i = 0; i < row.size(); i++)
        text += (i ? "  " : "") + (i + 1 < row.size() ? Pad(row[i], widths[i]) : row[i]);
    return text;
}

// ExplainRowText into text, whose storage is kept from line to line.
void ExplainRowTextInto(const std::vector<std::string>& row, const std::vector<size_t>& widths, std::string& text)
{
    text.clear();
    for (size_t i = 0; i < row.size(); i++) {
        if (i)
            text += "  ";
        text += row[i];
        if (i + 1 < row.size())
            text.append(widths[i] - std::min(widths[i], Width(row[i])), ' ');
    }
}

}  // namespace

ListCounts WriteCheckText(std::ostream& out, const std::string& file, const ListRun& run, const Paint& paint)
{
    // Each finding is put together in place in the output's buffer.
    const std::string kinds[] = {paint.Red(paint.Bold("error:")), paint.Yellow(paint.Bold("warning:"))};
    ChunkedOutput chunks(out);
    std::string& text = chunks.text;
    ListCounts counts = Counted(
        run,
        [&](const listcheck::Diagnostic& d) {
            bool error = d.severity == listcheck::Severity::Error;
            size_t start = text.size();
            text.append(file) += ':';
            AppendNumber(text, d.line) += ':';
            AppendNumber(text, d.column).append(": ");
            if (paint.enabled()) {
                std::string place = paint.Bold(text.substr(start));
                text.resize(start);
                text += place;
            }
            text.append(kinds[error ? 0 : 1]).append(" ").append(d.message).append("\n");
            chunks.Wrote();
        },
        nullptr);
    chunks.Flush();
    out << file << ": " << Plural(counts.lines, "line") << ", " << Plural(counts.errors, "error") << ", "
        << Plural(counts.warnings, "warning");
    if (counts.stopLine)
        out << "; the pass stops at line " << *counts.stopLine;
    out << "\n";
    return counts;
}

void WriteExplainText(std::ostream& out, const std::string& file, const ListRun& run, const Paint& paint)
{
    // The first run measures the columns, the second writes the rows.
    std::vector<size_t> widths(kExplainHeader.size(), 0);
    auto widen = [&](const std::vector<std::string>& row) {
        for (size_t i = 0; i < row.size(); i++)
            widths[i] = std::max(widths[i], Width(row[i]));
    };
    widen(kExplainHeader);
    // A row and its text are made in the same storage line after line.
    std::vector<std::string> row;
    std::string text;
    ListCounts counts = Counted(run, nullptr, [&](const listcheck::LineReport& line) {
        ExplainRow(line, row);
        widen(row);
    });

    out << file << ": what each line does on the device\n" << paint.Bold(ExplainRowText(kExplainHeader, widths)) << "\n";
    Counted(run, nullptr, [&](const listcheck::LineReport& line) {
        ExplainRow(line, row);
        ExplainRowTextInto(row, widths, text);
        if (!line.reached)
            text = paint.Dim(text);
        else if (line.stops)
            text = paint.Red(text);
        text += '\n';
        out.write(text.data(), static_cast<std::streamsize>(text.size()));
        if (line.stops && counts.stopLine && *counts.stopLine == line.number) {
            out << paint.Red(paint.Bold("  ▲ the pass stops at line " + std::to_string(line.number))) << ": "
                << line.stopReason
                << (line.number < counts.lines ? "; the lines below are never carried out\n" : "\n");
        }
    });
    if (counts.lines == 0)
        out << "  (the list is empty: the pass moves nothing and deletes the per-user key)\n";
    if (counts.errors || counts.warnings)
        out << Plural(counts.errors, "error") << ", " << Plural(counts.warnings, "warning") << ": setupsim check "
            << file << " tells them\n";
}

ListCounts WriteListJson(std::ostream& stream, std::string_view command, const std::string& file,
                         const listcheck::CheckOptions& options, const ListRun& run,
                         const std::function<int(const ListCounts&)>& exitCode)
{
    JsonWriter out(stream);
    out.OpenObject();
    out.Member("command", std::string(command));
    out.Member("file", file);
    out.Member("installDir", U8(options.installDir));
    out.Member("codePage", options.codePage);
    // The first run writes the findings, the second the lines; the counts
    // close the document.
    out.OpenArray("diagnostics");
    ListCounts counts = Counted(
        run, [&](const listcheck::Diagnostic& d) { out.Element(DiagnosticJson(file, d)); }, nullptr);
    out.Close();
    out.OpenArray("lines");
    Counted(run, nullptr, [&](const listcheck::LineReport& line) { out.Element(LineJson(line)); });
    out.Close();
    out.Member("errors", counts.errors);
    out.Member("warnings", counts.warnings);
    out.Member("stopLine", counts.stopLine ? json(*counts.stopLine) : json(nullptr));
    out.Member("exitCode", exitCode(counts));
    out.Close();
    return counts;
}

}  // namespace sim
