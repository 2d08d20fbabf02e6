// crashing_module.cpp - a setup module whose Install_Exit dies with the
// process, as a faulty module would: what a fleet does with a run that never
// answers.
#include <cstdlib>

using Window = void*;
using Text = const char16_t*;

extern "C" int Install_Init(Window, int, int, Text) { return 0; }
extern "C" int Install_Exit(Window, Text, unsigned short, unsigned short, unsigned short, unsigned short,
                            unsigned short)
{
    std::abort();
}
extern "C" int Uninstall_Init(Window, Text) { return 0; }
