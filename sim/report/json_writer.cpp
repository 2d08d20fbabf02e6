// json_writer.cpp - a JSON document written a member or an element at a
// time, laid out as a whole document's dump(2) would be.
#include "sim/report/shared.h"

namespace sim {

using json = Json;

// Every line but the first gets 2 * depth spaces, since the caller has already placed the first.
// dump writes bare newlines only as layout, those inside strings being escaped, so no string is
// altered. At depth 1 the "a" line of {"a": 1} moves from two spaces to four.
std::string JsonWriter::Indented(const json& value, int depth)
{
    std::string indent(static_cast<size_t>(2 * depth), ' ');
    std::string text;
    for (char c : value.dump(2, ' ', false, json::error_handler_t::replace)) {
        text += c;
        if (c == '\n')
            text += indent;
    }
    return text;
}

std::string JsonWriter::ElementText(const json& value, int depth, bool first)
{
    return (first ? "\n" : ",\n") + std::string(static_cast<size_t>(2 * depth), ' ') + Indented(value, depth);
}

void JsonWriter::Next(std::string_view key)
{
    if (open_.empty())
        return;
    bool& first = open_.back().second;
    out_ << (first ? "\n" : ",\n") << std::string(2 * open_.size(), ' ');
    first = false;
    if (open_.back().first == '}')
        out_ << json(std::string(key)).dump() << ": ";
}

void JsonWriter::Open(std::string_view key, char opening)
{
    Next(key);
    out_ << opening;
    open_.push_back({opening == '{' ? '}' : ']', true});
}

void JsonWriter::Member(std::string_view key, const json& value)
{
    Next(key);
    out_ << Indented(value, static_cast<int>(open_.size()));
}

void JsonWriter::Splice(Spool& elements)
{
    // The spooled text goes out as it is, so it must already carry the commas, newlines and
    // indentation that ElementText gives.
    elements.CopyTo(out_);
    // With no writes the array stays marked empty, and Close then puts the bracket on the same
    // line: [].
    if (elements.Writes() > 0)
        open_.back().second = false;
}

void JsonWriter::Close()
{
    auto [closing, empty] = open_.back();
    open_.pop_back();
    if (!empty)
        out_ << "\n" << std::string(2 * open_.size(), ' ');
    out_ << closing;
    if (open_.empty())
        out_ << "\n";
}

void JsonWriter::CloseToTop()
{
    while (open_.size() > 1)
        Close();
}

}  // namespace sim
