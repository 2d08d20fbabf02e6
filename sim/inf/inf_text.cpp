// inf_text.cpp - the .inf's bytes to sections, entries and fields.
//
//   decoding   the byte-order marks, then UTF-8 if the bytes are all valid
//              UTF-8, else ANSI in the code page (a warning says so)
//   reading    one pass over the text, a character at a time, with its line
//              and column; a logical line is a physical one and those its
//              backslashes join to it; every field's text goes to the arena
#include "sim/inf/inf_text.h"

#include "coredll/host/device.h"

#include <algorithm>

namespace inf {

// Turns the bytes of an .inf into an InfText that the rest of the program reads by index.
// DecodeInf comes first and gives UTF-8 whatever the file held; ReadInfText then runs a Reader
// over that text, which fills the arena, the fields, the entries and the sections, each level
// pointing into the one below by number. Faults in the text go to Findings with their place, and
// reading goes on past them; BadInf is thrown where decoding cannot continue. Section names are
// folded before they are looked up, both while reading and in Find.
void Findings::Add(Location at, listcheck::Severity severity, std::string message, Origin origin)
{
    Finding finding;
    finding.at = at;
    finding.severity = severity;
    finding.message = std::move(message);
    finding.origin = origin;
    Add(std::move(finding));
}

void Findings::Add(Finding finding)
{
    // Both overloads of Add end here, so the counts stay in step with all_; Warnings() depends on
    // that, being the size less the errors.
    if (finding.severity == listcheck::Severity::Error) {
        errors_++;
        if (finding.origin == Origin::Inf)
            infErrors_++;
    }
    all_.push_back(std::move(finding));
}

void Findings::Sort()
{
    // Stable, so that two findings at one place keep the order they were added in.
    std::stable_sort(all_.begin(), all_.end(), [](const Finding& a, const Finding& b) {
        if (a.file != b.file)
            return a.file.empty() || (!b.file.empty() && a.file < b.file);
        return a.at.line != b.at.line ? a.at.line < b.at.line : a.at.column < b.at.column;
    });
}

// Goes through UTF-16 because the device's folding works on UTF-16 units, then back to UTF-8 so
// that the result can be a key of the index.
std::string Folded(std::string_view name) { return device::ToUtf8(device::names::Fold(device::FromUtf8(name))); }

bool SameName(std::string_view a, std::string_view b) { return Folded(a) == Folded(b); }

namespace {

// The offset of the first byte that is not part of a well-formed UTF-8
// sequence (overlong forms and surrogates included), or npos.
size_t FirstBadUtf8(std::string_view text)
{
    size_t i = 0;
    while (i < text.size()) {
        unsigned char b = static_cast<unsigned char>(text[i]);
        // How many continuation bytes the lead byte promises, 9 for a byte that cannot lead. 0xE2
        // matches 0xE0 under the mask 0xF0 and promises 2.
        size_t extra = b < 0x80 ? 0 : (b & 0xE0) == 0xC0 ? 1 : (b & 0xF0) == 0xE0 ? 2 : (b & 0xF8) == 0xF0 ? 3 : 9;
        // Also refuses a sequence that the end of the text cuts short, which keeps the reads of
        // text[i + k] below inside the view.
        if (extra == 9 || i + extra >= text.size())
            return i;
        // The mask leaves the lead byte's payload: 0x1F, 0x0F or 0x07 for 1, 2 or 3 more bytes. C3
        // A9 starts as 3, then (3 << 6) | 0x29 gives 0xE9.
        char32_t c = extra == 0 ? b : b & (0x3F >> extra);
        for (size_t k = 1; k <= extra; k++) {
            unsigned char next = static_cast<unsigned char>(text[i + k]);
            if ((next & 0xC0) != 0x80)
                return i;
            c = (c << 6) | (next & 0x3F);
        }
        // The least code point each length may hold. C0 80 decodes to 0, below 0x80, so it is
        // refused as overlong.
        static constexpr char32_t kLeast[] = {0, 0x80, 0x800, 0x10000};
        if (c < kLeast[extra] || c > 0x10FFFF || (c >= 0xD800 && c < 0xE000))
            return i;
        i += extra + 1;
    }
    return std::string_view::npos;
}

int LineOf(std::string_view text, size_t offset)
{
    return 1 + static_cast<int>(std::count(text.begin(), text.begin() + static_cast<std::ptrdiff_t>(offset), '\n'));
}

std::string FromUtf16Le(std::string_view bytes, Findings& findings)
{
    std::u16string wide;
    wide.reserve(bytes.size() / 2);
    // The low byte comes first. The test on i + 1 leaves a lone last byte unread, which the check
    // below reports.
    for (size_t i = 0; i + 1 < bytes.size(); i += 2)
        wide += static_cast<char16_t>(static_cast<unsigned char>(bytes[i]) | (static_cast<unsigned char>(bytes[i + 1]) << 8));
    if (bytes.size() % 2)
        findings.Error({}, "the file is UTF-16 with an odd number of bytes: its last byte is left out");
    std::string text = device::ToUtf8(wide);
    // A lone surrogate does not survive the trip to UTF-8 and back, so the two texts differ. A
    // U+FFFD that the file really holds does survive and is no error.
    if (device::FromUtf8(text) != wide)
        findings.Error({LineOf(text, text.find("\xEF\xBF\xBD")), 0},
                       "a UTF-16 surrogate without its pair: read as U+FFFD");
    return text;
}

}  // namespace

std::string DecodeInf(std::string_view bytes, unsigned codePage, Encoding& encoding, Findings& findings)
{
    // Tested before any decoding, so an oversized file costs no more than this comparison.
    if (bytes.size() > kMaxInfBytes)
        throw BadInf({}, "the .inf holds " + std::to_string(bytes.size()) + " bytes, past the bound of " +
                             std::to_string(kMaxInfBytes >> 20) + " MiB");
    if (bytes.substr(0, 2) == "\xFE\xFF")
        throw BadInf({}, "the .inf is UTF-16 big-endian, which setupsim does not read: save it as UTF-8");
    if (bytes.substr(0, 2) == "\xFF\xFE") {
        encoding = Encoding::Utf16Le;
        return FromUtf16Le(bytes.substr(2), findings);
    }
    bool bom = bytes.substr(0, 3) == "\xEF\xBB\xBF";
    std::string_view body = bom ? bytes.substr(3) : bytes;
    size_t bad = FirstBadUtf8(body);
    // A marked file takes this branch even with bad bytes in it, so the mark rules out the code
    // page.
    if (bad == std::string_view::npos || bom) {
        // The mark wins over the content: a marked file of plain ASCII is Utf8Bom, not Ascii.
        encoding = bom ? Encoding::Utf8Bom
                   : std::all_of(body.begin(), body.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; })
                       ? Encoding::Ascii
                       : Encoding::Utf8;
        if (bad != std::string_view::npos) {
            findings.Error({LineOf(body, bad), 0}, "bytes that are not UTF-8 in a file marked as UTF-8: read as U+FFFD");
            return device::ToUtf8(device::FromUtf8(body));
        }
        return std::string(body);
    }
    // Reached without a mark and with at least one bad byte, so bad is a real offset for LineOf
    // below. A byte 0xE9 followed by a space is such a case: it promises two continuation bytes
    // and has none.
    encoding = Encoding::Ansi;
    std::optional<std::u16string> text = device::Decode(body, codePage);
    if (!text)
        throw BadInf({LineOf(body, bad), 0}, "the .inf is neither UTF-8 nor text in code page " +
                                                 std::to_string(codePage) + ": save it as UTF-8");
    findings.Warning({LineOf(body, bad), 0},
                     "the file is not UTF-8, so setupsim reads it as ANSI text in code page " + std::to_string(codePage) +
                         "; the CAB Wizard's documentation asks for UTF-8 when an .inf holds characters beyond ASCII");
    return device::ToUtf8(*text);
}

