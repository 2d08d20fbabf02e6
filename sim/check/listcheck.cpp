// listcheck.cpp - the move-list checker.
//
//   SplitLine        one read of the pass: cut at CR LF, NUL and length
//   Convert          the line's bytes to wide characters as the device does
//   Refuse           the pass's own refusals: no name, rooted, .., too long
//   ListBytes        the list's bytes, whole in memory or read from a file in
//                    pieces, so that a long list need not be held at once
//   Checker          per line: encoding, code, name, then what earlier lines
//                    did to the files and keys this one names; each line is
//                    handed on with its diagnostics as soon as it is checked
//
// What a line means is decided by the pass's own rules (movelist/rules.h),
// called here as the pass calls them; this file keeps the wording of the
// diagnostics and what it tracks from line to line.
#include "sim/check/listcheck.h"

#include "movelist/rules.h"

#include "coredll/host/device.h"

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <map>
#include <stdexcept>

namespace listcheck {
namespace {

constexpr size_t kMaxLineBytes = MOVELIST_MAX_LINE_BYTES;
constexpr size_t kReadBytes = MOVELIST_READ_BYTES;
constexpr size_t kLineChars = MOVELIST_LINE_CHARS;
constexpr size_t kNameOffset = MOVELIST_NAME_OFFSET;

bool IsSeparator(char16_t c) { return MoveList_IsSeparator(c); }

// ---- text for messages ----

std::string Hex2(unsigned char b)
{
    char text[8];
    std::snprintf(text, sizeof text, "0x%02X", b);
    return text;
}

std::string HexBytes(std::string_view bytes)
{
    std::string out;
    for (char b : bytes)
        out += (out.empty() ? "" : " ") + Hex2(static_cast<unsigned char>(b));
    return out;
}

// A device string as it reads in a message: quoted, control characters shown.
std::string Shown(std::u16string_view text)
{
    std::string out = "\"";
    for (char16_t c : text) {
        if (c == u'\n')
            out += "\\n";
        else if (c == u'\r')
            out += "\\r";
        else if (c == u'\t')
            out += "\\t";
        else if (c < 0x20)
            out += "\\x" + Hex2(static_cast<unsigned char>(c)).substr(2);
        else
            out += device::ToUtf8(std::u16string_view(&c, 1));
    }
    return out + "\"";
}

std::string Utf8(std::u16string_view text) { return device::ToUtf8(text); }

std::string CodeShown(char16_t code)
{
    if (code < 0x20)
        return "\\x" + Hex2(static_cast<unsigned char>(code)).substr(2);
    return "'" + Utf8(std::u16string_view(&code, 1)) + "'";
}

// ---- the pass's reading rules ----

struct Split {
    size_t length = 0;
    bool hasLineEnd = false;
    Refusal refusal = Refusal::None;
    size_t badByte = 0;  // the NUL's offset in the line
    size_t next = 0;     // where the next line starts
};

// The list's bytes. Read returns at most count bytes from offset, valid
// until the next call.
class ListBytes {
public:
    virtual ~ListBytes() = default;
    virtual size_t Size() const = 0;
    virtual std::string_view Read(size_t offset, size_t count) = 0;
    virtual size_t FindCrLf(size_t offset) = 0;  // at or after offset, or npos
    virtual size_t CountNuls() = 0;
};

class MemoryBytes final : public ListBytes {
public:
    explicit MemoryBytes(std::string_view bytes) : bytes_(bytes) {}
    size_t Size() const override { return bytes_.size(); }
    std::string_view Read(size_t offset, size_t count) override { return bytes_.substr(offset, count); }
    size_t FindCrLf(size_t offset) override { return bytes_.find("\r\n", offset); }
    size_t CountNuls() override { return static_cast<size_t>(std::count(bytes_.begin(), bytes_.end(), '\0')); }

private:
    std::string_view bytes_;
};

// A file read through one buffer: memory stays the same whatever its length.
class FileBytes final : public ListBytes {
public:
    explicit FileBytes(const std::string& file) : in_(file, std::ios::binary)
    {
        if (!in_)
            throw std::runtime_error("cannot read " + file);
        in_.seekg(0, std::ios::end);
        size_ = static_cast<size_t>(in_.tellg());
        buffer_.resize(kBuffer);
    }
    size_t Size() const override { return size_; }

