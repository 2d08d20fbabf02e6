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
 */
#include "movelist/movelist.h"

enum LineOutcome { LINE_READY, LINE_END, LINE_MALFORMED, LINE_READ_FAILED };
enum EntryOutcome { ENTRY_DONE, ENTRY_FAILED, ENTRY_NO_PATH };

static const WCHAR kSeparator[] = TEXT("\\");

static int TextLength(LPCWSTR text)
{
    int length = 0;
    while (text[length] != 0)
        length++;
    return length;
}

static BOOL IsSeparator(WCHAR c)
{
    return c == TEXT('\\') || c == TEXT('/');
}

/* A component made of dots and spaces with two dots or more names the
 * parent folder once the platform trims trailing dots and spaces. */
static BOOL IsParentComponent(LPCWSTR start, int length)
{
    int dots = 0;
    for (int i = 0; i < length; i++) {
        if (start[i] == TEXT('.'))
            dots++;
        else if (start[i] != TEXT(' '))
            return FALSE;
    }
    return dots >= 2;
}

/* A file name stays inside its folder: not rooted and no step upwards. */
static BOOL NameStaysInFolder(LPCWSTR name)
{
    if (IsSeparator(name[0]))
        return FALSE;
    int start = 0;
    for (int i = 0;; i++) {
        if (name[i] == 0 || IsSeparator(name[i])) {
            if (IsParentComponent(name + start, i - start))
                return FALSE;
            if (name[i] == 0)
                return TRUE;
            start = i + 1;
        }
    }
}

/* folder "\" name into out, or FALSE when it would not fit. */
static BOOL ComposePath(WCHAR *out, LPCWSTR folder, LPCWSTR name)
{
    if (TextLength(folder) + 1 + TextLength(name) + 1 > MOVELIST_PATH_CHARS)
        return FALSE;
    wcscpy(out, folder);
    wcscat(out, kSeparator);
    wcscat(out, name);
    return TRUE;
}

/* "Software\Apps\" name into out, or FALSE when it would not fit. */
static BOOL ComposeAppKey(WCHAR *out, LPCWSTR name)
{
    if (TextLength(MOVELIST_APPS_KEY) + TextLength(name) + 1 > MOVELIST_PATH_CHARS)
        return FALSE;
    wcscpy(out, MOVELIST_APPS_KEY);
    wcscat(out, name);
    return TRUE;
}

static void ClearBytes(CHAR *bytes, int count)
{
    for (int i = 0; i < count; i++)
        bytes[i] = 0;
}

/*
 * The length of the line at the start of raw: up to its CR LF, or up to the
 * end of the bytes read when the list ends without one. -1 when a NUL byte
 * comes first or no line end falls within a line's room.
 */
static int LineLength(const CHAR *raw, DWORD count, BOOL *hasLineEnd)
{
    for (DWORD i = 0; i < count; i++) {
        if (raw[i] == 0)
            return -1;
        if (raw[i] == '\r' && i + 1 < count && raw[i + 1] == '\n') {
            *hasLineEnd = TRUE;
            return (int)i;
        }
    }
    *hasLineEnd = FALSE;
    return count <= MOVELIST_MAX_LINE_BYTES ? (int)count : -1;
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
    int length = LineLength(raw, count, &hasLineEnd);
    if (length < 0)
        return LINE_MALFORMED;

    LONG back = (LONG)length + (hasLineEnd ? 2 : 0) - (LONG)count;
    SetFilePointer(list, back, NULL, FILE_CURRENT);

    raw[length] = 0;
    line[0] = 0;
    MultiByteToWideChar(CP_ACP, MB_PRECOMPOSED, raw, -1, line, MOVELIST_LINE_CHARS);
    line[MOVELIST_LINE_CHARS - 1] = 0;
    return LINE_READY;
}

static EntryOutcome DeleteAppKey(LPCWSTR name)
{
    WCHAR key[MOVELIST_PATH_CHARS];

    /* A rooted key name would reach "Software\Apps" itself. */
    if (IsSeparator(name[0]) || !ComposeAppKey(key, name))
        return ENTRY_FAILED;
    RegDeleteKeyW(HKEY_LOCAL_MACHINE, key);
    return ENTRY_DONE;
}

static EntryOutcome DeleteInstalledFile(LPCWSTR installDir, LPCWSTR name)
{
    WCHAR source[MOVELIST_PATH_CHARS];

    if (!NameStaysInFolder(name) || !ComposePath(source, installDir, name))
        return ENTRY_FAILED;
    DeleteFileW(source);
    return ENTRY_DONE;
}

static EntryOutcome MoveInstalledFile(LPCWSTR installDir, LPCWSTR folder, LPCWSTR name)
{
    WCHAR source[MOVELIST_PATH_CHARS];
    WCHAR destination[MOVELIST_PATH_CHARS];

    if (!NameStaysInFolder(name) || !ComposePath(source, installDir, name) ||
        !ComposePath(destination, folder, name))
        return ENTRY_FAILED;
    if (!CopyFileW(source, destination, FALSE))
        return GetLastError() == ERROR_PATH_NOT_FOUND ? ENTRY_NO_PATH : ENTRY_FAILED;
    /* The entry is done once the copy is in place; a source left behind is harmless. */
    DeleteFileW(source);
    return ENTRY_DONE;
}

static LPCWSTR MoveFolder(WCHAR code, LPCWSTR defaultDir)
{
    if (code == MOVELIST_CODE_MOVE_WINDOWS)
        return MOVELIST_WINDOWS_FOLDER;
    if (code == MOVELIST_CODE_MOVE_SYSTEM)
        return MOVELIST_SYSTEM_FOLDER;
    return defaultDir;
}

static EntryOutcome CarryOut(LPCWSTR line, LPCWSTR installDir, LPCWSTR defaultDir)
{
    if (TextLength(line) <= MOVELIST_NAME_OFFSET)
        return ENTRY_FAILED; /* no name */

    WCHAR code = line[0];
    LPCWSTR name = line + MOVELIST_NAME_OFFSET;
    if (code == MOVELIST_CODE_DELETE_KEY)
        return DeleteAppKey(name);
    if (code == MOVELIST_CODE_DELETE_FILE)
        return DeleteInstalledFile(installDir, name);
    return MoveInstalledFile(installDir, MoveFolder(code, defaultDir), name);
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