namespace {

bool IsBlank(char c) { return c == ' ' || c == '\t'; }

// One pass over the text: the lines, their sections and entries.
class Reader {
public:
    // Keeps a view and two references, so the text, the InfText and the findings must outlive the
    // reader.
    Reader(std::string_view text, InfText& out, Findings& findings) : text_(text), out_(out), findings_(findings) {}

    void Run()
    {
        // Each turn consumes at least one byte, a line end if nothing else, so the loop ends.
        while (at_ < text_.size())
            ReadLine();
    }

private:
    // Past the end it answers a newline, so callers can look ahead without a bounds test and see
    // the end of the text as the end of a line.
    char Peek() const { return at_ < text_.size() ? text_[at_] : '\n'; }
    bool AtLineEnd() const { return at_ >= text_.size() || text_[at_] == '\r' || text_[at_] == '\n'; }
    Location Here() const { return {line_, column_}; }

    // One byte on; a column is a character, so continuation bytes take none.
    void Advance()
    {
        if ((static_cast<unsigned char>(text_[at_]) & 0xC0) != 0x80) {
            column_++;
            lineChars_++;
        }
        at_++;
    }
    void SkipLineEnd()
    {
        // CR LF passes both tests and counts as one line, as does a lone CR or LF. lineChars_ is
        // left alone, so a continued line goes on adding to the same count.
        if (at_ < text_.size() && text_[at_] == '\r')
            at_++;
        if (at_ < text_.size() && text_[at_] == '\n')
            at_++;
        line_++;
        column_ = 1;
    }
    void SkipBlanks()
    {
        while (at_ < text_.size() && IsBlank(text_[at_]))
            Advance();
    }
    void SkipToLineEnd()
    {
        while (!AtLineEnd())
            Advance();
    }

