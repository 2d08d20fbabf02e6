// regfile.cpp - the registry's text files, as users already edit them:
// "Windows Registry Editor Version 5.00" (UTF-16LE, or UTF-8) and
// "REGEDIT4" (ANSI in the device's code page). Written as 5.00 in UTF-16LE.
#include "coredll/host/hostdoor.h"
#include "coredll/host/internal.h"

#include <array>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <algorithm>
#include <sys/stat.h>
#include <system_error>
#include <unistd.h>

namespace device {
namespace {

constexpr std::u16string_view kHeader5 = u"Windows Registry Editor Version 5.00";
constexpr std::u16string_view kHeader4 = u"REGEDIT4";

std::u16string_view TrimView(std::u16string_view text)
{
    size_t start = 0, end = text.size();
    while (start < end && (text[start] == u' ' || text[start] == u'\t'))
        start++;
    while (end > start && (text[end - 1] == u' ' || text[end - 1] == u'\t' || text[end - 1] == u'\r'))
        end--;
    return text.substr(start, end - start);
}

std::u16string Trim(std::u16string_view text) { return std::u16string(TrimView(text)); }

std::string Hex(unsigned char byte)
{
    char text[8];
    std::snprintf(text, sizeof text, "0x%02X", byte);
    return text;
}

int LineAt(std::string_view bytes, size_t at)
{
    return 1 + static_cast<int>(std::count(bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(at), '\n'));
}

// Where UTF-8 breaks off (a byte no sequence starts with, or a sequence cut
// short), as FromUtf8 would put U+FFFD there; npos when it never does.
size_t FirstBadUtf8(std::string_view bytes)
{
    for (size_t i = 0; i < bytes.size();) {
        unsigned char b = static_cast<unsigned char>(bytes[i]);
        size_t extra = b < 0x80 ? 0 : b >= 0xF0 ? 3 : b >= 0xE0 ? 2 : b >= 0xC0 ? 1 : SIZE_MAX;
        if (extra == SIZE_MAX)
            return i;
        for (size_t k = 1; k <= extra; k++)
            if (i + k >= bytes.size() || (static_cast<unsigned char>(bytes[i + k]) & 0xC0) != 0x80)
                return i;
        i += extra + 1;
    }
    return std::string_view::npos;
}

// Text of a REGEDIT4 file that the device's code page reads and writes
// back the same. Code page 1252 reads its five undefined bytes as the
// characters of the same number, as the device does, but has no bytes to
// write them back with.
std::optional<std::u16string> DecodeBothWays(std::string_view bytes, unsigned codePage)
{
    auto text = Decode(bytes, codePage);
    if (!text)
        return std::nullopt;
    // Each byte that reads alone as a character which writes back is fine
    // wherever it stands; only a byte that does not (a lead byte, one of
    // 1252's five) needs the whole text written back to tell.
    std::array<bool, 256> present{};
    for (char b : bytes)
        present[static_cast<unsigned char>(b)] = true;
    for (int b = 0x80; b < 0x100; b++) {
        if (!present[static_cast<size_t>(b)])
            continue;
        char byte = static_cast<char>(b);
        auto alone = Decode(std::string_view(&byte, 1), codePage);
        if (!alone || Encode(*alone, codePage) != std::string(1, byte))
            return Encode(*text, codePage) ? text : std::nullopt;
    }
    return text;
}

// A REGEDIT4 file that the code page cannot read and write back: the first
// line that holds such bytes, and the first byte there that begins no
// character.
[[noreturn]] void UndefinedInCodePage(std::string_view bytes, unsigned codePage, const std::string& file)
{
    size_t start = 0;
    for (int line = 1;; line++) {
        size_t end = std::min(bytes.find('\n', start), bytes.size());
        std::string_view text = bytes.substr(start, end - start);
        if (end == bytes.size() || !DecodeBothWays(text, codePage)) {
            std::string which;
            for (size_t i = 0; i < text.size() && which.empty(); i++)
                if (!DecodeBothWays(text.substr(i, 1), codePage) && !DecodeBothWays(text.substr(i, 2), codePage))
                    which = " (the first is " + Hex(static_cast<unsigned char>(text[i])) + ")";
            throw RegFileError(file, line, "a REGEDIT4 file is in the device's code page, and code page " +
                                               std::to_string(codePage) + " defines no character for bytes on this "
                                               "line" + which);
        }
        start = end + 1;
    }
}

// The file's text: UTF-16LE after its byte-order mark, REGEDIT4 in the
// device's code page, anything else UTF-8. Bytes that its encoding does
// not define are refused here, never replaced: what is read is what is
// written back.
std::u16string DecodeFile(std::string_view bytes, const std::string& file, bool& ansi)
{
    ansi = false;
    if (bytes.size() >= 2 && static_cast<unsigned char>(bytes[0]) == 0xFF &&
        static_cast<unsigned char>(bytes[1]) == 0xFE) {
        if (bytes.size() % 2 != 0)
            throw RegFileError(file, 0, "a UTF-16 file of an odd number of bytes: its last character is cut short");
        std::u16string text((bytes.size() - 2) / 2, u'\0');
        std::memcpy(text.data(), bytes.data() + 2, text.size() * 2);
        return text;
    }
    if (bytes.substr(0, kHeader4.size()) == "REGEDIT4") {
        ansi = true;
        auto text = DecodeBothWays(bytes, CodePage());
        if (!text)
            UndefinedInCodePage(bytes, CodePage(), file);
        return *text;
    }
    if (bytes.size() >= 3 && bytes.substr(0, 3) == "\xEF\xBB\xBF")
        bytes.remove_prefix(3);
    if (size_t bad = FirstBadUtf8(bytes); bad != std::string_view::npos)
        throw RegFileError(file, LineAt(bytes, bad), "the byte " + Hex(static_cast<unsigned char>(bytes[bad])) +
                                                         " is not UTF-8, which a file other than REGEDIT4 is read in");
    return FromUtf8(bytes);
}

void FormatValue(const RegValue& value, bool ansi, std::u16string& out);

// The longest root name a key line is written with: "[HKLM\X]" is written
// "[HKEY_LOCAL_MACHINE\X]".
constexpr size_t kLongestRootName = 18;

class Parser {
public:
    Parser(std::u16string text, bool ansi, std::string file) : text_(std::move(text)), ansi_(ansi), file_(std::move(file)) {}

