// scenario.cpp - the scenario parser.
#include "scenario.h"

#include <cctype>
#include <cstdlib>
#include <cstdio>
#include <fstream>
#include <sstream>

namespace scenario {

// Reads scenario text into a Scenario and compares that Scenario with what a run showed. Parse
// cuts the text into lines and each line into a head and its arguments; ParseLine picks the branch
// for the head and reads the arguments through a LineReader, which moves forward only. Parsing
// stops at the first error with a ScenarioError carrying file and line, whereas Check collects
// every difference it finds. Check sees the device only through Observed and DeviceView, so it
// does not depend on which runner made them.
const std::vector<std::string> kStandardDirs = {"\\Windows", "\\KD Folder\\System Files"};
const std::vector<std::string> kStandardKeys = {"HKLM\\Software\\Apps", "HKCU\\Software\\QUORM\\PALVEX"};
const ValueSpec kStandardValue = {"HKCU\\Software\\QUORM\\PALVEX", "LastUser", "operator"};
const char* const kListPath = "\\Windows\\InWcopy.ini";

namespace {

// A cursor over the arguments of one line. Readers skip leading blanks themselves; those that
// require something throw through Fail when it is missing, while Peek and Equals return false and
// leave the next character unread.
class LineReader {
public:
    LineReader(std::string text, std::string file, int line) : text_(std::move(text)), file_(std::move(file)), line_(line) {}

    // Being noreturn lets Quoted finish on this call without a return value.
    [[noreturn]] void Fail(const std::string& message) const { throw ScenarioError(file_, line_, message); }

    void SkipSpace()
    {
        while (pos_ < text_.size() && (text_[pos_] == ' ' || text_[pos_] == '\t'))
            pos_++;
    }
    bool AtEnd()
    {
        SkipSpace();
        return pos_ >= text_.size();
    }
    // Moves past blanks but does not consume the character itself.
    bool Peek(char c)
    {
        SkipSpace();
        return pos_ < text_.size() && text_[pos_] == c;
    }
    std::string Word()
    {
        SkipSpace();
        size_t start = pos_;
        // Only a blank ends a word, so a quote or '=' directly after it becomes part of it:
        // owner"x" is one word.
        while (pos_ < text_.size() && text_[pos_] != ' ' && text_[pos_] != '\t')
            pos_++;
        if (start == pos_)
            Fail("expected a word");
        return text_.substr(start, pos_ - start);
    }
    unsigned long Number()
    {
        std::string word = Word();
        char* end = nullptr;
        // Base 0 lets the prefix choose: 10 is ten, 0x10 is sixteen and 010 is eight. Word never
        // returns an empty string, so checking where the conversion stopped is enough; 12x stops
        // at the x and is refused.
        unsigned long n = std::strtoul(word.c_str(), &end, 0);
        if (*end != 0)
            Fail("expected a number, got \"" + word + "\"");
        return n;
    }
    // Text up to " = " or the end, trimmed: a device path or key.
    std::string PathText()
    {
        SkipSpace();
        // The '=' counts only with a space on both sides, so a path may contain blanks and even
        // '='. From \My Dir\A=B = "x" this takes \My Dir\A=B and leaves the cursor before the
        // separator, for Equals to consume.
        size_t end = text_.find(" = ", pos_);
        size_t stop = end == std::string::npos ? text_.size() : end;
        std::string path = text_.substr(pos_, stop - pos_);
        while (!path.empty() && (path.back() == ' ' || path.back() == '\t'))
            path.pop_back();
        pos_ = stop;
        if (path.empty())
            Fail("expected a path");
        return path;
    }
    bool Equals()
    {
        if (!Peek('='))
            return false;
        pos_++;
        return true;
    }
    // One or more quoted terms, each optionally repeated with "* N".
    std::string Strings()
    {
        // At least one term is required, so empty contents have to be written as "".
        if (!Peek('"'))
            Fail("expected a quoted string");
        std::string out;
        // A repeat applies only to the term just before it: "W," "A" * 3 "B" gives W,AAAB, and * 0
        // drops its term. The count is read as a word, so it needs a blank before the next quote.
        while (Peek('"')) {
            std::string term = Quoted();
            if (Peek('*')) {
                pos_++;
                unsigned long n = Number();
                for (unsigned long i = 0; i < n; i++)
                    out += term;
            } else {
                out += term;
            }
        }
        return out;
    }
    // Run after a line's arguments are read, so that leftover text is an error and not silently
    // dropped.
    void End()
    {
        if (!AtEnd())
            Fail("unexpected text \"" + text_.substr(pos_) + "\"");
    }

private:
    // The caller must already have seen the opening quote with Peek, because the loop begins by
    // stepping over it. On return the cursor is just past the closing quote.
    std::string Quoted()
    {
        std::string out;
        for (pos_++; pos_ < text_.size(); pos_++) {
            char c = text_[pos_];
            if (c == '"') {
                pos_++;
                return out;
            }
            if (c != '\\') {
                out += c;
                continue;
            }
            // A backslash at the very end of the line leaves the loop and is reported as a missing
            // quote.
            if (++pos_ >= text_.size())
                break;
            switch (text_[pos_]) {
            case 'r': out += '\r'; break;
            case 'n': out += '\n'; break;
            case 't': out += '\t'; break;
            case '0': out += '\0'; break;
            case '\\': out += '\\'; break;
            case '"': out += '"'; break;
            case 'x': {
                // Exactly two digits are taken: \x41 is 'A', and \x411 is 'A' followed by '1'. The
                // casts are needed because isxdigit is undefined for negative values, which bytes
                // from 0x80 up can be in a plain char.
                if (pos_ + 2 >= text_.size() || !std::isxdigit(static_cast<unsigned char>(text_[pos_ + 1])) ||
                    !std::isxdigit(static_cast<unsigned char>(text_[pos_ + 2])))
                    Fail("\\x needs two hex digits");
                out += static_cast<char>(std::stoi(text_.substr(pos_ + 1, 2), nullptr, 16));
                // Stops on the second digit; the loop's own increment then moves past it.
                pos_ += 2;
                break;
            }
            default: Fail(std::string("unknown escape \\") + text_[pos_]);
            }
        }
        Fail("missing closing quote");
    }

