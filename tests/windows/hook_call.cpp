// hook_call.cpp - one hook call with a real parent window and real
// message boxes.
//
//   MakeParent    the installer's top-level window
//   RunHook       the worker thread: the call itself
//   BoxesOf       the message boxes a thread shows now
//   ReadBox       caption, text, buttons and owner of one box
//   CallHook      the watch loop: pump, find boxes, answer, bound the wait
#include "hook_call.h"

#include "win32_device.h"

#include <set>
#include <vector>

namespace winrun {
namespace {

const wchar_t kParentClass[] = L"ZentrovaScenarioInstaller";
const wchar_t kDialogClass[] = L"#32770";
const int kBoxTextId = 0xFFFF;       // a message box's text control
const DWORD kPollMs = 20;            // how often the worker's windows are looked at
const UINT kTextTimeoutMs = 2000;    // a box that does not answer WM_GETTEXT in time reads as empty

struct Worker {
    const Hooks* hooks;
    const std::string* call;
    const std::wstring* installDir;
    HWND parent;
    int result;
};

DWORD WINAPI RunHook(LPVOID argument)
{
    Worker& w = *static_cast<Worker*>(argument);
    if (*w.call == "Install_Init")
        w.result = w.hooks->installInit(w.parent, TRUE, FALSE, w.installDir->c_str());
    else if (*w.call == "Uninstall_Init")
        w.result = w.hooks->uninstallInit(w.parent, w.installDir->c_str());
    else
        w.result = w.hooks->installExit(w.parent, w.installDir->c_str(), 0, 0, 0, 0, 0);
    return 0;
}

HWND MakeParent()
{
    static ATOM parentClass = 0;
    HINSTANCE instance = GetModuleHandleW(nullptr);
    if (!parentClass) {
        WNDCLASSW wc = {};
        wc.lpfnWndProc = DefWindowProcW;
        wc.hInstance = instance;
        wc.lpszClassName = kParentClass;
        parentClass = RegisterClassW(&wc);
    }
    return CreateWindowExW(0, kParentClass, L"Zentrova installer", WS_OVERLAPPEDWINDOW | WS_VISIBLE, CW_USEDEFAULT,
                           CW_USEDEFAULT, 480, 320, nullptr, nullptr, instance, nullptr);
}

void Pump()
{
    MSG message;
    while (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) {
        TranslateMessage(&message);
        DispatchMessageW(&message);
    }
}

BOOL CALLBACK CollectBox(HWND window, LPARAM boxes)
{
    wchar_t className[16] = {};
    GetClassNameW(window, className, 16);
    // A box is looked at once it shows, after its dialog has set its texts.
    if (lstrcmpW(className, kDialogClass) == 0 && IsWindowVisible(window))
        reinterpret_cast<std::vector<HWND>*>(boxes)->push_back(window);
    return TRUE;
}

std::vector<HWND> BoxesOf(DWORD threadId)
{
    std::vector<HWND> boxes;
    EnumThreadWindows(threadId, CollectBox, reinterpret_cast<LPARAM>(&boxes));
    return boxes;
}

// The worker's windows answer on the worker's thread; a stuck one must
// not stop the watch loop.
std::wstring TextOf(HWND window)
{
    if (!window)
        return L"";
    wchar_t text[1024] = {};
    DWORD_PTR ignored = 0;
    SendMessageTimeoutW(window, WM_GETTEXT, 1024, reinterpret_cast<LPARAM>(text), SMTO_ABORTIFHUNG, kTextTimeoutMs,
                        &ignored);
    return text;
}

bool ShowsButton(HWND box, int id)
{
    HWND button = GetDlgItem(box, id);
    return button && IsWindowVisible(button);
}

// The style as MessageBoxW was given it, as far as the buttons tell.
unsigned ButtonStyle(HWND box)
{
    bool ok = ShowsButton(box, IDOK);
    bool cancel = ShowsButton(box, IDCANCEL);
    bool others = ShowsButton(box, IDYES) || ShowsButton(box, IDNO) || ShowsButton(box, IDABORT) ||
                  ShowsButton(box, IDRETRY) || ShowsButton(box, IDIGNORE);
    if (ok && !cancel && !others)
        return MB_OK;
    if (ok && cancel && !others)
        return MB_OKCANCEL;
    return 0xFF;  // shown as "style 255": buttons this module never asks for
}

scenario::Observed::Box ReadBox(HWND box, HWND parent)
{
    scenario::Observed::Box read;
    read.caption = Utf8(TextOf(box));
    read.text = Utf8(TextOf(GetDlgItem(box, kBoxTextId)));
    read.type = ButtonStyle(box);
    read.ownerIsParent = GetWindow(box, GW_OWNER) == parent;
    return read;
}

void PressOk(HWND box)
{
    PostMessageW(box, WM_COMMAND, MAKEWPARAM(IDOK, BN_CLICKED), reinterpret_cast<LPARAM>(GetDlgItem(box, IDOK)));
}

}  // namespace

HookOutcome CallHook(const Hooks& hooks, const std::string& call, const std::wstring& installDir, DWORD timeoutMs)
{
    HookOutcome out;
    HWND parent = MakeParent();
    if (!parent) {
        out.problem = "cannot create the parent window: error " + std::to_string(GetLastError());
        return out;
    }
    Worker worker{&hooks, &call, &installDir, parent, 0};
    DWORD threadId = 0;
    HANDLE thread = CreateThread(nullptr, 0, RunHook, &worker, 0, &threadId);
    if (!thread) {
        out.problem = "cannot start the hook's thread: error " + std::to_string(GetLastError());
        DestroyWindow(parent);
        return out;
    }

    std::set<HWND> answered;
    DWORD start = GetTickCount();
    for (;;) {
        if (MsgWaitForMultipleObjects(1, &thread, FALSE, kPollMs, QS_ALLINPUT) == WAIT_OBJECT_0)
            break;
        Pump();
        for (HWND box : BoxesOf(threadId)) {
            if (!answered.insert(box).second)
                continue;
            out.observed.boxes.push_back(ReadBox(box, parent));
            PressOk(box);
        }
        if (GetTickCount() - start > timeoutMs) {
            // Nothing of the module's survives the call, so the stuck thread
            // can go: the next scenario starts on a clean drive and registry.
            TerminateThread(thread, 1);
            WaitForSingleObject(thread, INFINITE);
            out.problem = call + " did not return within " + std::to_string(timeoutMs / 1000) + " s";
            if (!out.observed.boxes.empty())
                out.problem += " (a message box was answered with OK and did not close)";
            break;
        }
    }
    out.observed.result = worker.result;
    CloseHandle(thread);
    DestroyWindow(parent);
    Pump();
    return out;
}

}  // namespace winrun