    Registry Run()
    {
        int line = 0;
        std::u16string_view first;
        while (NextLine(first, line) && TrimView(first).empty()) {
        }
        if (TrimView(first) != kHeader5 && TrimView(first) != kHeader4)
            Error(line, "not a registry file: the first line must be \"Windows Registry Editor Version 5.00\" or "
                        "\"REGEDIT4\"");
        std::u16string_view raw;
        while (NextLine(raw, line)) {
            line_ = line;
            std::u16string_view text = TrimView(raw);
            // Long hex data goes on over lines ended by a backslash, joined
            // in one pass over them.
            std::u16string joined;
            if (!text.empty() && text.back() == u'\\' && IsHexValue(text)) {
                joined = text;
                std::u16string_view more;
                while (!joined.empty() && joined.back() == u'\\' && NextLine(more, line)) {
                    joined.pop_back();
                    joined += TrimView(more);
                }
                text = joined;
            }
            if (text.empty() || text[0] == u';')
                continue;
            if (text[0] == u'[')
                Section(text);
            else
                ValueLine(text);
        }
        return std::move(registry_);
    }

private:
    [[noreturn]] void Error(int line, const std::string& message) { throw RegFileError(file_, line, message); }
    [[noreturn]] void Error(const std::string& message) { Error(line_, message); }

    // The next line of the text, read where it stands: no line is copied.
    bool NextLine(std::u16string_view& line, int& number)
    {
        if (at_ > text_.size())
            return false;
        size_t end = std::min(text_.find(u'\n', at_), text_.size());
        line = std::u16string_view(text_).substr(at_, end - at_);
        at_ = end + 1;
        number++;
        return true;
    }

    // What the registry read so far takes, as keys and values and as the
    // text it is written as: bounded where each is read, so that what
    // setupsim writes always reads again and memory follows the bound.
    void Grew(size_t entries, size_t chars)
    {
        entries_ += entries;
        chars_ += chars;
        if (entries_ > kMaxRegEntries)
            Error("the registry holds more than " + std::to_string(kMaxRegEntries) + " keys and values, its bound");
        if (chars_ > kMaxRegTextChars)
            Error("the registry would be written as more than " + std::to_string(kMaxRegTextChars >> 20) +
                  " Mi characters, its bound");
    }

    static bool IsHexValue(std::u16string_view line)
    {
        size_t eq = line.find(u"=hex");
        return eq != std::u16string_view::npos;
    }

