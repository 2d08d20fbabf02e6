// hook_call.h - calls one of the module's hooks as the installer would,
// with a window of the caller's own as the parent, and answers every
// message box the hook shows.
//
// The hook runs on a worker thread so that a hook that never returns
// costs one bounded wait, not the whole run. The calling thread owns the
// parent window, pumps its messages, and watches the worker's windows for
// message boxes: each one is read (caption, text, buttons, owner) and
// answered with OK.
#pragma once

#include "scenario.h"

#include <windows.h>

#include <string>

namespace winrun {

using InstallInitHook = int(__cdecl*)(HWND, BOOL, BOOL, LPCWSTR);
using InstallExitHook = int(__cdecl*)(HWND, LPCWSTR, WORD, WORD, WORD, WORD, WORD);
using UninstallInitHook = int(__cdecl*)(HWND, LPCWSTR);

struct Hooks {
    InstallInitHook installInit = nullptr;
    InstallExitHook installExit = nullptr;
    UninstallInitHook uninstallInit = nullptr;
};

struct HookOutcome {
    scenario::Observed observed;
    std::string problem;  // empty when the hook returned in time
};

// call is "Install_Init", "Install_Exit" or "Uninstall_Init"; its hook
// must be in hooks.
HookOutcome CallHook(const Hooks& hooks, const std::string& call, const std::wstring& installDir, DWORD timeoutMs);

}  // namespace winrun