    std::string text_;
    std::string file_;
    int line_;
    // Index of the next unread byte. It never passes text_.size(), which substr relies on.
    size_t pos_ = 0;
};

// Reads the box text, then named fields in whatever order until the line is used up. A field left
// out keeps its BoxSpec default, and a repeated one takes the last value given.
void ParseBox(LineReader& in, Scenario& s)
{
    BoxSpec box;
    box.text = in.Strings();
    while (!in.AtEnd()) {
        std::string field = in.Word();
        if (field == "caption")
            box.caption = in.Strings();
        else if (field == "buttons")
            box.buttons = in.Word();
        else if (field == "owner")
            box.owner = in.Word();
        else
            in.Fail("unknown box field \"" + field + "\" (caption, buttons, owner)");
    }
    if (box.buttons != "OK" && box.buttons != "OKCANCEL")
        in.Fail("buttons are OK or OKCANCEL");
    if (box.owner != "parent" && box.owner != "none")
        in.Fail("owner is parent or none");
    // The order of box lines matters, since Check compares them by position with the boxes shown.
    s.expectBoxes = true;
    s.boxes.push_back(box);
}

// The hostOnly argument tells whether this line had the prefix, which is separate from the
// scenario's own host-only reason. Only passes and copies ask for it.
void ParseExpect(const std::string& what, LineReader& in, Scenario& s, bool hostOnly)
{
    if (what == "passes") {
        if (!hostOnly)
            in.Fail("\"expect passes\" is checked by the host runner alone: write \"host-only expect passes\"");
        s.expectPasses = static_cast<int>(in.Number());
    } else if (what == "copies") {
        if (!hostOnly)
            in.Fail("\"expect copies\" is checked by the host runner alone: write \"host-only expect copies\"");
        s.expectCopies = static_cast<int>(in.Number());
    } else if (what == "result") {
        std::string word = in.Word();
        char* end = nullptr;
        // Signed and decimal, unlike Number, so a negative result can be written.
        long value = std::strtol(word.c_str(), &end, 10);
        if (*end != 0)
            in.Fail("expected a result number, got \"" + word + "\"");
        s.expectResult = static_cast<int>(value);
    } else if (what == "box") {
        ParseBox(in, s);
        // ParseBox has already read to the end of the line, so End is not needed here.
        return;
    } else if (what == "nobox") {
        // Turns box checking on without adding a box, so with no box lines the expected count is
        // zero.
        s.expectBoxes = true;
    } else if (what == "file" || what == "nofile") {
        FileExpect e;
        e.path = in.PathText();
        e.exists = what == "file";
        // For nofile the '=' is deliberately left unread, so End refuses a line that gives
        // contents for an absent file.
        if (e.exists && in.Equals())
            e.contents = in.Strings();
        s.files_expected.push_back(e);
    } else if (what == "key" || what == "nokey") {
        s.keys_expected.push_back({in.PathText(), what == "key"});
    } else {
        in.Fail("unknown expectation \"" + what + "\"");
    }
    in.End();
}

// The head is split into words: one word is a keyword, two are "expect" and its kind, and
// "host-only" may come before those two. An empty head or another word count is refused as an
// unknown line.
void ParseLine(const std::string& head, LineReader& in, Scenario& s)
{
    std::istringstream words(head);
    std::vector<std::string> w;
    for (std::string word; words >> word;)
        w.push_back(word);
    // The size test separates the prefix from the keyword: a lone "host-only" stays in place and
    // reaches the branch that stores the reason.
    bool hostOnly = !w.empty() && w[0] == "host-only" && w.size() > 1;
    if (hostOnly)
        w.erase(w.begin());
    if (w.size() == 2 && w[0] == "expect")
        return ParseExpect(w[1], in, s, hostOnly);
    if (w.size() != 1 || hostOnly)
        in.Fail("unknown line \"" + head + "\"");
    const std::string& key = w[0];
    if (key == "description") {
        // PathText also serves for free text, so a description containing an '=' between spaces is
        // cut there and then refused by End.
        s.description = in.AtEnd() ? "" : in.PathText();
    } else if (key == "host-only") {
        // The optional being set is what marks the scenario as host-only, so a line without a
        // reason still stores a text.
        s.hostOnly = in.AtEnd() ? "host-only" : in.PathText();
    } else if (key == "device-note") {
        s.deviceNotes.push_back(in.PathText());
    } else if (key == "base") {
        if (in.Word() != "standard")
            in.Fail("the only base is \"standard\"");
        s.standardBase = true;
    } else if (key == "installdir") {
        // The quoted form can express what a bare path cannot, such as an empty folder name or
        // trailing blanks.
        s.installDir = in.Peek('"') ? in.Strings() : in.PathText();
    } else if (key == "dir") {
        s.dirs.push_back(in.PathText());
    } else if (key == "file") {
        FileSpec f;
        f.path = in.PathText();
        if (!in.Equals())
            in.Fail("expected \"= contents\"");
        f.contents = in.Strings();
        s.files.push_back(f);
    } else if (key == "readonly") {
        s.readOnly.push_back(in.PathText());
    } else if (key == "key") {
        s.keys.push_back(in.PathText());
    } else if (key == "value") {
        ValueSpec v;
        in.SkipSpace();
        // The key is a single word because a quoted name follows it, so a key with blanks in it
        // cannot be given here, though a key line accepts one.
        v.key = in.Word();
        v.name = in.Strings();
        if (!in.Equals())
            in.Fail("expected \"= text\"");
        v.text = in.Strings();
        s.values.push_back(v);
    } else if (key == "list") {
        // Several list lines join in order with nothing between them, so each has to spell its own
        // line ends.
        s.list = s.list.value_or("") + in.Strings();
    } else if (key == "call") {
        s.call = in.Word();
        if (s.call != "Install_Exit" && s.call != "Install_Init" && s.call != "Uninstall_Init")
            in.Fail("call is Install_Exit, Install_Init or Uninstall_Init");
    } else if (key == "codepage") {
        s.codePage = static_cast<unsigned>(in.Number());
    } else if (key == "fault") {
        FaultSpec f;
        // CopyFileW 1 112 sticky gives operation CopyFileW, nth 1 and error 112, with sticky set.
        // The operation name is not looked up here; LayDown does that.
        f.op = in.Word();
        f.nth = static_cast<unsigned>(in.Number());
        f.error = in.Number();
        while (!in.AtEnd()) {
            std::string flag = in.Word();
            if (flag == "sticky")
                f.sticky = true;
            else if (flag == "keep")
                f.keep = true;
            else
                in.Fail("a fault's flags are sticky and keep");
        }
        s.faults.push_back(f);
    } else {
        in.Fail("unknown line \"" + key + "\"");
    }
    in.End();
}

}  // namespace

Scenario Parse(const std::string& text, const std::string& name)
{
    Scenario s;
    s.name = name;
    std::istringstream lines(text);
    std::string line;
    int number = 0;
    // Line numbers start at 1, so zero in these two means that no such line was seen.
    int codePageLine = 0;
    int faultLine = 0;
    while (std::getline(lines, line)) {
        number++;
        // ParseFile reads in binary, so a file with CRLF line ends still carries the '\r' here.
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        size_t first = line.find_first_not_of(" \t");
        // A '#' starts a comment only as the first character that is not blank; later in a line it
        // is ordinary text.
        if (first == std::string::npos || line[first] == '#')
            continue;
        // Only the first colon splits the line, so arguments may contain more. Without a colon the
        // whole line is the head and the arguments are empty, as in "expect nobox".
        size_t colon = line.find(':');
        std::string head = line.substr(first, colon == std::string::npos ? std::string::npos : colon - first);
        while (!head.empty() && (head.back() == ' ' || head.back() == '\t'))
            head.pop_back();
        std::string rest = colon == std::string::npos ? "" : line.substr(colon + 1);
        LineReader in(rest, name, number);
        ParseLine(head, in, s);
        if (head == "codepage")
            codePageLine = number;
        if (head == "fault")
            faultLine = number;
    }
    // Checked after the last line because the host-only line may come after the codepage or fault
    // lines. The error names the last codepage line if there is one, otherwise the last fault
    // line.
    if (!s.hostOnly && (codePageLine || faultLine))
        throw ScenarioError(name, codePageLine ? codePageLine : faultLine,
                            "code pages and faults are host-only: add a \"host-only:\" line saying why");
    return s;
}

Scenario ParseFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    if (!in)
        throw ScenarioError(path, 0, "cannot read the scenario file");
    std::ostringstream text;
    text << in.rdbuf();
    return Parse(text.str(), path);
}

