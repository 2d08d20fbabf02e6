/*
 * movelist.h - the move list: its codes, folders, sizes and results, and
 * the pass that carries it out.
 *
 * A move list is 8-bit text in the device's ANSI code page, one entry a
 * line, every line ended by CR LF:
 *
 *   position 0   entry code (MOVELIST_CODE_*)
 *   position 1   separator, never examined
 *   position 2.. name: a file relative to the installation folder, or for
 *                MOVELIST_CODE_DELETE_KEY a key under "Software\Apps\"
 */
#ifndef MOVELIST_MOVELIST_H
#define MOVELIST_MOVELIST_H

#include "coredll/coredll.h"

/* Pass results, acted on by the exit step. */
#define MOVELIST_DONE 1
#define MOVELIST_FAILED 0
#define MOVELIST_NO_PATH (-1)

/* Entry codes, compared case-sensitively; any other code moves to the
 * default folder, as MOVELIST_CODE_MOVE_DEFAULT does. */
#define MOVELIST_CODE_MOVE_DEFAULT TEXT('U')
#define MOVELIST_CODE_MOVE_WINDOWS TEXT('W')
#define MOVELIST_CODE_MOVE_SYSTEM TEXT('M')
#define MOVELIST_CODE_DELETE_KEY TEXT('T')
#define MOVELIST_CODE_DELETE_FILE TEXT('X')

/* Folders and keys the entries reach. */
#define MOVELIST_WINDOWS_FOLDER TEXT("\\Windows")
#define MOVELIST_SYSTEM_FOLDER TEXT("\\KD Folder\\System Files")
#define MOVELIST_APPS_KEY TEXT("Software\\Apps\\")
#define MOVELIST_USER_KEY TEXT("Software\\QUORM\\PALVEX")
#define MOVELIST_FILE_NAME TEXT("\\InWcopy.ini")

/* Fixed storage of one pass. */
#define MOVELIST_MAX_LINE_BYTES 260                          /* before CR LF */
#define MOVELIST_READ_BYTES (MOVELIST_MAX_LINE_BYTES + 2)    /* a line and its CR LF */
#define MOVELIST_RAW_BYTES (MOVELIST_READ_BYTES + 1)         /* always NUL-ended */
#define MOVELIST_LINE_CHARS (MOVELIST_MAX_LINE_BYTES + 1)
#define MOVELIST_NAME_OFFSET 2
#define MOVELIST_NAME_CHARS (MOVELIST_LINE_CHARS - MOVELIST_NAME_OFFSET)
#define MOVELIST_PATH_CHARS 260                              /* MAX_PATH, terminator included */

/*
 * Carries out the move list at listPath: moves, deletes and deregisters what
 * its entries name, stops at the first entry that fails, deletes the list and,
 * only when every entry was done, the product's per-user key.
 */
int MoveList_Run(LPCWSTR installDir, LPCWSTR defaultDir, LPCWSTR listPath);

#endif /* MOVELIST_MOVELIST_H */
