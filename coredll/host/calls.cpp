// calls.cpp - the bookkeeping every platform call shares: the last error,
// call counts, injected faults and the trace; and the window calls.
#include "coredll/host/internal.h"

#include <array>
#include <cstdio>

namespace device {
namespace {

// Read and written by nearly every call: the initial-exec model reaches it
// without a call into the dynamic loader. The stand-in is loaded with the
// program; one opened later finds these four bytes in the loader's reserve.
[[gnu::tls_model("initial-exec")]] thread_local DWORD gLastError = 0;

// One state for the whole process, unlike the last error, which each thread has for itself. counts
// is indexed by Op, so Count_ must stay the last enumerator; fired stays true until ClearFaults.
struct FaultState {
    std::vector<Fault> faults;
    std::array<unsigned, static_cast<size_t>(Op::Count_)> counts{};
    bool fired = false;
};
FaultState& Faults()
{
    static FaultState state;
    return state;
}

// An empty sink means that tracing is off.
TraceSink& Sink()
{
    static TraceSink sink;
    return sink;
}

// An empty responder means the default behaviour. nextWindow holds the handle given out last, not
// the next free one.
struct Windows {
    MessageResponder message;
    ForegroundResponder foreground;
    uintptr_t nextWindow = 0x10000;
};
Windows& TheWindows()
{
    static Windows windows;
    return windows;
}

// Indexed by the value of Op, so the order must match the enum in device.h. A name too many does
// not compile, but a missing one would leave an empty name at the end.
constexpr std::array<std::string_view, static_cast<size_t>(Op::Count_)> kOpNames = {
    "CreateFileW",    "ReadFile",      "SetFilePointer",      "CloseHandle",
    "CopyFileW",      "DeleteFileW",   "RegDeleteKeyW",       "MultiByteToWideChar",
    "SetForegroundWindow", "MessageBoxW",
};

}  // namespace

namespace internal {

DWORD LastError() { return gLastError; }
void SetError(DWORD error) { gLastError = error; }

// Counts the call first, then looks for a fault that applies to it, so nth = 1 means the first
// call. Whether the call is traced is settled here, before its arguments are gathered.
ApiCall::ApiCall(Op op) : op_(op), tracing_(static_cast<bool>(Sink()))
{
    FaultState& state = Faults();
    unsigned count = ++state.counts[static_cast<size_t>(op)];
    // Faults are tried in the order they were injected, and the first that applies decides the
    // error; later ones are not looked at for this call.
    for (const Fault& fault : state.faults) {
        if (fault.op != op)
            continue;
        // With nth = 3, calls 1 and 2 pass and call 3 fails; call 4 fails only if the fault is
        // sticky.
        if (count == fault.nth || (fault.sticky && count > fault.nth)) {
            injected_ = true;
            keepEffect_ = fault.keepEffect;
            injectedError_ = fault.error;
            state.fired = true;
            return;
        }
    }
}

void ApiCall::Arg(std::u16string_view text)
{
    if (tracing_)
        arguments_.push_back({CallArgument::Kind::Text, std::u16string(text), 0, {}});
}

void ApiCall::ArgNumber(int64_t number)
{
    if (tracing_)
        arguments_.push_back({CallArgument::Kind::Number, {}, number, {}});
}

// The bits are kept in a signed field and cast back by ArgumentText, so a value with its top bit
// set still prints as unsigned hex.
void ApiCall::ArgHex(uint64_t number)
{
    if (tracing_)
        arguments_.push_back({CallArgument::Kind::Hex, {}, static_cast<int64_t>(number), {}});
}

void ApiCall::ArgName(std::string name)
{
    if (tracing_)
        arguments_.push_back({CallArgument::Kind::Name, {}, 0, std::move(name)});
}

// Moves the arguments into the record, so a second Record of the same call would carry none.
void ApiCall::Record(int64_t value, bool failed, DWORD error)
{
    if (!tracing_)
        return;
    CallRecord record{op_, std::move(arguments_), value, failed, error, injected_, bytes_};
    Sink()(record);
}

// Backslashes are left single so that device paths stay readable. The result is for people and
// cannot be parsed back: a line feed and a backslash followed by n look alike.
std::string Quote(std::u16string_view text)
{
    std::string out = "\"";
    for (char c : ToUtf8(text)) {
        switch (c) {
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        case '"': out += "\\\""; break;
        default: out += c;
        }
    }
    return out + "\"";
}

std::string Hex(uintptr_t value)
{
    char text[32];
    std::snprintf(text, sizeof text, "0x%llx", static_cast<unsigned long long>(value));
    return text;
}

}  // namespace internal

// The view points into this record and must not outlive it. An index past the end gives the same
// empty view as an argument of another kind.
std::u16string_view CallRecord::Text(size_t i) const
{
    return i < arguments.size() && arguments[i].kind == CallArgument::Kind::Text ? std::u16string_view(arguments[i].text)
                                                                                 : std::u16string_view();
}

std::string ArgumentText(const CallArgument& argument)
{
    switch (argument.kind) {
    case CallArgument::Kind::Text: return internal::Quote(argument.text);
    case CallArgument::Kind::Number: return std::to_string(argument.number);
    case CallArgument::Kind::Hex: return internal::Hex(static_cast<uintptr_t>(argument.number));
    case CallArgument::Kind::Name: return argument.name;
    }
    return "?";
}

// The same value reads differently by operation: 0 is FALSE for CloseHandle but "0 ERROR_SUCCESS"
// for RegDeleteKeyW, whose return value is itself the error code.
std::string ResultText(const CallRecord& call)
{
    std::string truth = call.value ? "TRUE" : "FALSE";
    switch (call.op) {
    case Op::CreateFileW: return call.failed ? "INVALID_HANDLE_VALUE" : internal::Hex(static_cast<uintptr_t>(call.value));
    // The byte count is shown after FALSE too, since a read may deliver bytes and still report
    // failure.
    case Op::ReadFile: return call.bytes ? truth + ", " + std::to_string(*call.bytes) + " bytes" : truth;
    case Op::SetFilePointer: return call.failed ? "INVALID_SET_FILE_POINTER" : std::to_string(call.value);
    case Op::RegDeleteKeyW: return std::to_string(call.value) + " " + ErrorName(static_cast<DWORD>(call.value));
    case Op::CloseHandle:
    case Op::CopyFileW:
    case Op::DeleteFileW:
    case Op::SetForegroundWindow: return truth;
    default: return std::to_string(call.value);
    }
}

std::string CallText(const CallRecord& call)
{
    std::string text = std::string(OpName(call.op)) + "(";
    for (size_t i = 0; i < call.arguments.size(); i++)
        text += (i ? ", " : "") + ArgumentText(call.arguments[i]);
    return text + ") = " + ResultText(call);
}

namespace internal {

// Drops both responders and starts the window numbers again, so handles given out after a reset
// repeat earlier ones.
void ResetWindows() { TheWindows() = Windows{}; }

}  // namespace internal

void SetLastError(DWORD error) { gLastError = error; }

// Count_ is no operation and must not be passed: it would index past the table.
std::string_view OpName(Op op) { return kOpNames[static_cast<size_t>(op)]; }

// The match is exact, case included.
std::optional<Op> OpFromName(std::string_view name)
{
    for (size_t i = 0; i < kOpNames.size(); i++)
        if (kOpNames[i] == name)
            return static_cast<Op>(i);
    return std::nullopt;
}

// nth counts from the last ClearFaults, not from this injection. After two CopyFileW calls, a new
// fault with nth = 1 no longer matches, unless it is sticky, and then the third call fails.
void InjectFault(const Fault& fault) { Faults().faults.push_back(fault); }

// The counters go back to zero together with the faults, so CallCount and nth both start afresh.
void ClearFaults()
{
    FaultState& state = Faults();
    state.faults.clear();
    state.counts = {};
    state.fired = false;
}

bool FaultFired() { return Faults().fired; }
unsigned CallCount(Op op) { return Faults().counts[static_cast<size_t>(op)]; }
void SetTraceSink(TraceSink sink) { Sink() = std::move(sink); }
void SetMessageResponder(MessageResponder responder) { TheWindows().message = std::move(responder); }
void SetForegroundResponder(ForegroundResponder responder) { TheWindows().foreground = std::move(responder); }

HWND NewWindow()
{
    // Steps before it returns, so the first window is 0x10010 and the next 0x10020.
    return reinterpret_cast<HWND>(TheWindows().nextWindow += 0x10);
}

void Reset()
{
    internal::CloseAllHandles();
    internal::ForgetFolders();
    // The registry object stays in place but its keys are destroyed, so key pointers taken earlier
    // must not be used after this.
    TheRegistry() = Registry{};
    ClearFaults();
    SetTraceSink(nullptr);
    internal::ResetWindows();
    internal::ResetCodePage();
    // Clears the calling thread's last error only; other threads keep theirs.
    gLastError = 0;
}

std::string ErrorName(DWORD error)
{
    switch (error) {
    case ERROR_SUCCESS: return "ERROR_SUCCESS";
    case ERROR_FILE_NOT_FOUND: return "ERROR_FILE_NOT_FOUND";
    case ERROR_PATH_NOT_FOUND: return "ERROR_PATH_NOT_FOUND";
    case ERROR_ACCESS_DENIED: return "ERROR_ACCESS_DENIED";
    case ERROR_INVALID_HANDLE: return "ERROR_INVALID_HANDLE";
    case ERROR_NOT_ENOUGH_MEMORY: return "ERROR_NOT_ENOUGH_MEMORY";
    case ERROR_SHARING_VIOLATION: return "ERROR_SHARING_VIOLATION";
    case ERROR_HANDLE_EOF: return "ERROR_HANDLE_EOF";
    case ERROR_FILE_EXISTS: return "ERROR_FILE_EXISTS";
    case ERROR_INVALID_PARAMETER: return "ERROR_INVALID_PARAMETER";
    case ERROR_DISK_FULL: return "ERROR_DISK_FULL";
    case ERROR_INSUFFICIENT_BUFFER: return "ERROR_INSUFFICIENT_BUFFER";
    case ERROR_INVALID_NAME: return "ERROR_INVALID_NAME";
    case ERROR_DIR_NOT_EMPTY: return "ERROR_DIR_NOT_EMPTY";
    case ERROR_ALREADY_EXISTS: return "ERROR_ALREADY_EXISTS";
    case ERROR_FILENAME_EXCED_RANGE: return "ERROR_FILENAME_EXCED_RANGE";
    case ERROR_NO_UNICODE_TRANSLATION: return "ERROR_NO_UNICODE_TRANSLATION";
    case ERROR_NEGATIVE_SEEK: return "ERROR_NEGATIVE_SEEK";
    case ERROR_BAD_PATHNAME: return "ERROR_BAD_PATHNAME";
    case ERROR_CRC: return "ERROR_CRC";
    case ERROR_READ_FAULT: return "ERROR_READ_FAULT";
    // A code without a name here comes out in decimal, so 1 gives "1".
    default: return std::to_string(error);
    }
}

}  // namespace device

