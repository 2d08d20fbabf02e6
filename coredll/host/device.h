// device.h - the control header of the host stand-in device.
//
// Tools and tests include this to set the device up and watch it; the
// module never does (it sees only coredll/coredll.h).
//
//   root        the host folder that stands for the device's "\"
//   code page   the device's ANSI code page, used for CP_ACP
//   registry    HKEY_LOCAL_MACHINE and HKEY_CURRENT_USER, loaded from and
//               saved to .reg files
//   windows     message boxes and the foreground window go to responders
//   faults      make the Nth call of an operation fail with a given error
//   trace       every platform call, its arguments and its result
#pragma once

#include "coredll/coredll.h"
#include "coredll/host/hostdoor.h"

#include <array>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <iterator>
#include <map>
#include <optional>
#include <set>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace device {

// ---- platform calls the tools need beside the module's own ----
void SetLastError(DWORD error);

// ---- root ----
// root is opened as named (a link in its own path is the caller's choice).
void SetRoot(const std::filesystem::path& root);
// A root the caller opened and checked; shown is its path, for messages.
void SetRoot(const std::filesystem::path& shown, hostdoor::Beneath door);
const std::filesystem::path& Root();

// The root opened by handle: the one door through which the device and the
// tools reach its files (hostdoor.h). Shut when the root cannot be opened.
const hostdoor::Beneath& RootDoor();
// Where a device path lies beneath the root, as host spellings found
// case-insensitively ("Windows/APP.DLL"; "" for "\"); the last component
// may be missing (then it is spelled as given). nullopt when a folder on the
// way is missing or not a folder, or the path is not a valid device path.
std::optional<std::string> HostRelative(std::u16string_view devicePath);

// ---- the device's files, for the tools ----
// By device path, found as the device finds them and reached through the
// root's door alone; errors are errno values (0 is success).
struct EntryInfo {
    bool exists = false;
    bool isFolder = false;
    bool plain = true;  // a regular file or a folder, not a link, FIFO or the like
    uint64_t size = 0;
    mode_t mode = 0;
    int64_t modified = 0;  // seconds since 1970
};
// nullopt when a folder on the way is missing or not a folder, or the path
// is not a valid device path.
std::optional<EntryInfo> Inspect(std::u16string_view devicePath);
// Makes every missing folder of devicePath; ENOTDIR when a file is in the way.
int MakeFolders(std::u16string_view devicePath);
// Writes a file whole, replacing an existing one in one rename.
int PutFile(std::u16string_view devicePath, mode_t mode, const hostdoor::Filler& fill);
int PutFileBytes(std::u16string_view devicePath, std::string_view bytes, mode_t mode = 0644);
// A regular file's bytes; EFBIG past limit.
int GetFileBytes(std::u16string_view devicePath, std::string& bytes, size_t limit = SIZE_MAX);
// A file, or a folder with everything in it.
int RemoveEntry(std::u16string_view devicePath);
// A regular file's permission bits (0444 makes it read-only on the device).
int SetFileMode(std::u16string_view devicePath, mode_t mode);