    std::string_view Read(size_t offset, size_t count) override
    {
        count = std::min({count, kBuffer, size_ - std::min(offset, size_)});
        if (offset < start_ || offset + count > start_ + filled_) {
            in_.clear();
            in_.seekg(static_cast<std::streamoff>(offset));
            in_.read(buffer_.data(), static_cast<std::streamsize>(kBuffer));
            start_ = offset;
            filled_ = static_cast<size_t>(in_.gcount());
            if (filled_ < count)
                throw std::runtime_error("the move list could not be read to its end");
        }
        return std::string_view(buffer_).substr(offset - start_, count);
    }

    size_t FindCrLf(size_t offset) override
    {
        while (offset + 1 < size_) {
            std::string_view piece = Read(offset, kBuffer);
            size_t at = piece.find("\r\n");
            if (at != std::string_view::npos)
                return offset + at;
            offset += piece.size() - 1;  // a CR at the end may start the pair
        }
        return std::string_view::npos;
    }

    size_t CountNuls() override
    {
        size_t nuls = 0;
        for (size_t offset = 0; offset < size_; offset += kBuffer) {
            std::string_view piece = Read(offset, kBuffer);
            nuls += static_cast<size_t>(std::count(piece.begin(), piece.end(), '\0'));
        }
        return nuls;
    }

private:
    static constexpr size_t kBuffer = 64 * 1024;
    std::ifstream in_;
    size_t size_ = 0;
    std::string buffer_;
    size_t start_ = 0;
    size_t filled_ = 0;
};

Split SplitLine(ListBytes& bytes, size_t offset)
{
    Split s;
    size_t count = std::min(kReadBytes, bytes.Size() - offset);
    std::string_view read = bytes.Read(offset, count);
    int length = 0;
    BOOL hasLineEnd = FALSE;
    switch (MoveList_CutLine(read.data(), static_cast<DWORD>(count), &length, &hasLineEnd)) {
    case MOVELIST_CUT_LINE:
        s.length = static_cast<size_t>(length);
        s.hasLineEnd = hasLineEnd;
        s.next = offset + s.length + (hasLineEnd ? 2 : 0);
        return s;
    case MOVELIST_CUT_NUL:
        s.refusal = Refusal::NulByte;
        s.badByte = static_cast<size_t>(length);
        break;
    case MOVELIST_CUT_TOO_LONG:
        s.refusal = Refusal::TooLong;
        break;
    }
    // The pass stops here; the checker goes on from the next CR LF.
    size_t end = bytes.FindCrLf(offset);
    s.hasLineEnd = end != std::string_view::npos;
    s.length = (s.hasLineEnd ? end : bytes.Size()) - offset;
    s.next = s.hasLineEnd ? end + 2 : bytes.Size();
    return s;
}

// The line's bytes as wide characters, as MultiByteToWideChar(CP_ACP,
// MB_PRECOMPOSED, line, -1, buffer, 261) leaves them in the pass's buffer.
std::u16string Convert(std::string_view raw, unsigned codePage, bool& undefinedBytes)
{
    undefinedBytes = false;
    std::u16string text;
    if (auto decoded = device::Decode(raw, codePage)) {
        text = *decoded;
    } else {
        undefinedBytes = true;
        std::string nulEnded(raw);
        WCHAR buffer[kLineChars] = {};
        MultiByteToWideChar(codePage, MB_PRECOMPOSED, nulEnded.c_str(), -1, buffer, static_cast<int>(kLineChars));
        buffer[kLineChars - 1] = 0;
        text = buffer;
    }
    size_t nul = text.find(u'\0');
    if (nul != std::u16string::npos)
        text.resize(nul);
    if (text.size() > kLineChars - 1)
        text.resize(kLineChars - 1);
    return text;
}

// Byte offset in raw of each converted character, for columns.
std::vector<size_t> CharOffsets(std::string_view raw, unsigned codePage, size_t chars)
{
    std::vector<size_t> offsets;
    if (chars == raw.size() + 1) {  // one byte a character: every single-byte code page
        for (size_t i = 0; i < chars; i++)
            offsets.push_back(i);
        return offsets;
    }
    size_t at = 0;
    while (at < raw.size() && offsets.size() < chars) {
        size_t width = 1;
        size_t produced = 1;
        for (size_t w = 1; w <= 4 && at + w <= raw.size(); w++) {
            auto piece = device::Decode(raw.substr(at, w), codePage);
            if (piece && !piece->empty()) {
                width = w;
                produced = piece->size();
                break;
            }
        }
        for (size_t k = 0; k < produced; k++)
            offsets.push_back(at);
        at += width;
    }
    while (offsets.size() < chars)
        offsets.push_back(raw.size());
    return offsets;
}

// ---- the pass's refusals of a name ----

// The offset of the first component that names the parent folder, or npos.
size_t ParentComponent(const std::u16string& name)
{
    int at = MoveList_ParentStepAt(name.c_str());
    return at < 0 ? std::u16string::npos : static_cast<size_t>(at);
}

// Whether the pass composes folder "\" name within MAX_PATH.
bool PathFits(const std::u16string& folder, const std::u16string& name)
{
    WCHAR composed[MOVELIST_PATH_CHARS];
    return MoveList_ComposePath(composed, folder.c_str(), name.c_str());
}

bool KeyFits(const std::u16string& name)
{
    WCHAR composed[MOVELIST_PATH_CHARS];
    return MoveList_ComposeAppKey(composed, name.c_str());
}

std::u16string Join(std::u16string_view folder, std::u16string_view name)
{
    return std::u16string(folder) + u"\\" + std::u16string(name);
}

Action ActionOf(char16_t code)
{
    switch (code) {
    case MOVELIST_CODE_MOVE_WINDOWS: return Action::MoveWindows;
    case MOVELIST_CODE_MOVE_SYSTEM: return Action::MoveSystem;
    case MOVELIST_CODE_DELETE_KEY: return Action::DeleteKey;
    case MOVELIST_CODE_DELETE_FILE: return Action::DeleteFile;
    default: return Action::MoveDefault;  // U and any other code
    }
}

bool IsMove(Action action)
{
    return action == Action::MoveDefault || action == Action::MoveWindows || action == Action::MoveSystem;
}

std::u16string FolderOf(char16_t code, const CheckOptions& options)
{
    return MoveList_FolderFor(code, options.defaultDir.c_str());
}

// Two paths or keys compare as the device reaches them (its name rules).
std::u16string Folded(std::u16string_view path) { return device::names::Canonical(path); }

// A key path with each run of separators made one, as the registry reads it.
std::u16string SingleSeparators(std::u16string_view key)
{
    std::u16string out;
    for (char16_t c : key)
        if (c != u'\\' || out.empty() || out.back() != u'\\')
            out += c;
    return out;
}

// A CR or LF that does not end the line: the list was saved with other
// line ends than CR LF.
std::string LoneBreak(char16_t c)
{
    return c == u'\n' ? "a line feed without CR before it: the device ends lines only at CR LF and reads the lines "
                         "around it as one (save the list with CR LF line ends)"
                       : "a carriage return without LF after it: the device ends lines only at CR LF and keeps it in "
                         "the line (save the list with CR LF line ends)";
}

bool IsInvalidNameChar(char16_t c)
{
    return c < 0x20 || c == u'<' || c == u'>' || c == u':' || c == u'"' || c == u'|' || c == u'?' || c == u'*';
}

// A UTF-8 sequence of two to four bytes at raw[at], or 0.
size_t Utf8SequenceAt(std::string_view raw, size_t at)
{
    auto byte = [&](size_t i) { return static_cast<unsigned char>(raw[i]); };
    unsigned char lead = byte(at);
    size_t extra = lead >= 0xC2 && lead <= 0xDF ? 1 : lead >= 0xE0 && lead <= 0xEF ? 2 : lead >= 0xF0 && lead <= 0xF4 ? 3 : 0;
    if (extra == 0 || at + extra >= raw.size())
        return 0;
    for (size_t k = 1; k <= extra; k++)
        if ((byte(at + k) & 0xC0) != 0x80)
            return 0;
    return extra + 1;
}

// ---- the checker ----

// Where the checked lines go: each line after its diagnostics, in order.
class LineSink {
public:
    virtual ~LineSink() = default;
    virtual void Take(std::vector<Diagnostic>& diagnostics, LineReport* line) = 0;
};

class Checker {
public:
    Checker(ListBytes& bytes, const CheckOptions& options, LineSink& sink)
        : bytes_(bytes), options_(options), sink_(sink)
    {
        if (options.packageFiles)
            for (const std::u16string& file : *options.packageFiles)
                present_.insert(Folded(Join(options.installDir, file)));
        inPackage_ = present_;
    }