    void Section(std::u16string_view line)
    {
        if (line.back() != u']')
            Error("a key line must end with ']'");
        bool remove = line.size() > 1 && line[1] == u'-';
        std::u16string_view path = line.substr(remove ? 2 : 1, line.size() - (remove ? 3 : 2));
        if (path.empty())
            Error("empty key name");
        if (std::count(path.begin(), path.end(), u'\\') > static_cast<std::ptrdiff_t>(kMaxKeyDepth))
            Error("the key is nested deeper than " + std::to_string(kMaxKeyDepth) + " levels");
        if (remove) {
            registry_.Delete(path);
            current_ = nullptr;
            return;
        }
        size_t made = 0;
        current_ = registry_.Create(path, &made);
        if (!current_)
            Error("unknown root key in [" + ToUtf8(path) + "]");
        size_t root = std::min(path.find(u'\\'), path.size());
        Grew(made, kLongestRootName + (path.size() - root) + 7);  // "[", "]\r\n", and "\r\n" after its values
    }

    // A quoted string starting at pos; pos ends after the closing quote.
    std::u16string Quoted(std::u16string_view line, size_t& pos)
    {
        std::u16string out;
        for (pos++; pos < line.size(); pos++) {
            char16_t c = line[pos];
            if (c == u'"') {
                pos++;
                return out;
            }
            if (c == u'\\' && pos + 1 < line.size())
                c = line[++pos];
            out += c;
        }
        Error("missing closing '\"'");
    }

    static int HexDigit(char16_t c)
    {
        if (c >= u'0' && c <= u'9')
            return c - u'0';
        if (c >= u'a' && c <= u'f')
            return c - u'a' + 10;
        if (c >= u'A' && c <= u'F')
            return c - u'A' + 10;
        return -1;
    }

    std::vector<uint8_t> HexBytes(std::u16string_view text)
    {
        std::vector<uint8_t> bytes;
        std::u16string item;
        auto flush = [&] {
            std::u16string t = Trim(item);
            item.clear();
            if (t.empty())
                return;
            if (t.size() > 2 || HexDigit(t[0]) < 0 || (t.size() == 2 && HexDigit(t[1]) < 0))
                Error("bad hex byte \"" + ToUtf8(t) + "\"");
            bytes.push_back(static_cast<uint8_t>(t.size() == 1 ? HexDigit(t[0]) : HexDigit(t[0]) * 16 + HexDigit(t[1])));
        };
        for (char16_t c : text) {
            if (c == u',')
                flush();
            else
                item += c;
        }
        flush();
        return bytes;
    }

    static std::vector<uint8_t> Utf16Bytes(std::u16string_view text)
    {
        std::vector<uint8_t> bytes;
        for (char16_t c : text) {
            bytes.push_back(static_cast<uint8_t>(c & 0xFF));
            bytes.push_back(static_cast<uint8_t>(c >> 8));
        }
        bytes.push_back(0);
        bytes.push_back(0);
        return bytes;
    }

