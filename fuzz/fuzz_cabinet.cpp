// fuzz_cabinet.cpp - the cabinet reader and checker on arbitrary bytes.
//
// Input starting with "MSCF" is a whole cabinet: read, resolved and checked
// (the container through libmspack in memory, the .000, _setup.xml, the
// setup DLL's PE tables, the move list). Other input is a .000 alone: it
// either is refused with BadCabinet or reads back the same once written.
// Any other exception, a crash, a hang or a read out of bounds fails.
#include "sim/cab/cabcheck.h"
#include "sim/cab/cabinet.h"
#include "sim/cab/control.h"
#include "ce/pe.h"

#include <cstdint>
#include <cstdlib>
#include <string_view>

namespace {

void Cabinet(std::string_view bytes)
{
    cab::Cabinet cabinet;
    try {
        cabinet = cab::OpenCabinet(bytes, {});
    } catch (const cab::BadCabinet&) {
        return;
    }
    cab::CheckCabinet(cabinet, 1252);
}

void ControlFile(std::string_view bytes)
{
    cab::Control control;
    try {
        control = cab::ParseControl(bytes);
    } catch (const cab::BadCabinet&) {
        return;
    }
    if (!(cab::ParseControl(cab::WriteControl(control)) == control))
        std::abort();  // what the writer makes must read back the same
    try {
        ce::ReadPe(bytes);
    } catch (const ce::NotPe&) {
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    std::string_view bytes(reinterpret_cast<const char*>(data), size);
    if (cab::LooksLikeCabinet(bytes))
        Cabinet(bytes);
    else
        ControlFile(bytes);
    return 0;
}
