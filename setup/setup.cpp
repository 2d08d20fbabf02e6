/*
 * setup.cpp - the module's hooks and entry point.
 *
 * Install_Exit is the only hook that works: it runs the move-list pass and
 * shows its outcome in one message box. The others answer at once.
 */
#include "setup/setup.h"
#include "movelist/movelist.h"

/* A pass that cannot find a path is run once more; a second such answer
 * is taken as the user's Cancel. */
#define SETUP_MAX_PASSES 2

static LPCWSTR OutcomeText(int result, int decision)
{
    if (decision == IDCANCEL)
        return SETUP_TEXT_CANCELED;
    if (result == MOVELIST_DONE)
        return SETUP_TEXT_FINISHED;
    return SETUP_TEXT_FAILED;
}

extern "C" int Install_Init(HWND, BOOL, BOOL, LPCWSTR)
{
    return SETUP_INIT_CONTINUE;
}

extern "C" int Install_Exit(HWND hwndParent, LPCWSTR pszInstallDir, WORD, WORD, WORD,
                            WORD, WORD)
{
    WCHAR listPath[MOVELIST_PATH_CHARS];
    int result = MOVELIST_FAILED;
    int decision = IDOK;

    SetForegroundWindow(hwndParent);
    wcscpy(listPath, MOVELIST_WINDOWS_FOLDER);
    wcscat(listPath, MOVELIST_FILE_NAME);

    for (int pass = 1; pass <= SETUP_MAX_PASSES; pass++) {
        result = MoveList_Run(pszInstallDir, MOVELIST_WINDOWS_FOLDER, listPath);
        if (result != MOVELIST_NO_PATH)
            break;
        if (pass == SETUP_MAX_PASSES)
            decision = IDCANCEL;
    }

    MessageBoxW(hwndParent, OutcomeText(result, decision), SETUP_CAPTION, MB_OK);
    return SETUP_EXIT_DONE;
}

extern "C" int Uninstall_Init(HWND, LPCWSTR)
{
    return SETUP_UNINSTALL_CANCEL;
}

#ifdef _WIN32
extern "C" BOOL WINAPI DllMain(HINSTANCE, DWORD, LPVOID)
{
    return TRUE;
}
#endif
