/*
 * movelist.cpp - the move-list pass.
 *
 *   MoveList_Run   open the list, carry out its lines in order, finish
 *   ReadLine       one read, cut at CR LF, seek back, convert
 *   CarryOut       one entry: move, delete a file or delete a key
 *   Finish         close and delete the list, clear the per-user key
 *
 * Everything lives in fixed buffers on the stack. An entry that cannot be
 * carried out safely (no name, a malformed line, a path or key that would
 * not fit, a name that leaves its folder) fails like an entry whose copy
 * failed: nothing is truncated and nothing outside the folders is touched.
 * What a line means (rules.h) is written once, for the pass and the checker.
 */
#include "movelist/movelist.h"
#include "movelist/rules.h"

enum LineOutcome { LINE_READY, LINE_END, LINE_MALFORMED, LINE_READ_FAILED };
enum EntryOutcome { ENTRY_DONE, ENTRY_FAILED, ENTRY_NO_PATH };

static void ClearBytes(CHAR *bytes, int count)
{
    for (int i = 0; i < count; i++)
        bytes[i] = 0;
}

/* Reads the next line into line, leaving the list at the byte after it. */
static int ReadLine(HANDLE list, WCHAR *line)
{
    CHAR raw[MOVELIST_RAW_BYTES];
    DWORD count = 0;

    ClearBytes(raw, MOVELIST_RAW_BYTES);
    BOOL readOk = ReadFile(list, raw, MOVELIST_READ_BYTES, &count, NULL);
    if (count == 0)
        return (readOk || GetLastError() == 0) ? LINE_END : LINE_READ_FAILED;
    if (count > MOVELIST_READ_BYTES)
        return LINE_MALFORMED;

    BOOL hasLineEnd = FALSE;
    int length = 0;
    if (MoveList_CutLine(raw, count, &length, &hasLineEnd) != MOVELIST_CUT_LINE)
        return LINE_MALFORMED;

    LONG back = (LONG)length + (hasLineEnd ? 2 : 0) - (LONG)count;
    SetFilePointer(list, back, NULL, FILE_CURRENT);

    MoveList_ConvertLine(CP_ACP, raw, length, line);
    return LINE_READY;
}

static EntryOutcome DeleteAppKey(LPCWSTR name)
{
    WCHAR key[MOVELIST_PATH_CHARS];

    /* A rooted key name would reach "Software\Apps" itself. */
    if (MoveList_IsRooted(name) || !MoveList_ComposeAppKey(key, name))
        return ENTRY_FAILED;
    RegDeleteKeyW(HKEY_LOCAL_MACHINE, key);
    return ENTRY_DONE;
}

static EntryOutcome DeleteInstalledFile(LPCWSTR installDir, LPCWSTR name)
{
    WCHAR source[MOVELIST_PATH_CHARS];

    if (!MoveList_NameStaysInFolder(name) || !MoveList_ComposePath(source, installDir, name))
        return ENTRY_FAILED;
    DeleteFileW(source);
    return ENTRY_DONE;
}

static EntryOutcome MoveInstalledFile(LPCWSTR installDir, LPCWSTR folder, LPCWSTR name)
{
    WCHAR source[MOVELIST_PATH_CHARS];
    WCHAR destination[MOVELIST_PATH_CHARS];

    if (!MoveList_NameStaysInFolder(name) || !MoveList_ComposePath(source, installDir, name) ||
        !MoveList_ComposePath(destination, folder, name))
        return ENTRY_FAILED;
    if (!CopyFileW(source, destination, FALSE))
        return GetLastError() == ERROR_PATH_NOT_FOUND ? ENTRY_NO_PATH : ENTRY_FAILED;
    /* The entry is done once the copy is in place; a source left behind is harmless. */
    DeleteFileW(source);
    return ENTRY_DONE;
}

static EntryOutcome CarryOut(LPCWSTR line, LPCWSTR installDir, LPCWSTR defaultDir)
{
    if (!MoveList_HasName(line))
        return ENTRY_FAILED;

    WCHAR code = line[0];
    LPCWSTR name = line + MOVELIST_NAME_OFFSET;
    MoveListAction action = MoveList_ActionFor(code);
    if (action == MOVELIST_ACTION_DELETE_KEY)
        return DeleteAppKey(name);
    if (action == MOVELIST_ACTION_DELETE_FILE)
        return DeleteInstalledFile(installDir, name);
    return MoveInstalledFile(installDir, MoveList_FolderFor(code, defaultDir), name);
}

static int Finish(HANDLE list, LPCWSTR listPath, EntryOutcome outcome)
{
    CloseHandle(list);
    DeleteFileW(listPath);
    if (outcome == ENTRY_NO_PATH)
        return MOVELIST_NO_PATH;
    if (outcome == ENTRY_FAILED)
        return MOVELIST_FAILED;
    RegDeleteKeyW(HKEY_CURRENT_USER, MOVELIST_USER_KEY);
    return MOVELIST_DONE;
}

int MoveList_Run(LPCWSTR installDir, LPCWSTR defaultDir, LPCWSTR listPath)
{
    HANDLE list = CreateFileW(listPath, GENERIC_READ, FILE_SHARE_READ, NULL,
                              OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, NULL);
    if (list == INVALID_HANDLE_VALUE)
        return MOVELIST_FAILED;

    WCHAR line[MOVELIST_LINE_CHARS];
    EntryOutcome outcome = ENTRY_DONE;
    while (outcome == ENTRY_DONE) {
        int read = ReadLine(list, line);
        if (read == LINE_END)
            break;
        if (read != LINE_READY)
            outcome = ENTRY_FAILED;
        else
            outcome = CarryOut(line, installDir, defaultDir);
    }
    return Finish(list, listPath, outcome);
}