// ---- name rules ----
// How the device reads a path and compares names (names.cpp). Every file
// call of the stand-in goes through these; tools use them to say what the
// device will do with a name.
namespace names {
inline constexpr size_t kMaxPath = 260;       // MAX_PATH: characters with the terminator
inline constexpr size_t kMaxComponent = 255;  // characters of one name

bool IsSeparator(char16_t c);                  // '\' or '/'
bool IsForbidden(char16_t c);                  // control characters and < > : " | ? *
bool IsNetworkPath(std::u16string_view path);  // starts with two separators
bool EndsInSeparator(std::u16string_view path);
// The name a component stands for: a component followed by another loses
// one trailing dot, the last one all its trailing dots and spaces.
std::u16string_view Trimmed(std::u16string_view component, bool last);
// The first name in path that another follows and that trims two ways
// ("A.." is "A" where a path ends at it and "A." where one goes on past
// it, so that "\A.." makes a folder "\A..\F" does not reach); empty when
// there is none.
std::u16string_view NameReadTwoWays(std::u16string_view path);
// The same in words for a report ("the device makes the folder "A.." as
// "A" but looks in "A." for \A..\F"); empty when path has no such name.
std::string TwoReadingsOf(std::u16string_view path);

// A path's components, views into it, held in place: a path of fewer than
// kMaxPath characters has at most half as many, and a path is split on
// every lookup, where an allocation would show.
class Components {
public:
    static constexpr size_t kMax = kMaxPath / 2;
    size_t size() const { return count_; }
    bool empty() const { return count_ == 0; }
    std::u16string_view operator[](size_t i) const { return items_[i]; }
    std::u16string_view back() const { return items_[count_ - 1]; }
    const std::u16string_view* begin() const { return items_.data(); }
    const std::u16string_view* end() const { return items_.data() + count_; }
    void push_back(std::u16string_view item)
    {
        if (count_ < kMax)
            items_[count_++] = item;
    }
    void pop_back() { count_--; }
    void clear() { count_ = 0; }
    void reserve(size_t) {}  // the room is held in place

private:
    std::array<std::u16string_view, kMax> items_;
    size_t count_ = 0;
};

struct SplitPath {
    Components components;        // views into the path split
    DWORD error = ERROR_SUCCESS;  // 2 or 3 a name too long, 3 network or empty,
                                  // 123 invalid name, 206 path too long
    bool folderOnly = false;      // ends in a separator: names a folder or nothing
};
// What a call gets for a path that ends in a separator, once it knows what
// the path reaches: a file there, or a file to be made, is an invalid name.
DWORD FolderOnlyError(bool exists, bool isFolder, bool creating);
// A device path into the names it reaches from "", "." and ".." applied.
SplitPath Split(std::u16string_view path);

// Names compared without regard to case: upper case over Unicode's simple
// case mappings, one UTF-16 unit at a time.
char16_t Fold(char16_t c);
std::u16string Fold(std::u16string_view name);
bool Same(std::u16string_view a, std::u16string_view b);
// The place a path reaches, spelled so that two paths reaching the same
// place compare equal: "\" and its components, trimmed and upper case. A
// path Split refuses is only folded, separators and all.
std::u16string Canonical(std::u16string_view path);
// The same into out, whose storage is kept: for callers that compare many paths.
void Canonical(std::u16string_view path, std::u16string& out);
}  // namespace names

// ---- code pages ----
// The device's ANSI code page (1252 unless set). false when the host
// cannot convert that code page; the old one then stays.
bool SetCodePage(unsigned codePage);
unsigned CodePage();
bool CodePageSupported(unsigned codePage);
// Bytes in codePage to UTF-16 as the device converts them; nullopt when a
// byte sequence has no meaning in that code page.
std::optional<std::u16string> Decode(std::string_view bytes, unsigned codePage);
// The same into out, whose storage is kept; false (out unspecified) where
// Decode gives nullopt. For callers that convert many lines.
bool Decode(std::string_view bytes, unsigned codePage, std::u16string& out);
// UTF-16 to bytes in codePage; nullopt when a character has no byte form.
std::optional<std::string> Encode(std::u16string_view text, unsigned codePage);

// ---- registry ----
inline constexpr DWORD kRegNone = 0;
inline constexpr DWORD kRegSz = 1;
inline constexpr DWORD kRegExpandSz = 2;
inline constexpr DWORD kRegBinary = 3;
inline constexpr DWORD kRegDword = 4;
inline constexpr DWORD kRegMultiSz = 7;
inline constexpr DWORD kRegQword = 11;

struct RegValue {
    std::u16string name;  // empty for the default value
    DWORD type = kRegSz;
    std::vector<uint8_t> data;
    bool operator==(const RegValue&) const = default;
};

// A key's values in the order they were first set, found by name without
// regard to case in logarithmic time: a key of 200,000 values loads, sets
// and saves in time linear in its file. Each value is one node, which
// holds its place in the order as well: no second copy of its name.
class RegValues {
    struct Entry {
        mutable RegValue value;  // the name's case may change, its folded form never does
        mutable const Entry* previous = nullptr;
        mutable const Entry* next = nullptr;
    };
    // Names compared as the device compares them, folded one unit at a time.
    struct FoldedLess {
        using is_transparent = void;
        bool operator()(const Entry& a, const Entry& b) const;
        bool operator()(const Entry& a, std::u16string_view b) const;
        bool operator()(std::u16string_view a, const Entry& b) const;
    };

public:
    class const_iterator {
    public:
        using iterator_category = std::forward_iterator_tag;
        using value_type = RegValue;
        using difference_type = std::ptrdiff_t;
        using pointer = const RegValue*;
        using reference = const RegValue&;
        const_iterator() = default;
        explicit const_iterator(const Entry* at) : at_(at) {}
        reference operator*() const { return at_->value; }
        pointer operator->() const { return &at_->value; }
        const_iterator& operator++()
        {
            at_ = at_->next;
            return *this;
        }
        const_iterator operator++(int)
        {
            const_iterator was = *this;
            ++*this;
            return was;
        }
        bool operator==(const const_iterator&) const = default;