    ListSummary Run()
    {
        CheckEncoding();
        size_t offset = 0;
        int number = 0;
        while (offset < bytes_.Size()) {
            LineReport line;
            line.number = ++number;
            line.offset = offset;
            Split split = SplitLine(bytes_, offset);
            line.length = split.length;
            line.hasLineEnd = split.hasLineEnd;
            line.refusal = split.refusal;
            CheckLine(line, split);
            offset = split.next;
            HandOn(&line);
        }
        if (bytes_.Size() == 0) {
            Add(1, 1, Severity::Warning,
                "the list is empty: the device moves nothing, reports success and deletes the per-user key "
                "Software\\QUORM\\PALVEX");
            HandOn(nullptr);
        }
        return {number, stopLine_};
    }

private:
    void Add(int line, size_t column, Severity severity, std::string message)
    {
        pending_.push_back({line, static_cast<int>(column), severity, std::move(message)});
    }

    // A line's diagnostics in column order, then the line; the first line
    // that stops the pass is the last one the pass reaches.
    void HandOn(LineReport* line)
    {
        std::stable_sort(pending_.begin(), pending_.end(),
                         [](const Diagnostic& a, const Diagnostic& b) { return a.column < b.column; });
        if (line) {
            if (stopLine_)
                line->reached = false;
            else if (line->stops)
                stopLine_ = line->number;
        }
        sink_.Take(pending_, line);
        pending_.clear();
    }

