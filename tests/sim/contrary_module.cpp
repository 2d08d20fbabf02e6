// contrary_module.cpp - a setup module that cancels every installation and
// allows every removal: the paths of setupsim the real module never takes.
using Window = void*;
using Text = const char16_t*;

extern "C" int Install_Init(Window, int, int, Text) { return 1; }
extern "C" int Install_Exit(Window, Text, unsigned short, unsigned short, unsigned short, unsigned short,
                            unsigned short)
{
    return 0;
}
extern "C" int Uninstall_Init(Window, Text) { return 0; }
