// codepage.cpp - the device's ANSI code page and MultiByteToWideChar.
//
// Single-byte code pages are turned into a table of 256 characters once;
// multi-byte ones (932 and the like) go through iconv each time. A byte
// sequence the code page does not define becomes the code page's default
// character, as the device's conversion does when not asked to fail.
#include "coredll/host/internal.h"

#include <array>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <iconv.h>
#include <map>
#include <memory>
#include <mutex>

namespace device {
namespace {

constexpr unsigned kDefaultCodePage = 1252;
constexpr DWORD kMbErrInvalidChars = 0x8;

bool IsMultiByte(unsigned codePage)
{
    switch (codePage) {
    case 932: case 936: case 949: case 950: case 1361: case 54936: case 65001:
        return true;
    default:
        return false;
    }
}

std::string IconvName(unsigned codePage)
{
    if (codePage == 65001)
        return "UTF-8";
    if (codePage == 54936)
        return "GB18030";
    return "CP" + std::to_string(codePage);
}

char16_t DefaultChar(unsigned codePage) { return codePage == 932 ? u'\u30FB' : u'?'; }

// A conversion descriptor, opened once a thread and kept: opening one costs
// more than converting a line. Each use starts from the initial state.
class Iconv {
public:
    Iconv(const std::string& to, const std::string& from) : cd_(Cached(to + "\n" + from, to, from))
    {
        if (ok())
            iconv(cd_, nullptr, nullptr, nullptr, nullptr);
    }
    Iconv(const Iconv&) = delete;
    Iconv& operator=(const Iconv&) = delete;
    bool ok() const { return cd_ != reinterpret_cast<iconv_t>(-1); }
    iconv_t get() const { return cd_; }

private:
    struct Open {
        iconv_t cd;
        ~Open()
        {
            if (cd != reinterpret_cast<iconv_t>(-1))
                iconv_close(cd);
        }
    };
    static iconv_t Cached(const std::string& key, const std::string& to, const std::string& from)
    {
        thread_local std::map<std::string, std::unique_ptr<Open>> open;
        std::unique_ptr<Open>& slot = open[key];
        if (!slot)
            slot.reset(new Open{iconv_open(to.c_str(), from.c_str())});
        return slot->cd;
    }

    iconv_t cd_;
};

// One code page's converter: a table for single-byte code pages.
struct CodePageConverter {
    unsigned codePage = 0;
    bool multiByte = false;
    std::array<char16_t, 256> table{};
    std::array<bool, 256> defined{};
};

std::mutex gMutex;
unsigned gCodePage = kDefaultCodePage;
// Converters are built once and kept, so a pointer to one stays valid.
std::map<unsigned, std::shared_ptr<const CodePageConverter>> gConverters;
// The ANSI code page's converter, so that CP_ACP takes no lock.
std::atomic<const CodePageConverter*> gAnsiConverter{nullptr};

// Converts with iconv, appending to out; stops at the first sequence the
// code page lacks and tells how many input bytes were taken. Written in
// place: a line costs no buffer of its own.
bool IconvAppendUtf16(unsigned codePage, std::string_view bytes, std::u16string& out, size_t& taken)
{
    Iconv cd("UTF-16LE", IconvName(codePage));
    if (!cd.ok())
        return false;
    size_t start = out.size();
    out.resize(start + bytes.size() * 2 + 4);  // no byte gives more than two units
    char* in = const_cast<char*>(bytes.data());
    size_t inLeft = bytes.size();
    char* outPtr = reinterpret_cast<char*>(out.data() + start);
    size_t room = (out.size() - start) * sizeof(char16_t);
    size_t outLeft = room;
    size_t rc = iconv(cd.get(), &in, &inLeft, &outPtr, &outLeft);
    out.resize(start + (room - outLeft) / sizeof(char16_t));
    taken = bytes.size() - inLeft;
    return rc != static_cast<size_t>(-1);
}

std::shared_ptr<const CodePageConverter> Build(unsigned codePage)
{
    {
        Iconv probe("UTF-16LE", IconvName(codePage));
        if (!probe.ok())
            return nullptr;
    }
    auto converter = std::make_shared<CodePageConverter>();
    converter->codePage = codePage;
    converter->multiByte = IsMultiByte(codePage);
    if (converter->multiByte)
        return converter;
    for (int b = 0; b < 256; b++) {
        std::u16string out;
        size_t taken = 0;
        char byte = static_cast<char>(b);
        bool ok = IconvAppendUtf16(codePage, std::string_view(&byte, 1), out, taken) && out.size() == 1;
        converter->defined[b] = ok;
        // 1252 leaves five bytes undefined; the device passes them through.
        converter->table[b] = ok ? out[0] : codePage == 1252 ? static_cast<char16_t>(b) : DefaultChar(codePage);
        if (!ok && codePage == 1252)
            converter->defined[b] = true;
    }
    return converter;
}

std::shared_ptr<const CodePageConverter> Converter(unsigned codePage)
{
    std::lock_guard lock(gMutex);
    auto found = gConverters.find(codePage);
    if (found != gConverters.end())
        return found->second;
    auto converter = Build(codePage);
    if (converter)
        gConverters[codePage] = converter;
    return converter;
}

const CodePageConverter* AnsiConverter()
{
    const CodePageConverter* converter = gAnsiConverter.load(std::memory_order_acquire);
    if (!converter) {
        converter = Converter(CodePage()).get();
        gAnsiConverter.store(converter, std::memory_order_release);
    }
    return converter;
}

bool AllDefined(const CodePageConverter& cp, std::string_view bytes)
{
    for (char b : bytes)
        if (!cp.defined[static_cast<unsigned char>(b)])
            return false;
    return true;
}

// Converts bytes into out; strict stops at an undefined sequence (false),
// otherwise it becomes the default character.
bool ConvertInto(const CodePageConverter& cp, std::string_view bytes, bool strict, std::u16string& out)
{
    out.clear();
    if (!cp.multiByte) {
        out.resize(bytes.size());
        for (size_t i = 0; i < bytes.size(); i++) {
            unsigned char b = static_cast<unsigned char>(bytes[i]);
            if (strict && !cp.defined[b])
                return false;
            out[i] = cp.table[b];
        }
        return true;
    }
    while (!bytes.empty()) {
        size_t taken = 0;
        if (IconvAppendUtf16(cp.codePage, bytes, out, taken))
            break;
        if (strict)
            return false;
        out += DefaultChar(cp.codePage);
        bytes.remove_prefix(taken + 1);
    }
    return true;
}

std::optional<std::u16string> Convert(const CodePageConverter& cp, std::string_view bytes, bool strict)
{
    std::u16string out;
    if (!ConvertInto(cp, bytes, strict, out))
        return std::nullopt;
    return out;
}

// The converter of the code page a thread used last, without the lock:
// converters are never dropped once built.
const CodePageConverter* LastConverter(unsigned codePage)
{
    [[gnu::tls_model("initial-exec")]] thread_local const CodePageConverter* last = nullptr;
    if (!last || last->codePage != codePage)
        last = Converter(codePage).get();
    return last;
}

}  // namespace

bool CodePageSupported(unsigned codePage) { return codePage != 0 && Converter(codePage) != nullptr; }

bool SetCodePage(unsigned codePage)
{
    if (!CodePageSupported(codePage))
        return false;
    std::lock_guard lock(gMutex);
    gCodePage = codePage;
    gAnsiConverter.store(nullptr, std::memory_order_release);
    return true;
}

unsigned CodePage()
{
    std::lock_guard lock(gMutex);
    return gCodePage;
}

std::optional<std::u16string> Decode(std::string_view bytes, unsigned codePage)
{
    std::u16string out;
    if (!Decode(bytes, codePage, out))
        return std::nullopt;
    return out;
}

bool Decode(std::string_view bytes, unsigned codePage, std::u16string& out)
{
    const CodePageConverter* cp = LastConverter(codePage);
    return cp && ConvertInto(*cp, bytes, true, out);
}

std::optional<std::string> Encode(std::u16string_view text, unsigned codePage)
{
    Iconv cd(IconvName(codePage), "UTF-16LE");
    if (!cd.ok())
        return std::nullopt;
    std::string buffer(text.size() * 4 + 8, '\0');
    char* in = reinterpret_cast<char*>(const_cast<char16_t*>(text.data()));
    size_t inLeft = text.size() * 2;
    char* out = buffer.data();
    size_t outLeft = buffer.size();
    if (iconv(cd.get(), &in, &inLeft, &out, &outLeft) == static_cast<size_t>(-1))
        return std::nullopt;
    buffer.resize(buffer.size() - outLeft);
    return buffer;
}

namespace internal {
void ResetCodePage()
{
    std::lock_guard lock(gMutex);
    gCodePage = kDefaultCodePage;
    gAnsiConverter.store(nullptr, std::memory_order_release);
}
}  // namespace internal

}  // namespace device