    // Whether one more name of an earlier line fits what the caller lets
    // the checker remember.
    bool Room(size_t held, size_t given = 0) const { return held - std::min(held, given) < options_.rememberedNames; }

    // The pass stops at this line; the first such line ends the pass.
    void Stop(LineReport& line, size_t column, std::string message)
    {
        std::string stop = message;
        if (!line.stops) {
            line.stops = true;
            line.stopReason = stop;
        }
        Add(line.number, column, Severity::Error,
            message + "; the pass stops here");
    }

    bool LooksLikeUtf16() const
    {
        std::string_view head = bytes_.Read(0, 2);
        if (head == "\xFF\xFE" || head == "\xFE\xFF")
            return true;
        return bytes_.Size() >= 4 && bytes_.CountNuls() * 3 >= bytes_.Size();
    }

    void CheckEncoding()
    {
        if (bytes_.Read(0, 3) == "\xEF\xBB\xBF")
            bom_ = true;
        else if (LooksLikeUtf16())
            utf16_ = true;
    }

    void CheckLine(LineReport& line, const Split& split)
    {
        // Only the bytes one read of the pass takes matter, even of a line
        // that is too long.
        const std::string raw(bytes_.Read(line.offset, std::min(line.length, kReadBytes)));
        if (line.number == 1 && bom_ && line.refusal != Refusal::None)
            Add(1, 1, Severity::Error,
                "the list starts with a UTF-8 byte-order mark: the device reads its bytes as part of line 1; save the "
                "list as plain ANSI text without a byte-order mark");
        if (line.refusal == Refusal::NulByte) {
            std::string why = utf16_ ? "the list looks saved as UTF-16 (NUL bytes between its characters): save it as "
                                       "ANSI text in code page " + std::to_string(options_.codePage) + "; "
                                     : "";
            Stop(line, split.badByte + 1, why + "a NUL byte before the line's CR LF: the device refuses the line");
            return;
        }
        if (line.refusal == Refusal::TooLong) {
            RefuseTooLong(line, raw);
            return;
        }

        bool undefinedBytes = false;
        line.text = Convert(raw, options_.codePage, undefinedBytes);
        offsets_ = CharOffsets(raw, options_.codePage, line.text.size() + 1);
        if (undefinedBytes)
            ReportUndefinedBytes(line, raw);
        else if (options_.codePage != 65001)
            ReportUtf8(line, raw);

        if (!MoveList_HasName(line.text.c_str())) {
            line.refusal = Refusal::NoName;
            Stop(line, 1,
                 line.text.empty() ? std::string("an empty line: the device refuses a line without a name (a list has no blank lines)")
                                   : "the line " + Shown(line.text) + " has no name (fewer than three characters): the device refuses it");
            return;
        }
        line.code = line.text[0];
        line.name = line.text.substr(kNameOffset);
        line.action = ActionOf(line.code);
        if (line.number == 1 && bom_)
            Add(1, 1, Severity::Error,
                "the list starts with a UTF-8 byte-order mark: the device reads its bytes as line 1's code " +
                    CodeShown(line.code) + ", separator and the start of the name, so the device " +
                    (line.action == Action::DeleteKey    ? "deletes the key Software\\Apps\\" + Utf8(line.name)
                     : line.action == Action::DeleteFile ? "deletes a file named " + Shown(line.name)
                                                         : "moves a file named " + Shown(line.name) + " to " +
                                                               Utf8(FolderOf(line.code, options_))) +
                    "; save the list as plain ANSI text without a byte-order mark");
        else
            CheckCode(line);
        CheckSeparator(line);
        if (line.action == Action::DeleteKey)
            CheckKey(line);
        else
            CheckFile(line);
        if (!line.hasLineEnd && split.next == bytes_.Size())
            Add(line.number, line.length + 1, Severity::Warning,
                "the last line has no CR LF: the device carries it out all the same; end it with CR LF so that "
                "every tool reads it as a line");
    }

