/*
 * rules.h - what a line of the move list means: the pass's rules, written
 * once. The pass follows them; the checker calls the same functions to say
 * before shipping what the pass will do, and keeps only its own wording and
 * what it tracks from line to line.
 *
 *   MoveList_CutLine        one read: the line up to its CR LF, or refused
 *   MoveList_ConvertLine    the line's bytes as the wide text the pass holds
 *   MoveList_HasName        a line longer than its code and separator
 *   MoveList_IsRooted       a name that starts at a separator
 *   MoveList_ParentStepAt   a component that names the parent folder
 *   MoveList_ActionFor      what a code does: move, delete a key or a file
 *   MoveList_FolderFor      the folder a code moves its file to
 *   MoveList_PathFits       whether folder "\" name fits MOVELIST_PATH_CHARS
 *   MoveList_ComposePath    folder "\" name within MOVELIST_PATH_CHARS
 *   MoveList_AppKeyFits     whether "Software\Apps\" name fits it
 *   MoveList_ComposeAppKey  "Software\Apps\" name within MOVELIST_PATH_CHARS
 *
 * Plain functions on fixed buffers: no heap, no C++ library.
 */
#ifndef MOVELIST_RULES_H
#define MOVELIST_RULES_H

#include "movelist/movelist.h"

typedef enum MoveListCut {
    MOVELIST_CUT_LINE,     /* a line: *length bytes, *hasLineEnd when a CR LF ends it */
    MOVELIST_CUT_NUL,      /* a NUL byte first, at offset *length */
    MOVELIST_CUT_TOO_LONG, /* no CR LF within a line's room */
} MoveListCut;

/* The line at the start of the count bytes one read returned. */
MoveListCut MoveList_CutLine(const CHAR *raw, DWORD count, int *length, BOOL *hasLineEnd);

/* The line's first length bytes in raw as the pass holds them: ended with a
 * NUL in raw (which has room for it), converted from codePage into line
 * (MOVELIST_LINE_CHARS), which is cleared first so that a conversion that
 * fails leaves no earlier line behind, and is always ended. */
void MoveList_ConvertLine(UINT codePage, CHAR *raw, int length, WCHAR *line);

/* A converted line with a name after its code and separator. */
BOOL MoveList_HasName(LPCWSTR line);

BOOL MoveList_IsSeparator(WCHAR c);

/* A name that starts at a separator would leave its folder (or, for a key,
 * reach "Software\Apps" itself). */
BOOL MoveList_IsRooted(LPCWSTR name);

/* The offset of the first component made of dots and spaces with two dots or
 * more (the parent folder once the platform trims it), or -1. */
int MoveList_ParentStepAt(LPCWSTR name);

/* A file name stays inside its folder: not rooted and no step upwards. */
BOOL MoveList_NameStaysInFolder(LPCWSTR name);

typedef enum MoveListAction {
    MOVELIST_ACTION_MOVE_DEFAULT, /* U and every code not below: to the default folder */
    MOVELIST_ACTION_MOVE_WINDOWS, /* W */
    MOVELIST_ACTION_MOVE_SYSTEM,  /* M */
    MOVELIST_ACTION_DELETE_KEY,   /* T: a key under "Software\Apps" */
    MOVELIST_ACTION_DELETE_FILE,  /* X: a file of the installation folder */
} MoveListAction;

/* What the entry of a code does. */
MoveListAction MoveList_ActionFor(WCHAR code);

/* The folder a moving code sends its file to; any code but W and M (and the
 * deleting T and X) sends it to defaultDir. */
LPCWSTR MoveList_FolderFor(WCHAR code, LPCWSTR defaultDir);

/* Whether folder "\" name fits MOVELIST_PATH_CHARS with its terminator. */
BOOL MoveList_PathFits(LPCWSTR folder, LPCWSTR name);

/* folder "\" name into out (MOVELIST_PATH_CHARS), or FALSE when it would not fit. */
BOOL MoveList_ComposePath(WCHAR *out, LPCWSTR folder, LPCWSTR name);

/* Whether "Software\Apps\" name fits MOVELIST_PATH_CHARS with its terminator. */
BOOL MoveList_AppKeyFits(LPCWSTR name);

/* "Software\Apps\" name into out (MOVELIST_PATH_CHARS), or FALSE when it would not fit. */
BOOL MoveList_ComposeAppKey(WCHAR *out, LPCWSTR name);

#endif /* MOVELIST_RULES_H */
