// listcheck.cpp - the move-list checker.
//
//   Printable        a device string as people read it (public)
//   SplitLine        one read of the pass: cut at CR LF, NUL and length
//   Convert          the line's bytes to the text the pass holds
//   ListBytes        the list's bytes, whole in memory or read from a file in
//                    pieces, so that a long list need not be held at once
//   Place            what the checker knows of one place a file can be in,
//                    kept by name in a NameTable (nametable.h)
//   Checker          per line: encoding, code, name, then what earlier lines
//                    did to the files and keys this one names; each line is
//                    handed on with its diagnostics as soon as it is checked
//
// What a line means is decided by the pass's own rules (movelist/rules.h),
// called here as the pass calls them, and what a name reaches by the
// device's (device::names); this file keeps the wording of the diagnostics
// and what it tracks from line to line.
//
// A line costs the same whatever the list's length and whatever the
// checker remembers: nothing on a line's way allocates once the line's
// buffers have grown to it, and every name is looked up by hash.
#include "sim/check/listcheck.h"
#include "sim/check/nametable.h"

#include "movelist/rules.h"

#include "coredll/host/device.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <fstream>
#include <span>
#include <stdexcept>
#include <type_traits>

namespace listcheck {

void AppendPrintable(std::string& out, std::u16string_view text)
{
    // Most text is printable ASCII: one byte a character, copied as it is
    // until a character that is not.
    size_t at = out.size();
    out.resize(at + text.size());
    char* to = out.data() + at;
    const char16_t* from = text.data();
    size_t i = 0;
    for (; i < text.size() && from[i] >= 0x20 && from[i] < 0x80; i++)
        to[i] = static_cast<char>(from[i]);
    out.resize(at + i);
    if (i == text.size())
        return;
    static constexpr char kHex[] = "0123456789ABCDEF";
    size_t run = i;  // start of the characters not yet written
    for (; i <= text.size(); i++) {
        if (i < text.size() && text[i] >= 0x20)
            continue;
        out += device::ToUtf8(text.substr(run, i - run));
        run = i + 1;
        if (i == text.size())
            break;
        char16_t c = text[i];
        if (c == u'\n')
            out += "\\n";
        else if (c == u'\r')
            out += "\\r";
        else if (c == u'\t')
            out += "\\t";
        else
            out.append({'\\', 'x', kHex[c >> 4], kHex[c & 15]});
    }
}

std::string Printable(std::u16string_view text)
{
    std::string out;
    AppendPrintable(out, text);
    return out;
}

namespace {

constexpr size_t kMaxLineBytes = MOVELIST_MAX_LINE_BYTES;
constexpr size_t kReadBytes = MOVELIST_READ_BYTES;
constexpr size_t kLineChars = MOVELIST_LINE_CHARS;
constexpr size_t kNameOffset = MOVELIST_NAME_OFFSET;

bool IsSeparator(char16_t c) { return MoveList_IsSeparator(c); }

// The device's rule for characters no name may hold, asked once for each
// ASCII character: every character of every file name is looked at.
const std::array<bool, 0x80> kForbiddenAscii = [] {
    std::array<bool, 0x80> forbidden{};
    for (char16_t c = 0; c < 0x80; c++)
        forbidden[c] = device::names::IsForbidden(c);
    return forbidden;
}();

bool IsForbidden(char16_t c) { return c < 0x80 ? kForbiddenAscii[c] : device::names::IsForbidden(c); }

// ---- text for messages ----
//
// A message is written piece by piece into its diagnostic's own storage,
// which the checker keeps from line to line: a list full of findings builds
// a message a line, and none of its pieces becomes a string of its own.

// Appends text as UTF-8; a run of ASCII is copied as it is.
void AppendUtf8(std::string& out, std::u16string_view text)
{
    size_t ascii = 0;
    while (ascii < text.size() && text[ascii] < 0x80)
        ascii++;
    size_t at = out.size();
    out.resize(at + ascii);
    std::copy(text.begin(), text.begin() + static_cast<std::ptrdiff_t>(ascii), out.begin() + static_cast<std::ptrdiff_t>(at));
    if (ascii < text.size())
        out += device::ToUtf8(text.substr(ascii));
}

// The pieces a message is made of, beside plain text and numbers.
struct Quoted {  // a device string as it reads in a message: quoted, control characters shown
    std::u16string_view text;
};
struct AsUtf8 {
    std::u16string_view text;
};
struct CodeOf {  // a line's code or separator: 'w', or \x01
    char16_t code;
};
struct HexByte {  // 0x8D
    unsigned char byte;
};
struct HexBytes {  // 0xC3 0xA9
    std::string_view bytes;
};

void AppendPiece(std::string& out, std::string_view text) { out += text; }
void AppendPiece(std::string& out, char c) { out += c; }
template <typename Number>
    requires(std::is_integral_v<Number> && !std::is_same_v<Number, bool> && !std::is_same_v<Number, char> &&
             !std::is_same_v<Number, char16_t>)
void AppendPiece(std::string& out, Number n)
{
    char digits[24];
    out.append(digits, std::to_chars(digits, digits + sizeof digits, n).ptr);
}
void AppendPiece(std::string& out, Quoted quoted)
{
    out += '"';
    AppendPrintable(out, quoted.text);
    out += '"';
}
void AppendPiece(std::string& out, AsUtf8 text) { AppendUtf8(out, text.text); }
void AppendPiece(std::string& out, HexByte hex)
{
    static constexpr char kHex[] = "0123456789ABCDEF";
    out.append({'0', 'x', kHex[hex.byte >> 4], kHex[hex.byte & 15]});
}
void AppendPiece(std::string& out, HexBytes hex)
{
    for (size_t i = 0; i < hex.bytes.size(); i++) {
        if (i)
            out += ' ';
        AppendPiece(out, HexByte{static_cast<unsigned char>(hex.bytes[i])});
    }
}
void AppendPiece(std::string& out, CodeOf code)
{
    if (code.code < 0x20) {
        static constexpr char kHex[] = "0123456789ABCDEF";
        out.append({'\\', 'x', kHex[code.code >> 4], kHex[code.code & 15]});
        return;
    }
    out += '\'';
    AppendUtf8(out, std::u16string_view(&code.code, 1));
    out += '\'';
}

// A piece worked out while the message is written: a function of out.
template <typename Write>
    requires std::is_invocable_v<const Write&, std::string&>
void AppendPiece(std::string& out, const Write& write)
{
    write(out);
}

template <typename... Pieces>
void AppendPieces(std::string& out, const Pieces&... pieces)
{
    (AppendPiece(out, pieces), ...);
}

// The pieces joined into a string of their own, for the rare messages that
// choose between texts.
template <typename... Pieces>
std::string Cat(const Pieces&... pieces)
{
    std::string out;
    AppendPieces(out, pieces...);
    return out;
}

std::string Utf8(std::u16string_view text) { return device::ToUtf8(text); }
std::string Shown(std::u16string_view text) { return Cat(Quoted{text}); }
std::string CodeShown(char16_t code) { return Cat(CodeOf{code}); }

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

// The line's bytes as the text the pass holds. Where the code page defines
// every byte the stand-in's conversion gives it without a platform call;
// otherwise the pass's own conversion does, so that the default characters
// are the device's exactly (that call is then counted and traced like any
// other platform call). false in the second case.
bool Convert(std::string_view raw, unsigned codePage, std::u16string& text)
{
    if (device::Decode(raw, codePage, text)) {
        // As the pass's buffer holds it: up to a NUL, within the buffer.
        text.resize(std::min({text.find(u'\0'), text.size(), kLineChars - 1}));
        return true;
    }
    CHAR bytes[MOVELIST_RAW_BYTES];
    WCHAR line[kLineChars] = {};
    std::copy(raw.begin(), raw.end(), bytes);
    MoveList_ConvertLine(codePage, bytes, static_cast<int>(raw.size()), line);
    text = line;
    return false;
}

// Byte offset in raw of each converted character, for columns: every
// single-byte code page has one byte a character, so only the others need
// them worked out.
void CharOffsets(std::string_view raw, unsigned codePage, size_t chars, std::vector<size_t>& offsets)
{
    offsets.clear();
    size_t at = 0;
    std::u16string piece;
    while (at < raw.size() && offsets.size() < chars) {
        size_t width = 1;
        size_t produced = 1;
        for (size_t w = 1; w <= 4 && at + w <= raw.size(); w++) {
            if (device::Decode(raw.substr(at, w), codePage, piece) && !piece.empty()) {
                width = w;
                produced = piece.size();
                break;
            }
        }
        for (size_t k = 0; k < produced; k++)
            offsets.push_back(at);
        at += width;
    }
    while (offsets.size() < chars)
        offsets.push_back(raw.size());
}

// ---- the pass's refusals of a name ----

// The offset of the first component that names the parent folder, or npos.
size_t ParentComponent(const std::u16string& name)
{
    int at = MoveList_ParentStepAt(name.c_str());
    return at < 0 ? std::u16string::npos : static_cast<size_t>(at);
}

// Whether the pass composes folder "\" name within MAX_PATH.
bool PathFits(LPCWSTR folder, const std::u16string& name) { return MoveList_PathFits(folder, name.c_str()); }

bool KeyFits(const std::u16string& name) { return MoveList_AppKeyFits(name.c_str()); }

// folder "\" name into out, whose storage is kept from line to line.
void JoinInto(std::u16string& out, std::u16string_view folder, std::u16string_view name)
{
    out.reserve(folder.size() + 1 + name.size());
    out.assign(folder);
    out += u'\\';
    out += name;
}

std::u16string Join(std::u16string_view folder, std::u16string_view name)
{
    std::u16string out;
    JoinInto(out, folder, name);
    return out;
}

Action ActionOf(char16_t code)
{
    switch (MoveList_ActionFor(code)) {
    case MOVELIST_ACTION_MOVE_WINDOWS: return Action::MoveWindows;
    case MOVELIST_ACTION_MOVE_SYSTEM: return Action::MoveSystem;
    case MOVELIST_ACTION_DELETE_KEY: return Action::DeleteKey;
    case MOVELIST_ACTION_DELETE_FILE: return Action::DeleteFile;
    case MOVELIST_ACTION_MOVE_DEFAULT: break;
    }
    return Action::MoveDefault;
}

bool IsMove(Action action)
{
    return action == Action::MoveDefault || action == Action::MoveWindows || action == Action::MoveSystem;
}

LPCWSTR FolderOf(char16_t code, const CheckOptions& options)
{
    return MoveList_FolderFor(code, options.defaultDir.c_str());
}

// A key path as the registry reads it, its separators single.
std::u16string AsTheRegistryReads(std::u16string_view key)
{
    std::u16string out;
    for (std::u16string_view part : device::SubKeyComponents(key)) {
        if (!out.empty())
            out += u'\\';
        out += part;
    }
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
// The line is the checker's own, reused for the next one: a sink that
// keeps it takes a copy or moves it out.
class LineSink {
public:
    virtual ~LineSink() = default;
    virtual void Take(std::span<Diagnostic> diagnostics, LineReport* line) = 0;
};

class Checker {
public:
    Checker(ListBytes& bytes, const CheckOptions& options, LineSink& sink)
        : bytes_(bytes), options_(options), sink_(sink), defaultDirText_(Utf8(options.defaultDir))
    {
        if (options.packageFiles)
            for (const std::u16string& file : *options.packageFiles) {
                Place& place = files_.Obtain(device::names::Canonical(Join(options.installDir, file)));
                place.inPackage = place.present = true;
            }
        packageFiles_ = present_ = files_.size();
    }

    ListSummary Run()
    {
        CheckEncoding();
        size_t offset = 0;
        int number = 0;
        while (offset < bytes_.Size()) {
            LineReport& line = Fresh();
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
    // What the checker knows of one place a file can be in: which earlier
    // line took its file away, and where it moved it, is kept only while
    // there is room to remember it.
    struct Place {
        bool inPackage = false;  // the package holds a file there, before any line
        bool present = false;    // a file is there, as far as the lines so far tell
        int goneLine = 0;        // the line that took its file away, or 0
        std::string movedTo;     // where that line moved it; empty: deleted
    };

    // The line's report, cleared, its strings keeping their storage.
    LineReport& Fresh()
    {
        LineReport& line = line_;
        line.text.clear();
        line.code = 0;
        line.name.clear();
        line.action = Action::None;
        line.source.clear();
        line.target.clear();
        line.reached = true;
        line.stops = false;
        line.stopReason.clear();
        offsetsKnown_ = false;
        return line;
    }

    // A new diagnostic of the line, its message empty: the storage of the
    // line's earlier diagnostics is kept from line to line.
    std::string& NewDiagnostic(int line, size_t column, Severity severity)
    {
        if (pendingCount_ == pending_.size())
            pending_.emplace_back();
        Diagnostic& d = pending_[pendingCount_++];
        d.line = line;
        d.column = static_cast<int>(column);
        d.severity = severity;
        d.message.clear();
        return d.message;
    }

    template <typename... Pieces>
    void Add(int line, size_t column, Severity severity, const Pieces&... pieces)
    {
        AppendPieces(NewDiagnostic(line, column, severity), pieces...);
    }

    // A line's diagnostics in column order, then the line; the first line
    // that stops the pass is the last one the pass reaches.
    void HandOn(LineReport* line)
    {
        // A line has a few findings at most: sorted in place, stably, by
        // swapping, which keeps every message's storage.
        for (size_t i = 1; i < pendingCount_; i++)
            for (size_t j = i; j > 0 && pending_[j].column < pending_[j - 1].column; j--)
                std::swap(pending_[j], pending_[j - 1]);
        if (line) {
            if (stopLine_)
                line->reached = false;
            else if (line->stops)
                stopLine_ = line->number;
        }
        sink_.Take(std::span<Diagnostic>(pending_.data(), pendingCount_), line);
        pendingCount_ = 0;
    }

    // Whether one more name of an earlier line fits what the caller lets
    // the checker remember.
    bool Room(size_t held, size_t given = 0) const { return held - std::min(held, given) < options_.rememberedNames; }

    // The pass stops at this line; the first such line ends the pass.
    template <typename... Pieces>
    void Stop(LineReport& line, size_t column, const Pieces&... pieces)
    {
        std::string& message = NewDiagnostic(line.number, column, Severity::Error);
        AppendPieces(message, pieces...);
        if (!line.stops) {
            line.stops = true;
            line.stopReason.assign(message);
        }
        message += "; the pass stops here";
    }

    // Asked only at a line with a NUL byte: counting the list's NUL bytes
    // reads it whole once more.
    bool LooksLikeUtf16() const
    {
        if (bom_)
            return false;
        std::string_view head = bytes_.Read(0, 2);
        if (head == "\xFF\xFE" || head == "\xFE\xFF")
            return true;
        return bytes_.Size() >= 4 && bytes_.CountNuls() * 3 >= bytes_.Size();
    }

    void CheckEncoding() { bom_ = bytes_.Read(0, 3) == "\xEF\xBB\xBF"; }

    void CheckLine(LineReport& line, const Split& split)
    {
        // Only the bytes one read of the pass takes matter, even of a line
        // that is too long.
        raw_.assign(bytes_.Read(line.offset, std::min(line.length, kReadBytes)));
        const std::string& raw = raw_;
        if (line.number == 1 && bom_ && line.refusal != Refusal::None)
            Add(1, 1, Severity::Error,
                "the list starts with a UTF-8 byte-order mark: the device reads its bytes as part of line 1; save the "
                "list as plain ANSI text without a byte-order mark");
        if (line.refusal == Refusal::NulByte) {
            if (!utf16_)
                utf16_ = LooksLikeUtf16();
            std::string why = *utf16_ ? "the list looks saved as UTF-16 (NUL bytes between its characters): save it as "
                                       "ANSI text in code page " + std::to_string(options_.codePage) + "; "
                                     : "";
            Stop(line, split.badByte + 1, why + "a NUL byte before the line's CR LF: the device refuses the line");
            return;
        }
        if (line.refusal == Refusal::TooLong) {
            RefuseTooLong(line, raw);
            return;
        }

        if (!Convert(raw, options_.codePage, line.text))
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
        line.name.assign(line.text, kNameOffset);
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

    // The column of the current line's character charIndex: its byte in
    // the line, from 1.
    size_t Column(size_t charIndex)
    {
        size_t chars = line_.text.size() + 1;
        if (chars == raw_.size() + 1)  // one byte a character: every single-byte code page
            return std::min(charIndex, chars - 1) + 1;
        if (!offsetsKnown_) {
            CharOffsets(raw_, options_.codePage, chars, offsets_);
            offsetsKnown_ = true;
        }
        return (charIndex < offsets_.size() ? offsets_[charIndex] : offsets_.empty() ? 0 : offsets_.back()) + 1;
    }
    size_t NameColumn(size_t nameIndex) { return Column(kNameOffset + nameIndex); }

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
        std::u16string decoded;
        while (good > 0 && !device::Decode(raw.substr(0, good), options_.codePage, decoded))
            good--;
        Add(line.number, good + 1, Severity::Warning, "byte ",
            HexByte{static_cast<unsigned char>(raw[std::min(good, raw.size() - 1)])}, " has no character in code page ",
            options_.codePage, ": the device puts its default character in its place and reads the line as ",
            Quoted{line.text});
    }

    void ReportUtf8(LineReport& line, std::string_view raw)
    {
        for (size_t i = 0; i < raw.size(); i++) {
            if (static_cast<unsigned char>(raw[i]) < 0x80)
                continue;
            if (line.number == 1 && bom_ && i < 3)
                continue;
            size_t width = Utf8SequenceAt(raw, i);
            if (width == 0)
                continue;
            std::string_view sequence = raw.substr(i, width);
            auto device = device::Decode(sequence, options_.codePage);
            Add(line.number, i + 1, Severity::Warning,
                "the bytes " + Cat(HexBytes{sequence}) + " are \"" + std::string(sequence) + "\" in UTF-8: in code page " +
                    std::to_string(options_.codePage) + " the device reads them as " +
                    Shown(device ? *device : u"?") + "; save the list in code page " +
                    std::to_string(options_.codePage));
            return;
        }
    }

    auto WhatItDoes(const LineReport& line) const
    {
        return [&line, this](std::string& out) {
            AppendPieces(out, "the device moves ", Quoted{line.name}, " to ", FolderText(line.code));
        };
    }

    // The folder a code moves its file to, as messages name it.
    const std::string& FolderText(char16_t code) const
    {
        LPCWSTR folder = FolderOf(code, options_);
        return folder == options_.defaultDir.c_str() ? defaultDirText_ : Utf8Of(folder);
    }

    // The UTF-8 of a folder the rules name, made once.
    const std::string& Utf8Of(LPCWSTR folder) const
    {
        auto known = std::find_if(folderTexts_.begin(), folderTexts_.end(),
                                  [&](const auto& text) { return text.first == folder; });
        if (known == folderTexts_.end())
            known = folderTexts_.insert(folderTexts_.end(), {folder, Utf8(folder)});
        return known->second;
    }

    void CheckCode(LineReport& line)
    {
        char16_t code = line.code;
        switch (code) {
        case u'U': case u'W': case u'M': case u'T': case u'X':
            return;
        case u'w': case u'u': {
            const char upper = static_cast<char>(code - 0x20);
            Add(line.number, 1, Severity::Warning,
                "lower-case ", CodeOf{code}, " is not a code: ", WhatItDoes(line),
                ", the default folder, as U does; write ", upper);
            return;
        }
        case u'm':
            Add(line.number, 1, Severity::Error,
                "lower-case 'm' is not a code: ", WhatItDoes(line), " (the default folder), not to ",
                AsUtf8{kSystemFolder}, "; write M");
            return;
        case u'x':
            Add(line.number, 1, Severity::Error,
                "lower-case 'x' is not a code: ", WhatItDoes(line),
                " (the default folder) instead of deleting it; write X");
            return;
        case u't':
            Add(line.number, 1, Severity::Error,
                "lower-case 't' is not a code: ", WhatItDoes(line),
                " as a file instead of deleting the key Software\\Apps\\", AsUtf8{line.name}, "; write T");
            return;
        case u';': case u'#': case u'[':
            Add(line.number, 1, Severity::Error,
                CodeOf{code}, " starts no comment or section: every line is an entry, so ", WhatItDoes(line),
                " as for an unknown code");
            return;
        default:
            Add(line.number, 1, Severity::Warning,
                CodeOf{code}, " is not a code (U W M T X): ", WhatItDoes(line),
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
            "the key name ends in a space: the device looks for ", Quoted{line.target},
                 " with the space, and a key named without it is not deleted");
    }

    // A file name's trailing dots and spaces are dropped by the device.
    void CheckFileTrailingDotsAndSpaces(const LineReport& line)
    {
        size_t end = line.name.find_last_not_of(u". ");
        if (end == line.name.size() - 1 || end == std::u16string::npos || IsSeparator(line.name[end]))
            return;
        std::u16string_view trimmed = std::u16string_view(line.name).substr(0, end + 1);
        std::string_view what = line.name.back() == u' ' ? "a space" : "a dot";
        auto does = [&](std::string& out) {
            if (line.action == Action::DeleteFile) {
                JoinInto(scratch_, options_.installDir, trimmed);
                AppendPieces(out, "deletes ", AsUtf8{scratch_});
            } else {
                JoinInto(scratch_, FolderOf(line.code, options_), trimmed);
                AppendPieces(out, "moves ", Quoted{trimmed}, " to ", AsUtf8{scratch_});
            }
        };
        Add(line.number, NameColumn(end + 1), Severity::Warning, "the name ends in ", what,
            ": the device drops a name's trailing dots and spaces and ", does, "; write the name without them");
    }

    void CheckKey(LineReport& line)
    {
        line.target.assign(kAppsKey);
        line.target += line.name;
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
                    Utf8(AsTheRegistryReads(line.target)) + " under HKEY_LOCAL_MACHINE");
        size_t control = std::find_if(line.name.begin(), line.name.end(), [](char16_t c) { return c < 0x20; }) -
                         line.name.begin();
        if (control < line.name.size())
            Add(line.number, NameColumn(control), Severity::Error,
                (line.name[control] == u'\n' || line.name[control] == u'\r'
                     ? LoneBreak(line.name[control]) + ", so it "
                     : std::string("a control character in the key name: the device ")) +
                    "looks for the key " + Shown(line.target) + ", which holds it, and deletes nothing");
        CheckKeyTrailingSpace(line);
        device::names::Canonical(line.target, folded_);
        if (const int* earlier = keysDeleted_.Find(folded_))
            Add(line.number, NameColumn(0), Severity::Warning, "line ", *earlier,
                " already deletes this key: the device finds nothing left and passes over the line");
        else if (Room(keysDeleted_.size()))
            keysDeleted_.Obtain(folded_) = line.number;
    }

    void CheckFile(LineReport& line)
    {
        JoinInto(line.source, options_.installDir, line.name);
        if (line.action != Action::DeleteFile)
            JoinInto(line.target, FolderOf(line.code, options_), line.name);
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
        if (!PathFits(options_.installDir.c_str(), line.name)) {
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
        auto bad = std::find_if(line.name.begin(), line.name.end(), IsForbidden);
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
        if (move && sub != std::u16string::npos) {
            JoinInto(scratch_, FolderOf(line.code, options_), std::u16string_view(line.name).substr(0, sub));
            Add(line.number, NameColumn(0), Severity::Warning, "the name reaches into a subfolder: the folder ",
                Quoted{scratch_},
                " must exist on the device, or the copy fails with 3 ERROR_PATH_NOT_FOUND and the exit step "
                "runs the pass once more");
        }
        return true;
    }

    // Why the file this line names is not there to move or delete.
    static auto WhyMissing(const LineReport& line, const Place* place)
    {
        return [&line, place](std::string& out) {
            if (place && place->goneLine)
                AppendPieces(out, Quoted{line.name}, ": line ", place->goneLine, " already ",
                             place->movedTo.empty() ? "deleted it" : "moved it to ", place->movedTo);
            else if (place && place->inPackage)
                AppendPieces(out, Quoted{line.name}, ": an earlier line already moved or deleted it");
            else
                AppendPieces(out, "the package has no ", Quoted{line.name});
        };
    }

    void TrackFile(LineReport& line)
    {
        device::names::Canonical(line.source, source_);
        bool move = IsMove(line.action);
        if (move) {
            // Read while the source is looked up: a move looks up two places
            // that are rarely in the cache, and waits for memory once.
            device::names::Canonical(line.target, folded_);
            foldedHash_ = files_.Hash(folded_);
            files_.Prefetch(foldedHash_);
        }
        Place* place = Find(source_);
        bool missing = (place && place->goneLine) || (options_.packageFiles && !(place && place->present));
        if (move) {
            if (folded_ == source_) {
                Stop(line, NameColumn(0), "the source and the destination are the same file ", Quoted{line.source},
                         ": the copy fails with 32 ERROR_SHARING_VIOLATION");
            } else if (missing) {
                Stop(line, NameColumn(0), WhyMissing(line, place),
                     ": the copy finds no file and fails with 2 ERROR_FILE_NOT_FOUND");
            }
            Forget(place, line.number, &line.target);
            Arrive();
            return;
        }
        if (missing)
            Add(line.number, NameColumn(0), Severity::Warning, WhyMissing(line, place),
                ": the device finds nothing to delete and passes over the line");
        Forget(place, line.number, nullptr);
    }

    Place* Find(const std::u16string& name) { return files_.Find(name); }

    // A place that no longer tells anything is dropped, so that what the
    // checker holds stays within what it may remember.
    void DropIfEmpty(const std::u16string& name, const Place& place)
    {
        if (!place.inPackage && !place.present && !place.goneLine)
            files_.Erase(name);
    }

    // The file at source_ (place, when the checker knows it) is gone from
    // this line on: deleted, or moved to movedTo. Which line took it is
    // remembered while there is room.
    void Forget(Place* place, int line, const std::u16string* movedTo)
    {
        if (place && place->present) {
            place->present = false;
            present_--;
        }
        if (!place || !place->goneLine) {
            if (!Room(gone_)) {
                if (place)
                    DropIfEmpty(source_, *place);
                return;
            }
            if (!place)
                place = &files_.Obtain(source_);
            gone_++;
        }
        place->goneLine = line;
        place->movedTo.clear();
        if (movedTo)
            AppendUtf8(place->movedTo, *movedTo);
    }

    // A file moved to folded_: there from this line on (while there is room
    // to remember it), and no longer taken away.
    void Arrive()
    {
        Place* place = files_.Find(folded_, foldedHash_);
        if (!place && !Room(present_, packageFiles_))
            return;
        if (!place)
            place = &files_.Obtain(folded_);
        if (!place->present && Room(present_, packageFiles_)) {
            place->present = true;
            present_++;
        }
        if (place->goneLine) {
            place->goneLine = 0;
            place->movedTo.clear();
            gone_--;
        }
        DropIfEmpty(folded_, *place);
    }

    ListBytes& bytes_;
    const CheckOptions& options_;
    LineSink& sink_;
    LineReport line_;                  // the line being checked
    std::string raw_;                  // its bytes, as one read of the pass takes them
    std::vector<Diagnostic> pending_;  // its diagnostics, the first pendingCount_; the rest keep their storage
    size_t pendingCount_ = 0;
    std::vector<size_t> offsets_;      // its characters' bytes, where a character is not one byte
    bool offsetsKnown_ = false;
    std::u16string source_;            // its source's place (device::names::Canonical)
    std::u16string folded_;            // its destination's or key's place
    uint32_t foldedHash_ = 0;          // its destination's place's hash in files_
    std::u16string scratch_;           // a path a message names, made in place
    std::optional<int> stopLine_;
    std::string defaultDirText_;  // the default folder as messages name it
    mutable std::vector<std::pair<LPCWSTR, std::string>> folderTexts_;  // and the folders the rules name
    bool bom_ = false;
    std::optional<bool> utf16_;  // the list looks saved as UTF-16, once asked
    NameTable<Place> files_;   // by place (device::names::Canonical)
    size_t packageFiles_ = 0;  // places the package fills
    size_t present_ = 0;       // places known to hold a file
    size_t gone_ = 0;          // places known to have lost theirs, and to which line
    NameTable<int> keysDeleted_;  // the line that deleted each key, by key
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
    void Take(std::span<Diagnostic> diagnostics, LineReport* line) override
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
    void Take(std::span<Diagnostic> diagnostics, LineReport* line) override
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

std::string_view ActionName(const LineReport& line)
{
    return line.refusal != Refusal::None ? ActionName(Action::None) : ActionName(line.action);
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