    void ValueLine(std::u16string_view line)
    {
        if (!current_)
            Error("a value outside any key");
        RegValue value;
        size_t pos = 0;
        if (line[0] == u'@')
            pos = 1;
        else if (line[0] == u'"')
            value.name = Quoted(line, pos);
        else
            Error("expected a key in [brackets], a value name in quotes or '@'");
        while (pos < line.size() && line[pos] == u' ')
            pos++;
        if (pos >= line.size() || line[pos] != u'=')
            Error("expected '=' after the value name");
        std::u16string_view data = TrimView(line.substr(pos + 1));
        if (data == u"-") {
            if (current_->RemoveValue(value.name))
                entries_--;
            return;
        }
        if (!data.empty() && data[0] == u'"') {
            size_t at = 0;
            std::u16string text = Quoted(data, at);
            if (!TrimView(data.substr(at)).empty())
                Error("text after the closing '\"'");
            value.type = kRegSz;
            value.data = Utf16Bytes(text);
        } else if (data.rfind(u"dword:", 0) == 0) {
            std::u16string_view digits = data.substr(6);
            if (digits.empty() || digits.size() > 8)
                Error("dword needs 1 to 8 hex digits");
            uint32_t number = 0;
            for (char16_t c : digits) {
                if (HexDigit(c) < 0)
                    Error("bad hex digit in dword");
                number = number * 16 + static_cast<uint32_t>(HexDigit(c));
            }
            value.type = kRegDword;
            value.data = {static_cast<uint8_t>(number), static_cast<uint8_t>(number >> 8),
                          static_cast<uint8_t>(number >> 16), static_cast<uint8_t>(number >> 24)};
        } else if (data.rfind(u"hex", 0) == 0) {
            size_t colon = data.find(u':');
            if (colon == std::u16string::npos)
                Error("hex data needs ':'");
            std::u16string_view kind = data.substr(3, colon - 3);
            value.type = kRegBinary;
            if (!kind.empty()) {
                if (kind.size() < 3 || kind.front() != u'(' || kind.back() != u')')
                    Error("expected hex(type):");
                uint32_t type = 0;
                for (char16_t c : kind.substr(1, kind.size() - 2)) {
                    if (HexDigit(c) < 0)
                        Error("bad hex digit in hex(type)");
                    type = type * 16 + static_cast<uint32_t>(HexDigit(c));
                }
                value.type = type;
            }
            value.data = HexBytes(data.substr(colon + 1));
            // REGEDIT4 keeps text values in ANSI; the registry holds them
            // wide, a character for each, its NULs as they stand.
            if (ansi_ && (value.type == kRegExpandSz || value.type == kRegMultiSz)) {
                std::string bytes(value.data.begin(), value.data.end());
                auto wide = DecodeBothWays(bytes, CodePage());
                if (!wide)
                    Error("text the code page " + std::to_string(CodePage()) + " cannot hold");
                value.data = Utf16Bytes(*wide);
                value.data.resize(value.data.size() - 2);
            }
        } else {
            Error("unrecognised value data \"" + ToUtf8(data) + "\"");
        }
        written_.clear();
        FormatValue(value, ansi_, written_);
        size_t before = current_->values.size();
        current_->SetValue(std::move(value));
        Grew(current_->values.size() - before, written_.size());
    }

