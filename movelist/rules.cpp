/*
 * rules.cpp - the pass's rules for a line: where it ends, how its bytes
 * become text, whether it has a name, whether the name stays in its folder,
 * what its code does and where it sends the file, and composing its path or
 * key within MAX_PATH.
 */
#include "movelist/rules.h"

static const WCHAR kSeparator[] = TEXT("\\");

static int TextLength(LPCWSTR text)
{
    int length = 0;
    while (text[length] != 0)
        length++;
    return length;
}

MoveListCut MoveList_CutLine(const CHAR *raw, DWORD count, int *length, BOOL *hasLineEnd)
{
    *hasLineEnd = FALSE;
    for (DWORD i = 0; i < count; i++) {
        if (raw[i] == 0) {
            *length = (int)i;
            return MOVELIST_CUT_NUL;
        }
        if (raw[i] == '\r' && i + 1 < count && raw[i + 1] == '\n') {
            *hasLineEnd = TRUE;
            *length = (int)i;
            return MOVELIST_CUT_LINE;
        }
    }
    if (count > MOVELIST_MAX_LINE_BYTES)
        return MOVELIST_CUT_TOO_LONG;
    *length = (int)count;
    return MOVELIST_CUT_LINE;
}

void MoveList_ConvertLine(UINT codePage, CHAR *raw, int length, WCHAR *line)
{
    raw[length] = 0;
    line[0] = 0;
    MultiByteToWideChar(codePage, MB_PRECOMPOSED, raw, -1, line, MOVELIST_LINE_CHARS);
    line[MOVELIST_LINE_CHARS - 1] = 0;
}

BOOL MoveList_HasName(LPCWSTR line)
{
    return TextLength(line) > MOVELIST_NAME_OFFSET;
}

BOOL MoveList_IsSeparator(WCHAR c)
{
    return c == TEXT('\\') || c == TEXT('/');
}

BOOL MoveList_IsRooted(LPCWSTR name)
{
    return MoveList_IsSeparator(name[0]);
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

int MoveList_ParentStepAt(LPCWSTR name)
{
    int start = 0;
    for (int i = 0;; i++) {
        if (name[i] == 0 || MoveList_IsSeparator(name[i])) {
            if (IsParentComponent(name + start, i - start))
                return start;
            if (name[i] == 0)
                return -1;
            start = i + 1;
        }
    }
}

BOOL MoveList_NameStaysInFolder(LPCWSTR name)
{
    return !MoveList_IsRooted(name) && MoveList_ParentStepAt(name) < 0;
}

MoveListAction MoveList_ActionFor(WCHAR code)
{
    if (code == MOVELIST_CODE_DELETE_KEY)
        return MOVELIST_ACTION_DELETE_KEY;
    if (code == MOVELIST_CODE_DELETE_FILE)
        return MOVELIST_ACTION_DELETE_FILE;
    if (code == MOVELIST_CODE_MOVE_WINDOWS)
        return MOVELIST_ACTION_MOVE_WINDOWS;
    if (code == MOVELIST_CODE_MOVE_SYSTEM)
        return MOVELIST_ACTION_MOVE_SYSTEM;
    return MOVELIST_ACTION_MOVE_DEFAULT;
}

LPCWSTR MoveList_FolderFor(WCHAR code, LPCWSTR defaultDir)
{
    MoveListAction action = MoveList_ActionFor(code);
    if (action == MOVELIST_ACTION_MOVE_WINDOWS)
        return MOVELIST_WINDOWS_FOLDER;
    if (action == MOVELIST_ACTION_MOVE_SYSTEM)
        return MOVELIST_SYSTEM_FOLDER;
    return defaultDir;
}

BOOL MoveList_PathFits(LPCWSTR folder, LPCWSTR name)
{
    return TextLength(folder) + 1 + TextLength(name) + 1 <= MOVELIST_PATH_CHARS;
}

BOOL MoveList_ComposePath(WCHAR *out, LPCWSTR folder, LPCWSTR name)
{
    if (!MoveList_PathFits(folder, name))
        return FALSE;
    wcscpy(out, folder);
    wcscat(out, kSeparator);
    wcscat(out, name);
    return TRUE;
}

BOOL MoveList_AppKeyFits(LPCWSTR name)
{
    return TextLength(MOVELIST_APPS_KEY) + TextLength(name) + 1 <= MOVELIST_PATH_CHARS;
}

BOOL MoveList_ComposeAppKey(WCHAR *out, LPCWSTR name)
{
    if (!MoveList_AppKeyFits(name))
        return FALSE;
    wcscpy(out, MOVELIST_APPS_KEY);
    wcscat(out, name);
    return TRUE;
}