    private:
        const Entry* at_ = nullptr;
    };

    RegValues() = default;
    RegValues(const RegValues& other);
    RegValues& operator=(const RegValues& other);
    RegValues(RegValues&& other) noexcept;
    RegValues& operator=(RegValues&& other) noexcept;

    RegValue* Find(std::u16string_view name);
    const RegValue* Find(std::u16string_view name) const;
    // Replaces the value of that name where it stands, or adds it last.
    void Set(RegValue value);
    bool Remove(std::u16string_view name);

    size_t size() const { return entries_.size(); }
    bool empty() const { return entries_.empty(); }
    const_iterator begin() const { return const_iterator(first_); }
    const_iterator end() const { return const_iterator(); }
    // The same values in the same order.
    bool operator==(const RegValues& other) const;

private:
    std::set<Entry, FoldedLess> entries_;
    const Entry* first_ = nullptr;
    const Entry* last_ = nullptr;
};

struct RegKey {
    std::u16string name;
    RegValues values;
    std::map<std::u16string, RegKey> subkeys;  // by case-folded name
    bool operator==(const RegKey&) const = default;

    RegKey* Child(std::u16string_view name);
    const RegKey* Child(std::u16string_view name) const;
    RegKey& ChildOrNew(std::u16string_view name);
    RegValue* Value(std::u16string_view name);
    const RegValue* Value(std::u16string_view name) const;
    void SetValue(RegValue value);
    bool RemoveValue(std::u16string_view name);
};

// A subkey path's components as the registry reads it: a run of separators
// counts as one, and a trailing one is allowed.
std::vector<std::u16string_view> SubKeyComponents(std::u16string_view path);

// The deepest key the registry and its file may hold, as on Windows: the
// levels below the root.
inline constexpr size_t kMaxKeyDepth = 512;

// Root names as the .reg format spells them.
inline constexpr std::string_view kLocalMachine = "HKEY_LOCAL_MACHINE";
inline constexpr std::string_view kCurrentUser = "HKEY_CURRENT_USER";

class Registry {
public:
    Registry();
    // path is "HKEY_LOCAL_MACHINE\Software\Apps" or "HKLM\Software\Apps".
    RegKey* Find(std::u16string_view path);
    const RegKey* Find(std::u16string_view path) const;
    // nullptr for an unknown root, or a key deeper than kMaxKeyDepth: the
    // registry never holds a key that its file could not hold. made counts
    // the keys it made on the way.
    RegKey* Create(std::u16string_view path, size_t* made = nullptr);
    bool Delete(std::u16string_view path);     // with subkeys and values
    RegKey* Root(HKEY root);
    const std::map<std::string, RegKey>& Roots() const { return roots_; }
    bool operator==(const Registry&) const = default;

private:
    std::map<std::string, RegKey> roots_;  // by root name
};

Registry& TheRegistry();

// A .reg file that cannot be read or has a syntax error.
class RegFileError : public std::runtime_error {
public:
    RegFileError(std::string file, int line, const std::string& message);
    const std::string& file() const { return file_; }
    int line() const { return line_; }

private:
    std::string file_;
    int line_;
};

// The two forms of the file: "Windows Registry Editor Version 5.00"
// (written in UTF-16LE with a byte-order mark) and "REGEDIT4" (ANSI in the
// device's code page).
enum class RegFormat { Version5, Regedit4 };
RegFormat RegFormatOf(std::string_view bytes);

// What a registry may hold: its keys and values, and the characters it is
// written as (the file's own size does not count: comments, spacing and
// short forms are not kept). A registry within both reads again once
// written, and takes at most about 70 MiB in memory, which the installer
// holds twice (before and after a run).
inline constexpr size_t kMaxRegEntries = 256u << 10;
inline constexpr size_t kMaxRegTextChars = 8u << 20;
// The largest file read, before its text is looked at: a registry within
// the bounds above written in UTF-16 with its byte-order mark.
inline constexpr size_t kMaxRegFileBytes = 2 * kMaxRegTextChars + 2;

struct RegSize {
    size_t entries = 0;  // keys, roots aside, and values
    size_t chars = 0;    // of the text FormatRegText writes
};
RegSize SizeOf(const Registry& registry, RegFormat format);
// The characters one value takes in the file: its line.
size_t WrittenChars(const RegValue& value, RegFormat format);