    std::u16string text_;
    size_t at_ = 0;  // where the next line starts
    bool ansi_;
    std::string file_;
    int line_ = 0;
    Registry registry_;
    RegKey* current_ = nullptr;
    size_t entries_ = 0;
    size_t chars_ = 0;
    std::u16string written_;  // a value as it is written, to count it
};

char16_t UnitAt(const std::vector<uint8_t>& data, size_t i)
{
    return static_cast<char16_t>(data[2 * i] | data[2 * i + 1] << 8);
}

// A REG_SZ that reads back the same from its quoted form: whole units, a
// NUL at the end and nowhere else, no line break.
bool PlainString(const RegValue& value)
{
    if (value.type != kRegSz || value.data.size() % 2 != 0 || value.data.size() < 2)
        return false;
    size_t units = value.data.size() / 2;
    if (UnitAt(value.data, units - 1) != u'\0')
        return false;
    for (size_t i = 0; i + 1 < units; i++)
        if (char16_t c = UnitAt(value.data, i); c == u'\0' || c == u'\n' || c == u'\r')
            return false;
    return true;
}

void AppendQuotedUnit(std::u16string& out, char16_t c)
{
    if (c == u'\\' || c == u'"')
        out += u'\\';
    out += c;
}

void AppendQuoted(std::u16string& out, std::u16string_view text)
{
    out += u'"';
    for (char16_t c : text)
        AppendQuotedUnit(out, c);
    out += u'"';
}

// REGEDIT4 keeps expandable and multi-string data as ANSI bytes, a byte
// for each NUL as it stands, so that the data reads back as it was.
std::vector<uint8_t> AnsiData(const RegValue& value)
{
    std::u16string text(value.data.size() / 2, u'\0');
    std::memcpy(text.data(), value.data.data(), text.size() * 2);
    auto bytes = Encode(text, CodePage());
    if (!bytes)
        throw RegFileError("", 0, "the value \"" + ToUtf8(value.name) + "\" holds text code page " +
                                       std::to_string(CodePage()) + " cannot hold");
    return std::vector<uint8_t>(bytes->begin(), bytes->end());
}

void AppendAscii(std::u16string& out, std::string_view text) { out.append(text.begin(), text.end()); }

void AppendHexBytes(std::u16string& out, const std::vector<uint8_t>& data)
{
    constexpr char kDigits[] = "0123456789abcdef";
    out.reserve(out.size() + data.size() * 3);
    for (size_t i = 0; i < data.size(); i++) {
        if (i)
            out += u',';
        out += static_cast<char16_t>(kDigits[data[i] >> 4]);
        out += static_cast<char16_t>(kDigits[data[i] & 0xF]);
    }
}

void FormatValue(const RegValue& value, bool ansi, std::u16string& out)
{
    if (value.name.empty())
        out += u'@';
    else
        AppendQuoted(out, value.name);
    out += u'=';
    char hex[16];
    if (PlainString(value)) {
        out += u'"';
        for (size_t i = 0; i + 1 < value.data.size() / 2; i++)
            AppendQuotedUnit(out, UnitAt(value.data, i));
        out += u'"';
    } else if (value.type == kRegDword && value.data.size() == 4) {
        uint32_t n = value.data[0] | value.data[1] << 8 | value.data[2] << 16 | static_cast<uint32_t>(value.data[3]) << 24;
        std::snprintf(hex, sizeof hex, "dword:%08x", n);
        AppendAscii(out, hex);
    } else {
        if (value.type == kRegBinary) {
            out += u"hex:";
        } else {
            std::snprintf(hex, sizeof hex, "hex(%x):", value.type);
            AppendAscii(out, hex);
        }
        bool asAnsi = ansi && (value.type == kRegExpandSz || value.type == kRegMultiSz) && value.data.size() % 2 == 0;
        AppendHexBytes(out, asAnsi ? AnsiData(value) : value.data);
    }
    out += u"\r\n";
}

// A root and every key below it, parents before children and siblings in
// order, walked with a stack of its own: no call nests as deep as the keys.
// One buffer holds the path: a key's parent's path is still at its front
// when the key comes off the stack, since only the parent's descendants
// came off in between.
template <typename Flush>
void FormatTree(const RegKey& root, std::u16string_view rootName, bool ansi, std::u16string& out, Flush& flush)
{
    struct Pending {
        const RegKey* key;
        size_t parentPathLength;
    };
    std::u16string path(rootName);
    if (!root.values.empty()) {
        out += u"[" + path + u"]\r\n";
        for (const RegValue& value : root.values)
            FormatValue(value, ansi, out);
        out += u"\r\n";
        flush(out);
    }
    std::vector<Pending> stack;
    auto pushChildren = [&](const RegKey& key) {
        size_t first = stack.size();
        for (const auto& [folded, child] : key.subkeys)
            stack.push_back({&child, path.size()});
        std::reverse(stack.begin() + static_cast<std::ptrdiff_t>(first), stack.end());
    };
    pushChildren(root);
    while (!stack.empty()) {
        Pending at = stack.back();
        stack.pop_back();
        path.resize(at.parentPathLength);
        path += u'\\';
        path += at.key->name;
        // A key with no values but subkeys is made again by its subkeys'
        // lines: written, it would repeat its path once more for each level
        // of a deep key.
        if (!at.key->values.empty() || at.key->subkeys.empty()) {
            out += u"[" + path + u"]\r\n";
            for (const RegValue& value : at.key->values)
                FormatValue(value, ansi, out);
            out += u"\r\n";
            flush(out);
        }
        pushChildren(*at.key);
    }
}

}  // namespace

RegFileError::RegFileError(std::string file, int line, const std::string& message)
    : std::runtime_error(file + (line > 0 ? ":" + std::to_string(line) : "") + ": " + message),
      file_(std::move(file)), line_(line)
{
}

Registry ParseRegText(std::string_view bytes, const std::string& fileName)
{
    bool ansi = false;
    std::u16string text = DecodeFile(bytes, fileName, ansi);
    return Parser(std::move(text), ansi, fileName).Run();
}

RegFormat RegFormatOf(std::string_view bytes)
{
    return bytes.substr(0, kHeader4.size()) == "REGEDIT4" ? RegFormat::Regedit4 : RegFormat::Version5;
}

namespace {

// The folder of file, opened as the user named it, and the file's name in it.
hostdoor::Beneath FolderOf(const std::filesystem::path& file, int& error)
{
    hostdoor::Beneath folder;
    std::filesystem::path parent = file.has_parent_path() ? file.parent_path() : std::filesystem::path(".");
    error = hostdoor::Beneath::Open(parent, folder);
    return folder;
}

std::string Reason(int error)
{
    return error == hostdoor::kNotPlain ? "it is not a regular file (a link, FIFO or the like)" : std::strerror(error);
}

}  // namespace

Registry LoadRegFile(const std::filesystem::path& file, RegFormat* format)
{
    int error = 0;
    hostdoor::Beneath folder = FolderOf(file, error);
    hostdoor::Fd fd;
    if (error == 0)
        error = hostdoor::OpenFile(folder.fd(), file.filename().string(), O_RDONLY, fd);
    std::string bytes;
    if (error == 0)
        error = hostdoor::ReadAll(fd.get(), bytes, kMaxRegFileBytes);
    if (error == EFBIG)
        throw RegFileError(file.string(), 0, "the registry file is larger than the bound of " +
                                                 std::to_string(kMaxRegFileBytes >> 20) + " MiB");
    if (error != 0)
        throw RegFileError(file.string(), 0, "cannot read the registry file: " + Reason(error));
    if (format)
        *format = RegFormatOf(bytes);
    return ParseRegText(bytes, file.string());
}

std::string FormatRegText(const Registry& registry, RegFormat format)
{
    bool ansi = format == RegFormat::Regedit4;
    std::string bytes = ansi ? "" : "\xFF\xFE";
    // Each key's text is turned into bytes as soon as it is made, so that
    // only one key's text is held at a time beside the bytes.
    auto flush = [&](std::u16string& text) {
        if (ansi) {
            auto encoded = Encode(text, CodePage());
            if (!encoded)
                throw RegFileError("", 0, "a key or value holds text code page " + std::to_string(CodePage()) +
                                              " cannot hold");
            bytes += *encoded;
        } else {
            size_t at = bytes.size();
            bytes.resize(at + text.size() * 2);
            for (char16_t c : text) {
                bytes[at++] = static_cast<char>(c & 0xFF);
                bytes[at++] = static_cast<char>(c >> 8);
            }
        }
        text.clear();
    };
    std::u16string text = std::u16string(ansi ? kHeader4 : kHeader5) + u"\r\n\r\n";
    for (const auto& [name, root] : registry.Roots())
        FormatTree(root, FromUtf8(name), ansi, text, flush);
    flush(text);
    return bytes;
}

RegSize SizeOf(const Registry& registry, RegFormat format)
{
    RegSize size;
    bool ansi = format == RegFormat::Regedit4;
    auto count = [&size](std::u16string& text) {
        size.chars += text.size();
        text.clear();
    };
    std::u16string text = std::u16string(ansi ? kHeader4 : kHeader5) + u"\r\n\r\n";
    std::vector<const RegKey*> keys;
    for (const auto& [name, root] : registry.Roots()) {
        FormatTree(root, FromUtf8(name), ansi, text, count);
        size.entries += root.values.size();
        for (const auto& [folded, child] : root.subkeys)
            keys.push_back(&child);
    }
    count(text);
    while (!keys.empty()) {
        const RegKey* key = keys.back();
        keys.pop_back();
        size.entries += 1 + key->values.size();
        for (const auto& [folded, child] : key->subkeys)
            keys.push_back(&child);
    }
    return size;
}

size_t WrittenChars(const RegValue& value, RegFormat format)
{
    std::u16string line;
    FormatValue(value, format == RegFormat::Regedit4, line);
    return line.size();
}

void SaveRegFile(const Registry& registry, hostdoor::Handle folder, const std::string& name,
                 const std::filesystem::path& file, RegFormat format)
{
    std::string bytes;
    try {
        bytes = FormatRegText(registry, format);
    } catch (const RegFileError& e) {
        throw RegFileError(file.string(), 0, std::string(e.what()).substr(2));
    }
    struct stat st;
    mode_t mode = 0644;
    int error = 0;
    if (hostdoor::StatEntry(folder, name, st) == 0) {
        if (!S_ISREG(st.st_mode))
            error = hostdoor::kNotPlain;
        mode = st.st_mode & 07777;
    }
    if (error == 0)
        error = hostdoor::WriteWhole(folder, name, mode, true, [&](hostdoor::Handle unnamed) {
            // The old file's mode whatever the umask, then the bytes on disk.
            if (int modeError = hostdoor::ChangeMode(unnamed, mode))
                return modeError;
            int written = hostdoor::WriteAll(unnamed, bytes);
            return written != 0 ? written : hostdoor::Sync(unnamed);
        });
    if (error != 0)
        throw std::system_error(error, std::generic_category(), "cannot write " + file.string());
}

void SaveRegFile(const Registry& registry, const std::filesystem::path& file, RegFormat format)
{
    int error = 0;
    hostdoor::Beneath folder = FolderOf(file, error);
    if (error != 0)
        throw std::system_error(error, std::generic_category(), "cannot write " + file.string());
    SaveRegFile(registry, folder.fd(), file.filename().string(), file, format);
}

}  // namespace device