    size_t Column(size_t charIndex) const
    {
        return (charIndex < offsets_.size() ? offsets_[charIndex] : offsets_.empty() ? 0 : offsets_.back()) + 1;
    }
    size_t NameColumn(size_t nameIndex) const { return Column(kNameOffset + nameIndex); }

    void RefuseTooLong(LineReport& line, std::string_view raw)
    {
        size_t lf = raw.find('\n');
        if (lf != std::string_view::npos && lf < kReadBytes) {
            Stop(line, lf + 1,
                 "a line feed without CR, and no CR LF within the first 262 bytes: the device reads a list with "
                 "LF line ends as one line, longer than 260 bytes, and refuses it (end every line with CR LF)");
            return;
        }
        std::string length = line.hasLineEnd ? std::to_string(line.length) + " bytes before its CR LF"
                                              : "no CR LF within 262 bytes";
        Stop(line, kMaxLineBytes + 1,
             "the line is longer than 260 bytes (" + length + "): the device refuses it");
    }

    void ReportUndefinedBytes(LineReport& line, std::string_view raw)
    {
        size_t good = raw.size();
        while (good > 0 && !device::Decode(raw.substr(0, good), options_.codePage))
            good--;
        Add(line.number, good + 1, Severity::Warning,
            "byte " + Hex2(static_cast<unsigned char>(raw[std::min(good, raw.size() - 1)])) +
                " has no character in code page " + std::to_string(options_.codePage) +
                ": the device puts its default character in its place and reads the line as " + Shown(line.text));
    }

    void ReportUtf8(LineReport& line, std::string_view raw)
    {
        for (size_t i = 0; i < raw.size(); i++) {
            if (line.number == 1 && bom_ && i < 3)
                continue;
            size_t width = Utf8SequenceAt(raw, i);
            if (width == 0)
                continue;
            std::string_view sequence = raw.substr(i, width);
            auto device = device::Decode(sequence, options_.codePage);
            Add(line.number, i + 1, Severity::Warning,
                "the bytes " + HexBytes(sequence) + " are \"" + std::string(sequence) + "\" in UTF-8: in code page " +
                    std::to_string(options_.codePage) + " the device reads them as " +
                    Shown(device ? *device : u"?") + "; save the list in code page " +
                    std::to_string(options_.codePage));
            return;
        }
    }

    std::string WhatItDoes(const LineReport& line) const
    {
        std::u16string folder = FolderOf(line.code, options_);
        return "the device moves " + Shown(line.name) + " to " + Utf8(folder);
    }

    void CheckCode(LineReport& line)
    {
        char16_t code = line.code;
        switch (code) {
        case u'U': case u'W': case u'M': case u'T': case u'X':
            return;
        case u'w': case u'u':
            Add(line.number, 1, Severity::Warning,
                "lower-case " + CodeShown(code) + " is not a code: " + WhatItDoes(line) +
                    ", the default folder, as U does; write " + static_cast<char>(code - 0x20));
            return;
        case u'm':
            Add(line.number, 1, Severity::Error,
                "lower-case 'm' is not a code: " + WhatItDoes(line) + " (the default folder), not to " +
                    Utf8(kSystemFolder) + "; write M");
            return;
        case u'x':
            Add(line.number, 1, Severity::Error,
                "lower-case 'x' is not a code: " + WhatItDoes(line) + " (the default folder) instead of deleting it; write X");
            return;
        case u't':
            Add(line.number, 1, Severity::Error,
                "lower-case 't' is not a code: " + WhatItDoes(line) +
                    " as a file instead of deleting the key Software\\Apps\\" + Utf8(line.name) + "; write T");
            return;
        case u';': case u'#': case u'[':
            Add(line.number, 1, Severity::Error,
                CodeShown(code) + " starts no comment or section: every line is an entry, so " + WhatItDoes(line) +
                    " as for an unknown code");
            return;
        default:
            Add(line.number, 1, Severity::Warning,
                CodeShown(code) + " is not a code (U W M T X): " + WhatItDoes(line) +
                    ", the default folder, as U does; write U to say so");
        }
    }

    void CheckSeparator(const LineReport& line)
    {
        char16_t separator = line.text[1];
        bool letterOrDigit = (separator >= u'A' && separator <= u'Z') || (separator >= u'a' && separator <= u'z') ||
                             (separator >= u'0' && separator <= u'9');
        if (letterOrDigit)
            Add(line.number, Column(1), Severity::Warning,
                "the separator is " + CodeShown(separator) +
                    ", a letter or digit: the device never looks at position 2 and takes the name from position 3 on, " +
                    Shown(line.name) + " (is the separator missing?)");
    }