using device::Op;
using device::internal::ApiCall;

extern "C" BOOL SetForegroundWindow(HWND window)
{
    ApiCall call(Op::SetForegroundWindow);
    if (call.tracing())
        call.ArgHex(reinterpret_cast<uintptr_t>(window));
    // An injected fault returns before the responder runs, whatever its keepEffect says; the
    // argument is gathered above so that the failed call is traced with it.
    if (call.injected())
        return call.Fail(FALSE, call.injectedError());
    if (device::TheWindows().foreground)
        device::TheWindows().foreground(window);
    return call.Succeed(TRUE);
}

// Null text or caption becomes an empty string in both the trace and the box, so a responder can
// read them without a check. An injected fault answers 0, which is neither IDOK nor IDCANCEL, and
// shows the responder nothing.
extern "C" int MessageBoxW(HWND owner, LPCWSTR text, LPCWSTR caption, UINT type)
{
    ApiCall call(Op::MessageBoxW);
    if (call.tracing()) {
        call.ArgHex(reinterpret_cast<uintptr_t>(owner));
        call.Arg(std::u16string_view(text ? text : u""));
        call.Arg(std::u16string_view(caption ? caption : u""));
        call.ArgHex(type);
    }
    if (call.injected())
        return call.Fail(0, call.injectedError());
    device::MessageBox box{owner, text ? text : u"", caption ? caption : u"", type};
    int answer = IDOK;
    // The responder's answer is passed on as it is, not checked against the buttons that type asks
    // for.
    if (device::TheWindows().message)
        answer = device::TheWindows().message(box);
    return call.Succeed(answer);
}
