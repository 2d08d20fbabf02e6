// crashing_module.cpp - a setup module whose Install_Exit dies with the
// process, as a faulty module would: what a fleet does with a run that never
// answers. It lives through an installation folder that names "Survivor",
// so that a fleet can mix runs that die with runs that answer.
#include <cstdlib>

using Window = void*;
using Text = const char16_t*;

namespace {

bool Names(Text text, Text word)
{
    for (; *text; text++) {
        Text a = text, b = word;
        while (*a && *b && *a == *b)
            a++, b++;
        if (!*b)
            return true;
    }
    return false;
}

}  // namespace

extern "C" int Install_Init(Window, int, int, Text) { return 0; }
extern "C" int Install_Exit(Window, Text installDir, unsigned short, unsigned short, unsigned short, unsigned short,
                            unsigned short)
{
    if (!Names(installDir, u"Survivor"))
        std::abort();
    return 0;
}
extern "C" int Uninstall_Init(Window, Text) { return 0; }