    // Keys keep their trailing spaces: only file names are trimmed.
    void CheckKeyTrailingSpace(const LineReport& line)
    {
        size_t end = line.name.find_last_not_of(u' ');
        if (end == line.name.size() - 1)
            return;
        size_t first = end == std::u16string::npos ? 0 : end + 1;
        Add(line.number, NameColumn(first), Severity::Warning,
            "the key name ends in a space: the device looks for " + Shown(line.target) +
                " with the space, and a key named without it is not deleted");
    }

    // A file name's trailing dots and spaces are dropped by the device.
    void CheckFileTrailingDotsAndSpaces(const LineReport& line)
    {
        size_t end = line.name.find_last_not_of(u". ");
        if (end == line.name.size() - 1 || end == std::u16string::npos || IsSeparator(line.name[end]))
            return;
        std::u16string trimmed = line.name.substr(0, end + 1);
        std::string what = line.name.back() == u' ' ? "a space" : "a dot";
        std::string does = line.action == Action::DeleteFile
                               ? "deletes " + Utf8(Join(options_.installDir, trimmed))
                               : "moves " + Shown(trimmed) + " to " + Utf8(Join(FolderOf(line.code, options_), trimmed));
        Add(line.number, NameColumn(end + 1), Severity::Warning,
            "the name ends in " + what + ": the device drops a name's trailing dots and spaces and " + does +
                "; write the name without them");
    }

    void CheckKey(LineReport& line)
    {
        line.target = std::u16string(kAppsKey) + line.name;
        if (MoveList_IsRooted(line.name.c_str())) {
            line.refusal = Refusal::Rooted;
            Stop(line, NameColumn(0),
                 "the key name " + Shown(line.name) +
                     " starts with a separator and would reach Software\\Apps itself: the device refuses it");
            return;
        }
        if (!KeyFits(line.name)) {
            line.refusal = Refusal::PathTooLong;
            Stop(line, NameColumn(0),
                 "the key Software\\Apps\\NAME would be " + std::to_string(line.target.size()) +
                     " characters, more than 259: the device refuses the line");
            return;
        }
        size_t parent = ParentComponent(line.name);
        if (parent != std::u16string::npos)
            Add(line.number, NameColumn(parent), Severity::Warning,
                "'..' in a key name is no step upwards: the registry takes it as a key named \"..\", so the device "
                "deletes " + Shown(line.target) + " under HKEY_LOCAL_MACHINE, most likely a key that does not exist");
        if (line.name.find(u"\\\\") != std::u16string::npos)
            Add(line.number, NameColumn(line.name.find(u"\\\\")), Severity::Warning,
                "two separators in a row: the registry takes them as one, so the device deletes " +
                    Utf8(SingleSeparators(line.target)) + " under HKEY_LOCAL_MACHINE");
        size_t control = std::find_if(line.name.begin(), line.name.end(), [](char16_t c) { return c < 0x20; }) -
                         line.name.begin();
        if (control < line.name.size())
            Add(line.number, NameColumn(control), Severity::Error,
                (line.name[control] == u'\n' || line.name[control] == u'\r'
                     ? LoneBreak(line.name[control]) + ", so it "
                     : std::string("a control character in the key name: the device ")) +
                    "looks for the key " + Shown(line.target) + ", which holds it, and deletes nothing");
        CheckKeyTrailingSpace(line);
        std::u16string key = Folded(line.target);
        auto earlier = keysDeleted_.find(key);
        if (earlier != keysDeleted_.end())
            Add(line.number, NameColumn(0), Severity::Warning,
                "line " + std::to_string(earlier->second) +
                    " already deletes this key: the device finds nothing left and passes over the line");
        else if (Room(keysDeleted_.size()))
            keysDeleted_[key] = line.number;
    }