// Reads either form (5.00 in UTF-16LE or UTF-8). Bytes that the file's
// encoding does not define (REGEDIT4: the device's code page, reading and
// writing back) are refused with their line, never replaced. Throws
// RegFileError.
Registry ParseRegText(std::string_view bytes, const std::string& fileName);
// The file as it stands, never through a link; one larger than
// kMaxRegFileBytes, or a registry past kMaxRegEntries or kMaxRegTextChars,
// is refused. Throws RegFileError.
Registry LoadRegFile(const std::filesystem::path& file, RegFormat* format = nullptr);
// Throws RegFileError when REGEDIT4 is asked for and the device's code
// page cannot hold a name or text.
std::string FormatRegText(const Registry& registry, RegFormat format = RegFormat::Version5);
// Written whole through the door to the host (an unnamed file linked in
// over the old one), keeping the old file's permissions; never through a
// link. Throws std::system_error or RegFileError.
void SaveRegFile(const Registry& registry, const std::filesystem::path& file, RegFormat format = RegFormat::Version5);
// The same, as name in a folder already open; file is for messages.
void SaveRegFile(const Registry& registry, hostdoor::Handle folder, const std::string& name,
                 const std::filesystem::path& file, RegFormat format);

// ---- windows ----
struct MessageBox {
    HWND owner = nullptr;
    std::u16string text;
    std::u16string caption;
    UINT type = 0;
};
using MessageResponder = std::function<int(const MessageBox&)>;
using ForegroundResponder = std::function<void(HWND)>;
// Without a responder a box is answered IDOK.
void SetMessageResponder(MessageResponder responder);
void SetForegroundResponder(ForegroundResponder responder);
// A window handle of its own for an embedding program to pass as a parent.
HWND NewWindow();

// ---- fault injection ----
enum class Op {
    CreateFileW,
    ReadFile,
    SetFilePointer,
    CloseHandle,
    CopyFileW,
    DeleteFileW,
    RegDeleteKeyW,
    MultiByteToWideChar,
    SetForegroundWindow,
    MessageBoxW,
    Count_,
};
std::string_view OpName(Op op);
std::optional<Op> OpFromName(std::string_view name);

struct Fault {
    Op op = Op::CopyFileW;
    unsigned nth = 1;          // the call that fails, counted from 1
    DWORD error = ERROR_ACCESS_DENIED;
    bool sticky = false;       // every call from the nth on fails
    bool keepEffect = false;   // the call does its work but reports failure
                               // (a read that returns bytes and FALSE)
};
void InjectFault(const Fault& fault);
void ClearFaults();
bool FaultFired();
unsigned CallCount(Op op);

// ---- trace ----
// One argument of a platform call, as it was passed.
struct CallArgument {
    enum class Kind { Text, Number, Hex, Name };
    Kind kind = Kind::Number;
    std::u16string text;  // Text: a path, a key, a message
    int64_t number = 0;   // Number, and Hex (flags, handles, windows)
    std::string name;     // Name: a symbol the call takes (HKEY_LOCAL_MACHINE, FILE_BEGIN, TRUE, NULL)
};
// One platform call as it happened: the facts that tools read. The trace's
// text is made from them, for people (CallText).
struct CallRecord {
    Op op;
    std::vector<CallArgument> arguments;
    int64_t value = 0;              // what it returned: a handle, a count, a position, TRUE 1 or
                                    // FALSE 0; RegDeleteKeyW the error it answered
    bool failed = false;
    DWORD error = 0;                // the last error after a failed call (RegDeleteKeyW: its answer)
    bool injected = false;
    std::optional<uint64_t> bytes;  // ReadFile: the bytes it read, failed or not

    // The ith argument's text; empty where it is no text.
    std::u16string_view Text(size_t i) const;
};
std::string ArgumentText(const CallArgument& argument);  // "\"\\Windows\\A.DLL\"", "0x100", "262", "FILE_BEGIN"
std::string ResultText(const CallRecord& call);          // "TRUE, 12 bytes", "INVALID_HANDLE_VALUE", "2 ERROR_FILE_NOT_FOUND"
std::string CallText(const CallRecord& call);            // ReadFile(0x100, 262) = TRUE, 12 bytes
using TraceSink = std::function<void(const CallRecord&)>;
void SetTraceSink(TraceSink sink);

// Closes every handle, empties the registry, clears faults, counters,
// responders and the trace sink, and sets the code page back to 1252.
void Reset();

// ---- text helpers shared by the tools ----
std::string ToUtf8(std::u16string_view text);
std::u16string FromUtf8(std::string_view text);
std::string ErrorName(DWORD error);  // "ERROR_PATH_NOT_FOUND" or the number

}  // namespace device
