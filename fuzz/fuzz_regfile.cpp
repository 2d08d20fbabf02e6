// fuzz_regfile.cpp - the .reg reader on arbitrary bytes.
//
// Whatever the bytes, the reader either gives a registry or throws
// RegFileError; a registry it gave, written out and read again, is the
// same registry, and writing that one gives the same text.
#include "coredll/host/device.h"

#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    std::string_view bytes(reinterpret_cast<const char*>(data), size);
    device::Registry first;
    try {
        first = device::ParseRegText(bytes, "fuzz.reg");
    } catch (const device::RegFileError&) {
        return 0;
    }
    std::string text = device::FormatRegText(first);
    device::Registry second;
    try {
        second = device::ParseRegText(text, "formatted.reg");
    } catch (const device::RegFileError& e) {
        std::fprintf(stderr, "fuzz_regfile: the written registry does not read back: %s\n", e.what());
        std::abort();
    }
    if (!(second == first)) {
        std::fprintf(stderr, "fuzz_regfile: the registry read back differs from the one written\n");
        std::abort();
    }
    if (device::FormatRegText(second) != text) {
        std::fprintf(stderr, "fuzz_regfile: writing the registry read back gives other text\n");
        std::abort();
    }
    return 0;
}
