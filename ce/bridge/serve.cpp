// serve.cpp - each bridged call made on the stand-in, with the arguments
// the loader put where ce/loader/bridge_calls.c says, and its result put
// back where that file reads it.
#include "ce/bridge/serve.h"

#include "coredll/coredll.h"

#include <cstdint>
#include <cstring>
#include <optional>

namespace ce {
namespace {

// One CALL taken apart: its head, its two strings (NUL-ended copies, or
// none) and its bytes.
struct Call {
    ZsCallHead head{};
    std::optional<std::u16string> text[2];
    // A view into the payload Parse was given, not a copy, so a Call must not outlive that
    // payload.
    std::string_view bytes;

    uint32_t W(int i) const { return head.words[i]; }
    LPCWSTR Text(int i) const { return text[i] ? text[i]->c_str() : nullptr; }
};

// Eats the payload from the front: head, strings, then bytes, with each length checked before it
// is used. The head is 44 bytes, so a call with one string of 2 characters, no second string and 3
// bytes must be exactly 44 + 4 + 3 = 51 long.
Call Parse(std::string_view payload)
{
    Call c;
    if (payload.size() < sizeof c.head)
        throw BridgeError("the loader sent a CALL shorter than its head");
    std::memcpy(&c.head, payload.data(), sizeof c.head);
    payload.remove_prefix(sizeof c.head);
    for (int i = 0; i < 2; i++) {
        uint32_t units = c.head.textUnits[i];
        if (units == ZS_NO_TEXT)
            continue;
        // Lengths count 16-bit characters while the payload counts bytes, hence the doubling. The
        // check stands before the allocation, which it holds to ZS_MAX_TEXT_UNITS characters.
        if (units > ZS_MAX_TEXT_UNITS || payload.size() < 2ull * units)
            throw BridgeError("the loader sent a CALL whose strings do not add up");
        std::u16string text(units, u'\0');
        std::memcpy(text.data(), payload.data(), 2ull * units);
        c.text[i] = std::move(text);
        payload.remove_prefix(2ull * units);
    }
    // Equality refuses leftover bytes as well as missing ones.
    if (payload.size() != c.head.bytes)
        throw BridgeError("the loader sent a CALL whose bytes do not add up");
    c.bytes = payload;
    return c;
}

HANDLE ToHandle(uint32_t value)
{
    // Widening 0xFFFFFFFF to a 64-bit pointer would give 0x00000000FFFFFFFF, not the all-ones
    // INVALID_HANDLE_VALUE, so that value is translated by hand.
    return value == ZS_INVALID_HANDLE ? INVALID_HANDLE_VALUE : reinterpret_cast<HANDLE>(static_cast<uintptr_t>(value));
}

uint32_t FromHandle(HANDLE handle)
{
    if (handle == INVALID_HANDLE_VALUE)
        return ZS_INVALID_HANDLE;
    auto value = reinterpret_cast<uintptr_t>(handle);
    // 0xFFFFFFFF itself is refused too, since the other side would read it as
    // INVALID_HANDLE_VALUE.
    if (value >= ZS_INVALID_HANDLE)
        throw BridgeError("the stand-in made a handle that does not fit the device's 32 bits");
    return static_cast<uint32_t>(value);
}

HWND ToWindow(uint32_t value)
{
    return reinterpret_cast<HWND>(static_cast<uintptr_t>(value));
}

HKEY ToKey(uint32_t value)
{
    if (value >= 0x80000000u && value <= 0x80000005u)
        return COREDLL_PREDEFINED_KEY(value);  // the predefined roots
    return reinterpret_cast<HKEY>(static_cast<uintptr_t>(value));
}

Result Done(uint32_t value)
{
    Result r;
    r.head.value = value;
    r.head.lastError = GetLastError();
    return r;
}

Result ReadFileCall(const Call& c)
{
    uint32_t size = c.W(1);
    if (size > ZS_MAX_MESSAGE_BYTES)
        throw BridgeError("the loader asked to read more than the bridge carries");
    std::string buffer(size, '\0');
    DWORD read = 0;
    // The count is an out-value only: the stand-in fills ours either way,
    // so that the bytes it read are known.
    BOOL ok = ReadFile(ToHandle(c.W(0)), buffer.data(), size, &read, nullptr);
    Result r = Done(static_cast<uint32_t>(ok));
    r.head.words[0] = read;
    // Only the bytes read travel back: 10 read of 4096 asked sends 10. The cap at size matters
    // because the loader stops on a RESULT larger than the caller's buffer.
    buffer.resize(read <= size ? read : size);
    r.bytes = std::move(buffer);
    return r;
}

Result SetFilePointerCall(const Call& c)
{
    LONG high = static_cast<LONG>(c.W(3));
    DWORD low = SetFilePointer(ToHandle(c.W(0)), static_cast<LONG>(c.W(1)), c.W(2) ? &high : nullptr, c.W(4));
    Result r = Done(low);
    // Sent whether or not the caller gave a high part; the loader stores it only where there is a
    // pointer to take it.
    r.head.words[0] = static_cast<uint32_t>(high);
    return r;
}

// The bytes hold the input and then the caller's output buffer. For "Hi" with count -1 and room
// for 8 characters, the input is 3 bytes with its NUL and the buffer 16, so 19 arrive.
Result MultiByteToWideCharCall(const Call& c)
{
    uint32_t input = c.W(6);
    if (input > c.bytes.size())
        throw BridgeError("the loader sent a MultiByteToWideChar whose input does not add up");
    std::string_view in = c.bytes.substr(0, input);
    std::string_view buffer = c.bytes.substr(input);
    int wideCount = static_cast<int>(c.W(3));
    bool hasWide = c.W(5) != 0 && wideCount > 0;
    if (buffer.size() != (hasWide ? 2ull * static_cast<uint32_t>(wideCount) : 0))
        throw BridgeError("the loader sent a MultiByteToWideChar whose buffer does not add up");
    // Starts from the caller's own characters because the whole buffer goes back and overwrites
    // theirs: what the conversion leaves alone must return unchanged.
    std::u16string out(buffer.size() / 2, u'\0');
    std::memcpy(out.data(), buffer.data(), buffer.size());
    int converted = MultiByteToWideChar(c.W(0), c.W(1), c.W(4) ? in.data() : nullptr, static_cast<int>(c.W(2)),
                                        c.W(5) ? out.data() : nullptr, wideCount);
    Result r = Done(static_cast<uint32_t>(converted));
    r.bytes.assign(reinterpret_cast<const char*>(out.data()), 2 * out.size());
    return r;
}

}  // namespace

Result Serve(std::string_view payload)
{
    Call c = Parse(payload);
    switch (c.head.call) {
    case ZS_CALL_CreateFileW:
        // The device takes no security attributes: none reach the stand-in.
        return Done(FromHandle(CreateFileW(c.Text(0), c.W(0), c.W(1), nullptr, c.W(3), c.W(4), ToHandle(c.W(5)))));
    case ZS_CALL_ReadFile:
        return ReadFileCall(c);
    case ZS_CALL_SetFilePointer:
        return SetFilePointerCall(c);
    case ZS_CALL_CloseHandle:
        return Done(static_cast<uint32_t>(CloseHandle(ToHandle(c.W(0)))));
    case ZS_CALL_CopyFileW:
        return Done(static_cast<uint32_t>(CopyFileW(c.Text(0), c.Text(1), static_cast<BOOL>(c.W(0)))));
    case ZS_CALL_DeleteFileW:
        return Done(static_cast<uint32_t>(DeleteFileW(c.Text(0))));
    case ZS_CALL_RegDeleteKeyW:
        // The value here is an error code rather than a BOOL, and crosses unchanged.
        return Done(static_cast<uint32_t>(RegDeleteKeyW(ToKey(c.W(0)), c.Text(0))));
    case ZS_CALL_MultiByteToWideChar:
        return MultiByteToWideCharCall(c);
    case ZS_CALL_SetForegroundWindow:
        return Done(static_cast<uint32_t>(SetForegroundWindow(ToWindow(c.W(0)))));
    case ZS_CALL_MessageBoxW:
        return Done(static_cast<uint32_t>(MessageBoxW(ToWindow(c.W(0)), c.Text(0), c.Text(1), c.W(1))));
    }
    // GetLastError, wcscpy and wcscat are answered in the loader.
    throw BridgeError("the loader sent a call the bridge does not carry (" + std::to_string(c.head.call) + ")");
}

}  // namespace ce