    // A backslash with nothing after it on its line but blanks or a
    // comment joins the next line to this one.
    bool AtContinuation() const
    {
        // Only looks ahead and moves nothing. In C:\dir a letter follows the backslash, so it is
        // ordinary text.
        if (Peek() != '\\')
            return false;
        size_t next = at_ + 1;
        while (next < text_.size() && IsBlank(text_[next]))
            next++;
        return next >= text_.size() || text_[next] == '\r' || text_[next] == '\n' || text_[next] == ';';
    }
    void Continue()
    {
        // Passes the backslash, the blanks and any comment after it. They go through Advance, so
        // they count towards the line's length.
        SkipToLineEnd();
        if (at_ >= text_.size()) {
            findings_.Warning(Here(), "the last line ends in a backslash, which joins a line that is not there");
            return;
        }
        SkipLineEnd();
    }

    void ReadLine()
    {
        lineStart_ = Here();
        lineChars_ = 0;
        // The branches below must each leave at_ at a line end, for the SkipLineEnd at the bottom
        // passes just one line break.
        SkipBlanks();
        if (Peek() == ';')
            SkipToLineEnd();
        else if (Peek() == '[')
            ReadHeader();
        else if (!AtLineEnd())
            ReadEntry();
        CheckLength();
        if (at_ < text_.size())
            SkipLineEnd();
    }

    void CheckLength()
    {
        if (lineChars_ > kMaxLineChars)
            findings_.Error(lineStart_, "the line has " + std::to_string(lineChars_) +
                                            " characters with its continuations, past the Win32 Setup format's bound of " +
                                            std::to_string(kMaxLineChars));
    }

    void ReadHeader()
    {
        Location at = Here();
        Advance();
        std::string name;
        while (!AtLineEnd() && Peek() != ']') {
            name += Peek();
            Advance();
        }
        if (Peek() != ']') {
            findings_.Error(at, "the section header has no closing ']'");
        } else {
            Advance();
            SkipBlanks();
            if (!AtLineEnd() && Peek() != ';')
                findings_.Warning(Here(), "text after the section header's ']' is not read");
            SkipToLineEnd();
        }
        while (!name.empty() && IsBlank(name.back()))
            name.pop_back();
        // The min covers a name that is empty by now, for which the search finds nothing.
        name.erase(0, std::min(name.find_first_not_of(" \t"), name.size()));
        if (name.empty())
            findings_.Error(at, "a section header without a name");
        else if (device::FromUtf8(name).size() > kMaxSectionNameChars)
            findings_.Error(at, "the section name has " + std::to_string(device::FromUtf8(name).size()) +
                                    " characters, past the Win32 Setup format's bound of " +
                                    std::to_string(kMaxSectionNameChars));
        // Opened even when the name is empty or too long, so the entries that follow still have a
        // section and are not each reported as having none.
        OpenSection(name, at);
    }

    void OpenSection(const std::string& name, Location at)
    {
        // The index holds the place the new section is about to take. For a name seen before
        // nothing is added: [STRINGS] after [Strings] goes on filling the first, which keeps its
        // own spelling and place.
        auto [it, fresh] = out_.index.try_emplace(Folded(name), out_.sections.size());
        if (fresh)
            out_.sections.push_back({name, at, {}});
        current_ = it->second;
    }

    // An arena byte is added only for a text byte consumed, so the arena never outgrows the text,
    // and for text from a file within kMaxInfBytes the offset fits 32 bits.
    uint32_t Offset() const { return static_cast<uint32_t>(out_.arena.size()); }

