// scenario.h - one scenario: a device state, a move list, one hook call and
// what must follow. Plain standard C++, shared by the host runner and the
// Windows runner so both read every scenario the same way.
//
// A scenario file is a list of lines "keyword: arguments"; '#' starts a
// comment line. Strings are quoted, with the escapes \r \n \t \0 \\ \" \xNN,
// and may be joined and repeated: "W," "A" * 258 "\r\n".
//
//   description: what the scenario shows
//   host-only: why            the Windows runner passes this scenario over
//   device-note: text         where the device and desktop Windows differ
//   base: standard            \Windows, \KD Folder\System Files, the
//                             installation folder, HKLM\Software\Apps and
//                             HKCU\Software\QUORM\PALVEX with a value
//   installdir: \Program Files\Zentrova
//   dir: \Folder
//   file: \Folder\NAME = "contents"
//   readonly: \Folder\NAME
//   key: HKLM\Software\Apps\Name
//   value: HKLM\Software\Apps\Name "ValueName" = "text"
//   list: "W,APP.DLL\r\n"     the move list's exact bytes (several lines join)
//   call: Install_Exit        or Install_Init, Uninstall_Init
//   codepage: 932             host-only scenarios only
//   fault: CopyFileW 1 112 [sticky] [keep]   host-only scenarios only
//   expect result: 0
//   expect box: "text" caption "Zentrova" buttons OK owner parent
//   expect nobox
//   expect file: \Windows\APP.DLL = "contents"     or without "= ..."
//   expect nofile: \Program Files\Zentrova\APP.DLL
//   expect key: HKCU\Software\QUORM\PALVEX
//   expect nokey: HKLM\Software\Apps\Name
//   host-only expect passes: 2     checked by the host runner alone
//   host-only expect copies: 0     CopyFileW calls made, failed ones too
#pragma once

#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace scenario {

struct FileSpec {
    std::string path;  // device path, UTF-8
    std::string contents;
};

struct ValueSpec {
    std::string key;
    std::string name;
    std::string text;
};

struct FaultSpec {
    std::string op;
    unsigned nth = 1;
    unsigned long error = 0;
    bool sticky = false;
    bool keep = false;
};

struct BoxSpec {
    std::string text;
    std::string caption;
    std::string buttons = "OK";  // OK, OKCANCEL
    std::string owner = "parent";  // parent, none
};

struct FileExpect {
    std::string path;
    bool exists = true;
    std::optional<std::string> contents;
};

struct KeyExpect {
    std::string path;
    bool exists = true;
};

struct Scenario {
    std::string name;
    std::string description;
    std::optional<std::string> hostOnly;  // the reason
    std::vector<std::string> deviceNotes;
    bool standardBase = false;
    std::string installDir = "\\Program Files\\Zentrova";
    std::vector<std::string> dirs;
    std::vector<FileSpec> files;
    std::vector<std::string> readOnly;
    std::vector<std::string> keys;
    std::vector<ValueSpec> values;
    std::optional<std::string> list;
    std::string call = "Install_Exit";
    unsigned codePage = 0;  // 0: the device's default
    std::vector<FaultSpec> faults;

    std::optional<int> expectResult;
    bool expectBoxes = false;  // any "expect box"/"expect nobox" line
    std::vector<BoxSpec> boxes;
    std::vector<FileExpect> files_expected;
    std::vector<KeyExpect> keys_expected;
    std::optional<int> expectPasses;  // host only
    std::optional<int> expectCopies;  // host only: CopyFileW calls, failed ones too
};

class ScenarioError : public std::runtime_error {
public:
    ScenarioError(const std::string& file, int line, const std::string& message)
        : std::runtime_error(file + ":" + std::to_string(line) + ": " + message), line_(line) {}
    int line() const { return line_; }

private:
    int line_;
};

// The folders and keys "base: standard" lays down, besides the
// installation folder.
extern const std::vector<std::string> kStandardDirs;
extern const std::vector<std::string> kStandardKeys;
extern const ValueSpec kStandardValue;
extern const char* const kListPath;  // where the installer puts the move list

// What one run showed: the hook's answer, every message box in order, and
// how often the pass opened the list (host only; -1 where not counted).
struct Observed {
    int result = 0;
    struct Box {
        std::string text, caption;  // UTF-8
        unsigned type = 0;
        bool ownerIsParent = false;
    };
    std::vector<Box> boxes;
    int passes = -1;
    int copies = -1;
};

// How a runner reads the device after a run.
struct DeviceView {
    // The file's bytes, or nullopt when no file is there.
    std::optional<std::string> (*readFile)(const std::string& devicePath);
    bool (*keyExists)(const std::string& keyPath);
};

// One line for each difference from the expectations, "expected X, got Y".
std::vector<std::string> Check(const Scenario& s, const Observed& observed, const DeviceView& device);

Scenario Parse(const std::string& text, const std::string& name);
Scenario ParseFile(const std::string& path);

// A byte string as a scenario spells it: printable ASCII as is, the rest escaped.
std::string Show(const std::string& bytes);

}  // namespace scenario