    void CheckFile(LineReport& line)
    {
        line.source = Join(options_.installDir, line.name);
        if (line.action != Action::DeleteFile)
            line.target = Join(FolderOf(line.code, options_), line.name);
        if (MoveList_IsRooted(line.name.c_str())) {
            line.refusal = Refusal::Rooted;
            Stop(line, NameColumn(0),
                 "the name " + Shown(line.name) + " is rooted (starts with a separator): the device refuses names "
                 "that leave their folder");
            return;
        }
        size_t parent = ParentComponent(line.name);
        if (parent != std::u16string::npos) {
            line.refusal = Refusal::ParentStep;
            Stop(line, NameColumn(parent),
                 "the name " + Shown(line.name) + " steps up with '..': the device refuses names that leave their folder");
            return;
        }
        if (!PathFits(options_.installDir, line.name)) {
            line.refusal = Refusal::PathTooLong;
            Stop(line, NameColumn(0),
                 "the source path " + Utf8(options_.installDir) + "\\NAME would be " + std::to_string(line.source.size()) +
                     " characters, more than 259: the device refuses the line");
            return;
        }
        if (line.action != Action::DeleteFile && !PathFits(FolderOf(line.code, options_), line.name)) {
            line.refusal = Refusal::PathTooLong;
            Stop(line, NameColumn(0),
                 "the destination " + Utf8(FolderOf(line.code, options_)) + "\\NAME would be " +
                     std::to_string(line.target.size()) + " characters, more than 259: the device refuses the line");
            return;
        }
        if (CheckFileName(line))
            TrackFile(line);
    }

    // false when the name reaches no file, so that earlier and later lines
    // are not matched against it.
    bool CheckFileName(LineReport& line)
    {
        bool move = IsMove(line.action);
        auto bad = std::find_if(line.name.begin(), line.name.end(), IsInvalidNameChar);
        if (bad != line.name.end()) {
            size_t at = static_cast<size_t>(bad - line.name.begin());
            std::string what = *bad == u'\n' || *bad == u'\r'
                                   ? LoneBreak(*bad) + ", so the name " + Shown(line.name) + " holds it"
                                   : "the name " + Shown(line.name) + " holds " + CodeShown(*bad) +
                                         ", which no file name may hold";
            if (move)
                Stop(line, NameColumn(at), what + ": the copy fails with 123 ERROR_INVALID_NAME");
            else
                Add(line.number, NameColumn(at), Severity::Error,
                    what + ": the delete fails with 123 ERROR_INVALID_NAME and nothing is deleted");
            return false;
        }
        if (device::names::EndsInSeparator(line.name)) {
            std::string what = "the name " + Shown(line.name) + " ends in a separator: the device takes it for a folder";
            if (move)
                Stop(line, NameColumn(line.name.size() - 1),
                     what + ", so the copy fails (123 ERROR_INVALID_NAME where a file of that name is there)");
            else
                Add(line.number, NameColumn(line.name.size() - 1), Severity::Error,
                    what + ", so the delete fails (123 ERROR_INVALID_NAME where a file of that name is there) and "
                    "nothing is deleted");
            return false;
        }
        if (device::names::IsNetworkPath(line.source)) {
            std::string what = "the installation folder " + Utf8(options_.installDir) + " makes the source " +
                               Shown(line.source) + ", which starts with two separators: the device reads it as a "
                               "network path and ";
            if (move)
                Stop(line, NameColumn(0),
                     what + "the copy fails with 3 ERROR_PATH_NOT_FOUND; the exit step runs the pass once more");
            else
                Add(line.number, NameColumn(0), Severity::Error,
                    what + "the delete fails with 3 ERROR_PATH_NOT_FOUND and nothing is deleted");
            return false;
        }
        CheckFileTrailingDotsAndSpaces(line);
        size_t sub = line.name.find_last_of(u"\\/");
        if (move && sub != std::u16string::npos)
            Add(line.number, NameColumn(0), Severity::Warning,
                "the name reaches into a subfolder: the folder " +
                    Shown(Join(FolderOf(line.code, options_), line.name.substr(0, sub))) +
                    " must exist on the device, or the copy fails with 3 ERROR_PATH_NOT_FOUND and the exit step runs "
                    "the pass once more");
        return true;
    }

    void TrackFile(LineReport& line)
    {
        std::u16string source = Folded(line.source);
        auto gone = gone_.find(source);
        bool known = options_.packageFiles.has_value();
        bool missing = gone != gone_.end() || (known && !present_.count(source));
        std::string whyMissing =
            gone != gone_.end()        ? Shown(line.name) + ": line " + std::to_string(gone->second.line) + " already " + gone->second.what
            : inPackage_.count(source) ? Shown(line.name) + ": an earlier line already moved or deleted it"
                                       : "the package has no " + Shown(line.name);
        if (IsMove(line.action)) {
            if (Folded(line.target) == source) {
                Stop(line, NameColumn(0),
                     "the source and the destination are the same file " + Shown(line.source) +
                         ": the copy fails with 32 ERROR_SHARING_VIOLATION");
            } else if (missing) {
                Stop(line, NameColumn(0), whyMissing + ": the copy finds no file and fails with 2 ERROR_FILE_NOT_FOUND");
            }
            Forget(source, {line.number, "moved it to " + Utf8(line.target)});
            if (Room(present_.size(), inPackage_.size()))
                present_.insert(Folded(line.target));
            gone_.erase(Folded(line.target));
            return;
        }
        if (missing)
            Add(line.number, NameColumn(0), Severity::Warning,
                whyMissing + ": the device finds nothing to delete and passes over the line");
        Forget(source, {line.number, "deleted it"});
    }