using device::Op;
using device::internal::ApiCall;

extern "C" int MultiByteToWideChar(UINT codePage, DWORD flags, LPCSTR multiByte, int multiByteCount,
                                   LPWSTR wide, int wideCount)
{
    ApiCall call(Op::MultiByteToWideChar);
    if (call.tracing()) {
        call.ArgNumber(codePage);
        call.ArgHex(flags);
        if (multiByte)
            call.Arg(device::FromUtf8(multiByte));
        else
            call.ArgName("NULL");
        call.ArgNumber(multiByteCount);
        call.ArgNumber(wideCount);
    }
    if (call.injected() && !call.keepEffect())
        return call.Fail(0, call.injectedError());
    if (!multiByte || multiByteCount == 0 || multiByteCount < -1 || wideCount < 0 ||
        (wideCount > 0 && !wide))
        return call.Fail(0, ERROR_INVALID_PARAMETER);

    const device::CodePageConverter* cp =
        codePage == CP_ACP ? device::AnsiConverter() : device::Converter(codePage).get();
    if (!cp)
        return call.Fail(0, ERROR_INVALID_PARAMETER);
    size_t length = multiByteCount == -1 ? std::strlen(multiByte) + 1 : static_cast<size_t>(multiByteCount);
    std::string_view bytes(multiByte, length);
    bool strict = (flags & device::kMbErrInvalidChars) != 0;
    int needed = 0;
    if (!cp->multiByte) {
        // Through the table straight into the caller's buffer.
        if (strict && !device::AllDefined(*cp, bytes))
            return call.Fail(0, ERROR_NO_UNICODE_TRANSLATION);
        needed = static_cast<int>(length);
        size_t fits = std::min(length, static_cast<size_t>(wideCount));
        for (size_t i = 0; i < fits; i++)
            wide[i] = cp->table[static_cast<unsigned char>(bytes[i])];
    } else {
        auto text = device::Convert(*cp, bytes, strict);
        if (!text)
            return call.Fail(0, ERROR_NO_UNICODE_TRANSLATION);
        needed = static_cast<int>(text->size());
        size_t fits = std::min(text->size(), static_cast<size_t>(wideCount));
        if (fits > 0)
            std::memcpy(wide, text->data(), fits * sizeof(char16_t));
    }
    if (wideCount == 0)
        return call.Succeed(needed);
    if (needed > wideCount)
        return call.Fail(0, ERROR_INSUFFICIENT_BUFFER);
    if (call.injected())
        return call.Fail(0, call.injectedError());
    return call.Succeed(needed);
}