std::vector<std::string> Check(const Scenario& s, const Observed& observed, const DeviceView& device)
{
    std::vector<std::string> problems;
    // Both sides are compared as text, so values are converted first and the message shows exactly
    // what was compared.
    auto differ = [&](const std::string& what, const std::string& expected, const std::string& got) {
        if (expected != got)
            problems.push_back(what + ": expected " + expected + ", got " + got);
    };
    if (s.expectResult)
        differ("result", std::to_string(*s.expectResult), std::to_string(observed.result));
    // A negative count means that the runner did not count, so the expectation is passed over.
    if (s.expectPasses && observed.passes >= 0)
        differ("passes", std::to_string(*s.expectPasses), std::to_string(observed.passes));
    if (s.expectCopies && observed.copies >= 0)
        differ("copies tried", std::to_string(*s.expectCopies), std::to_string(observed.copies));
    if (s.expectBoxes) {
        differ("message boxes", std::to_string(s.boxes.size()), std::to_string(observed.boxes.size()));
        // Goes only as far as the shorter list. With two boxes expected and one shown, the count
        // line reports the missing box and only box 1 is compared.
        for (size_t i = 0; i < s.boxes.size() && i < observed.boxes.size(); i++) {
            const BoxSpec& want = s.boxes[i];
            const Observed::Box& got = observed.boxes[i];
            std::string n = "box " + std::to_string(i + 1);
            differ(n + " text", Show(want.text), Show(got.text));
            // An empty caption in the scenario means that the caption is not checked.
            if (!want.caption.empty())
                differ(n + " caption", Show(want.caption), Show(got.caption));
            // Types 0 and 1 are MB_OK and MB_OKCANCEL. A type with further bits, say 48, becomes
            // "style 48", which no scenario can ask for, so it shows up as a difference.
            std::string buttons = got.type == 0 ? "OK" : got.type == 1 ? "OKCANCEL" : "style " + std::to_string(got.type);
            differ(n + " buttons", want.buttons, buttons);
            differ(n + " owner", want.owner, got.ownerIsParent ? "parent" : "none");
        }
    }
    for (const FileExpect& e : s.files_expected) {
        std::optional<std::string> bytes = device.readFile(e.path);
        differ("file " + e.path, e.exists ? "present" : "absent", bytes ? "present" : "absent");
        // Contents are compared only when the file was read, so a missing file gives one problem
        // and not two.
        if (bytes && e.contents)
            differ("contents of " + e.path, Show(*e.contents), Show(*bytes));
    }
    for (const KeyExpect& e : s.keys_expected)
        differ("key " + e.path, e.exists ? "present" : "absent", device.keyExists(e.path) ? "present" : "absent");
    return problems;
}

// Its output uses only escapes that Quoted accepts, so a value from a failure message can be
// pasted into a scenario.
std::string Show(const std::string& bytes)
{
    std::string out = "\"";
    for (char c : bytes) {
        unsigned char u = static_cast<unsigned char>(c);
        switch (c) {
        case '\r': out += "\\r"; break;
        case '\n': out += "\\n"; break;
        case '\t': out += "\\t"; break;
        case '\\': out += "\\\\"; break;
        case '"': out += "\\\""; break;
        default:
            // Tested on the unsigned value, since a plain char may be negative from 0x80 up. Byte
            // 0xE3 becomes \xe3 and a zero byte \x00, with two digits each time, as the parser
            // requires.
            if (u < 0x20 || u >= 0x7F) {
                char hex[8];
                std::snprintf(hex, sizeof hex, "\\x%02x", u);
                out += hex;
            } else {
                out += c;
            }
        }
    }
    return out + "\"";
}

}  // namespace scenario