    struct Gone {
        int line;
        std::string what;
    };

    // A file an earlier line took away: which line and how, while there is
    // room to remember it.
    void Forget(const std::u16string& source, Gone gone)
    {
        present_.erase(source);
        auto known = gone_.find(source);
        if (known != gone_.end())
            known->second = std::move(gone);
        else if (Room(gone_.size()))
            gone_.emplace(source, std::move(gone));
    }

    ListBytes& bytes_;
    const CheckOptions& options_;
    LineSink& sink_;
    std::vector<Diagnostic> pending_;  // the current line's
    std::optional<int> stopLine_;
    std::vector<size_t> offsets_;
    bool bom_ = false;
    bool utf16_ = false;
    std::map<std::u16string, Gone> gone_;
    std::set<std::u16string> present_;
    std::set<std::u16string> inPackage_;  // the package's files, before any line
    std::map<std::u16string, int> keysDeleted_;
};

}  // namespace

bool CheckResult::HasErrors() const
{
    return std::any_of(diagnostics.begin(), diagnostics.end(),
                       [](const Diagnostic& d) { return d.severity == Severity::Error; });
}

namespace {

void RequireCodePage(unsigned codePage)
{
    if (!device::CodePageSupported(codePage))
        throw std::invalid_argument("code page " + std::to_string(codePage) + " is not available");
}

class Collector final : public LineSink {
public:
    void Take(std::vector<Diagnostic>& diagnostics, LineReport* line) override
    {
        for (Diagnostic& d : diagnostics)
            result.diagnostics.push_back(std::move(d));
        if (line)
            result.lines.push_back(std::move(*line));
    }
    CheckResult result;
};

class Forwarder final : public LineSink {
public:
    explicit Forwarder(const ListVisitor& visitor) : visitor_(visitor) {}
    void Take(std::vector<Diagnostic>& diagnostics, LineReport* line) override
    {
        if (visitor_.onDiagnostic)
            for (const Diagnostic& d : diagnostics)
                visitor_.onDiagnostic(d);
        if (line && visitor_.onLine)
            visitor_.onLine(*line);
    }

private:
    const ListVisitor& visitor_;
};

}  // namespace

CheckResult CheckList(std::string_view bytes, const CheckOptions& options)
{
    RequireCodePage(options.codePage);
    MemoryBytes source(bytes);
    Collector collector;
    ListSummary summary = Checker(source, options, collector).Run();
    collector.result.stopLine = summary.stopLine;
    return std::move(collector.result);
}

ListSummary CheckListFile(const std::string& file, const CheckOptions& options, const ListVisitor& visitor)
{
    RequireCodePage(options.codePage);
    FileBytes source(file);
    Forwarder forwarder(visitor);
    return Checker(source, options, forwarder).Run();
}

ListSummary CheckListBytes(std::string_view bytes, const CheckOptions& options, const ListVisitor& visitor)
{
    RequireCodePage(options.codePage);
    MemoryBytes source(bytes);
    Forwarder forwarder(visitor);
    return Checker(source, options, forwarder).Run();
}

std::string_view ActionName(Action action)
{
    switch (action) {
    case Action::MoveDefault: return "move";
    case Action::MoveWindows: return "move";
    case Action::MoveSystem: return "move";
    case Action::DeleteKey: return "delete key";
    case Action::DeleteFile: return "delete file";
    case Action::None: return "refused";
    }
    return "refused";
}

std::string_view RefusalName(Refusal refusal)
{
    switch (refusal) {
    case Refusal::None: return "none";
    case Refusal::NulByte: return "nul-byte";
    case Refusal::TooLong: return "too-long";
    case Refusal::NoName: return "no-name";
    case Refusal::Rooted: return "rooted";
    case Refusal::ParentStep: return "parent-step";
    case Refusal::PathTooLong: return "path-too-long";
    }
    return "none";
}

std::string FormatDiagnostic(const std::string& file, const Diagnostic& d)
{
    return file + ":" + std::to_string(d.line) + ":" + std::to_string(d.column) + ": " +
           (d.severity == Severity::Error ? "error" : "warning") + ": " + d.message;
}

}  // namespace listcheck