    // One field's text: quoted pieces kept whole, blanks outside them
    // trimmed at both ends. Stops before a ',', an '=' that may end a key,
    // a comment or the line's end.
    void ReadField(bool keyPossible)
    {
        SkipFieldBlanks();
        Field field;
        field.at = Here();
        field.offset = Offset();
        // Blanks are appended as they come and cut at the end. For "a b  ," five characters are
        // appended, kept stops at 3, and the resize leaves "a b".
        size_t kept = out_.arena.size();  // up to the last character not to trim
        while (!AtLineEnd()) {
            char c = Peek();
            if (c == ',' || c == ';' || (c == '=' && keyPossible))
                break;
            // Tested before the backslash could be appended. Blanks that open the next line stay
            // if text stands on both sides: "ab\" and then "  cd" read as "ab  cd".
            if (AtContinuation()) {
                Continue();
                continue;
            }
            if (c == '"') {
                ReadQuoted();
                // Moves kept past the whole quoted piece, so blanks at its end are not trimmed.
                kept = out_.arena.size();
                continue;
            }
            if (c == '\0') {
                findings_.Error(Here(), "a NUL byte: the rest of the line is not read");
                SkipToLineEnd();
                break;
            }
            // Only reached when no key is possible, since otherwise the '=' has ended the field
            // above. One warning an entry is enough.
            if (c == '=' && !warnedEquals_) {
                findings_.Warning(Here(), "an '=' outside quotes after the entry's first field: setupsim reads it as "
                                          "part of the field, other tools as the end of a key; put the field in quotes");
                warnedEquals_ = true;
            }
            out_.arena += c;
            Advance();
            if (!IsBlank(c))
                kept = out_.arena.size();
        }
        out_.arena.resize(kept);
        field.length = Offset() - field.offset;
        // An empty field is stored too, with length 0, so in "a,,b" the third field keeps its
        // position.
        out_.fields.push_back(field);
    }

    void SkipFieldBlanks()
    {
        for (;;) {
            SkipBlanks();
            // Lets a value start on a later line, as in "key = \" with the value below it. At the
            // end of the text Peek answers a newline, which ends the loop.
            if (!AtContinuation())
                return;
            Continue();
        }
    }

    void ReadQuoted()
    {
        Location open = Here();
        Advance();
        for (;;) {
            // Continuations are not looked for inside quotes, so a backslash there is plain text.
            // What was read before the missing quote stays in the field.
            if (AtLineEnd()) {
                findings_.Error(open, "the quoted text has no closing quote on its line");
                return;
            }
            char c = Peek();
            if (c == '\0') {
                findings_.Error(Here(), "a NUL byte: the rest of the line is not read");
                SkipToLineEnd();
                return;
            }
            Advance();
            if (c == '"') {
                // Two quotes in a row stand for one: the second is passed and c, still a quote, is
                // appended, so "a""b" gives a"b. A single one closes the piece.
                if (Peek() != '"')
                    return;
                Advance();
            }
            out_.arena += c;
        }
    }

    void ReadEntry()
    {
        if (!current_) {
            findings_.Error(Here(), "an entry before the first section header belongs to no section");
            SkipToLineEnd();
            return;
        }
        Entry entry;
        entry.at = Here();
        warnedEquals_ = false;
        // The number the next field will get. Fields are only appended, so those of one entry lie
        // side by side and a start and a count describe them.
        uint32_t first = static_cast<uint32_t>(out_.fields.size());
        ReadField(true);
        if (Peek() == '=') {
            Advance();
            entry.hasKey = true;
            entry.key = first;
            // The key took the first field, so the values start one later. With 10 fields stored,
            // "k = x, y" gives key 10, firstValue 11 and values 2; "x, y" gives firstValue 10 and
            // values 2.
            first++;
            SkipFieldBlanks();
            // Nothing after the '=' means no values at all, not one empty value.
            if (!AtLineEnd() && Peek() != ';')
                ReadValues();
        } else {
            ReadRest();
        }
        if (Peek() == ';')
            SkipToLineEnd();
        entry.firstValue = first;
        entry.values = static_cast<uint32_t>(out_.fields.size()) - first;
        out_.entries.push_back(entry);
        out_.sections[*current_].entries.push_back(static_cast<uint32_t>(out_.entries.size() - 1));
    }

    void ReadValues()
    {
        ReadField(false);
        ReadRest();
    }
    void ReadRest()
    {
        // Each comma brings a field, even with nothing behind it: "a," holds two.
        while (Peek() == ',') {
            Advance();
            ReadField(false);
        }
    }

    std::string_view text_;
    InfText& out_;
    Findings& findings_;
    size_t at_ = 0;
    int line_ = 1;
    int column_ = 1;
    Location lineStart_;
    size_t lineChars_ = 0;
    std::optional<size_t> current_;
    bool warnedEquals_ = false;
};

}  // namespace

const Section* InfText::Find(std::string_view name) const
{
    auto it = index.find(Folded(name));
    // The pointer goes into the sections vector, so it holds only until that vector changes or
    // goes away.
    return it == index.end() ? nullptr : &sections[it->second];
}

InfText ReadInfText(std::string_view text, Encoding encoding, Findings& findings)
{
    InfText out;
    out.encoding = encoding;
    // Enough for the whole reading, since the arena cannot grow longer than the text; it is not
    // reallocated on the way.
    out.arena.reserve(text.size());
    Reader(text, out, findings).Run();
    return out;
}

}  // namespace inf
