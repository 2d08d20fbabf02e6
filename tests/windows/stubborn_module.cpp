// stubborn_module.cpp - a module that misbehaves on purpose, so that the
// Windows runner's own tests can show how it reports a bad module.
//
//   Install_Init     answers 0
//   Install_Exit     never returns for the installation folder "\Stuck";
//                    otherwise returns 0 without showing a box
//   Uninstall_Init   missing
#include <windows.h>

extern "C" __declspec(dllexport) int Install_Init(HWND, BOOL, BOOL, LPCWSTR)
{
    return 0;
}

extern "C" __declspec(dllexport) int Install_Exit(HWND, LPCWSTR installDir, WORD, WORD, WORD, WORD, WORD)
{
    if (lstrcmpiW(installDir, L"\\Stuck") == 0)
        Sleep(INFINITE);
    return 0;
}
