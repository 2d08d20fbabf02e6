/*
 * coredll.h - the one seam between the setup module and its platform.
 *
 * It declares exactly the calls the module makes: files, registry, text
 * conversion, windows and wide strings.
 *
 *   _WIN32       desktop Windows through <windows.h>, plus one shim where
 *                it differs from the device (key deletion)
 *   _WIN32_WCE   the device itself: COREDLL.dll's calls declared here, no
 *                platform header, cdecl, 16-bit wchar_t
 *   else         the host stand-in of the device's core library
 *                (libcoredll), same names and argument orders, wide
 *                strings as UTF-16
 */
#ifndef COREDLL_COREDLL_H
#define COREDLL_COREDLL_H

#if defined(_WIN32) && !defined(_WIN32_WCE)

#ifndef UNICODE
#define UNICODE
#endif
#ifndef _UNICODE
#define _UNICODE
#endif
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>
#include <string.h> /* wcscpy, wcscat */

/*
 * The device deletes a key together with its subkeys and values; desktop
 * RegDeleteKeyW refuses a key that has subkeys. RegDeleteTreeW with a
 * subkey name removes the whole tree and the key itself, and answers
 * ERROR_FILE_NOT_FOUND for a missing key, as the device does. The module
 * never passes an empty subkey, for which RegDeleteTreeW would keep the
 * key and empty it.
 */
static inline LONG Coredll_RegDeleteKeyTree(HKEY root, LPCWSTR subKey)
{
    return RegDeleteTreeW(root, subKey);
}
#undef RegDeleteKeyW
#define RegDeleteKeyW Coredll_RegDeleteKeyTree

#else /* the device's COREDLL.dll, or the host stand-in */

#ifdef _WIN32_WCE
/*
 * The device: the module is built freestanding, without any platform
 * header, against COREDLL.dll's exports as declared here. The device's
 * calls are cdecl (on x86 the caller pops the arguments; ARM has one
 * convention) and its characters are 16 bits wide.
 */
typedef wchar_t WCHAR;
#define TEXT(s) L##s
#if defined(__i386__)
#define WINAPI __attribute__((cdecl))
#else
#define WINAPI
#endif
typedef __INT32_TYPE__ LONG;
typedef __UINT32_TYPE__ DWORD;
typedef __UINT32_TYPE__ UINT;
typedef __UINT16_TYPE__ WORD;
typedef __UINT8_TYPE__ BYTE;
typedef __INTPTR_TYPE__ LONG_PTR;
static_assert(sizeof(wchar_t) == 2, "a device build needs 16-bit wchar_t (-fshort-wchar)");
/* Predefined keys are 32-bit values, sign-extended where pointers are wider. */
#define COREDLL_PREDEFINED_KEY(v) ((HKEY)(LONG_PTR)(LONG)(v))
#define NULL 0
#else
#include <stdint.h>
typedef char16_t WCHAR;
#define TEXT(s) u##s
#define WINAPI
typedef int32_t LONG;
typedef uint32_t DWORD;
typedef uint32_t UINT;
typedef uint16_t WORD;
typedef uint8_t BYTE;
typedef intptr_t LONG_PTR;
#define COREDLL_PREDEFINED_KEY(v) ((HKEY)(uintptr_t)(v))
#ifndef NULL
#define NULL nullptr
#endif
#endif

typedef WCHAR *LPWSTR;
typedef const WCHAR *LPCWSTR;
typedef char CHAR;
typedef const char *LPCSTR;
typedef int BOOL;
typedef DWORD *LPDWORD;
typedef void *LPVOID;
typedef void *HANDLE;
typedef HANDLE HINSTANCE;
typedef struct HKEY__ *HKEY;
typedef struct HWND__ *HWND;
typedef struct SECURITY_ATTRIBUTES_ *LPSECURITY_ATTRIBUTES;
typedef struct OVERLAPPED_ *LPOVERLAPPED;

#define TRUE 1
#define FALSE 0

#define INVALID_HANDLE_VALUE ((HANDLE)(LONG_PTR)-1)
#define INVALID_SET_FILE_POINTER ((DWORD)-1)

#define GENERIC_READ 0x80000000u
#define GENERIC_WRITE 0x40000000u
#define FILE_SHARE_READ 0x00000001u
#define FILE_SHARE_WRITE 0x00000002u
#define CREATE_NEW 1u
#define CREATE_ALWAYS 2u
#define OPEN_EXISTING 3u
#define OPEN_ALWAYS 4u
#define FILE_ATTRIBUTE_NORMAL 0x00000080u
#define FILE_BEGIN 0u
#define FILE_CURRENT 1u
#define FILE_END 2u

#define ERROR_SUCCESS 0
#define ERROR_FILE_NOT_FOUND 2
#define ERROR_PATH_NOT_FOUND 3
#define ERROR_ACCESS_DENIED 5
#define ERROR_INVALID_HANDLE 6
#define ERROR_NOT_ENOUGH_MEMORY 8
#define ERROR_SHARING_VIOLATION 32
#define ERROR_HANDLE_EOF 38
#define ERROR_FILE_EXISTS 80
#define ERROR_INVALID_PARAMETER 87
#define ERROR_DISK_FULL 112
#define ERROR_INSUFFICIENT_BUFFER 122
#define ERROR_INVALID_NAME 123
#define ERROR_DIR_NOT_EMPTY 145
#define ERROR_ALREADY_EXISTS 183
#define ERROR_FILENAME_EXCED_RANGE 206
#define ERROR_NEGATIVE_SEEK 131
#define ERROR_BAD_PATHNAME 161
#define ERROR_CRC 23
#define ERROR_READ_FAULT 30
#define ERROR_NO_UNICODE_TRANSLATION 1113

#define HKEY_CLASSES_ROOT COREDLL_PREDEFINED_KEY(0x80000000u)
#define HKEY_CURRENT_USER COREDLL_PREDEFINED_KEY(0x80000001u)
#define HKEY_LOCAL_MACHINE COREDLL_PREDEFINED_KEY(0x80000002u)

#define CP_ACP 0u
#define MB_PRECOMPOSED 0x00000001u

#define MB_OK 0x00000000u
#define MB_OKCANCEL 0x00000001u
#define IDOK 1
#define IDCANCEL 2

#define DLL_PROCESS_DETACH 0
#define DLL_PROCESS_ATTACH 1
#define DLL_THREAD_ATTACH 2
#define DLL_THREAD_DETACH 3

/* The module's calls. COREDLL.dll exports each under its plain name; the
 * device builds import exactly these thirteen (coredll/calls.h). */
extern "C" {
HANDLE WINAPI CreateFileW(LPCWSTR fileName, DWORD access, DWORD shareMode,
                          LPSECURITY_ATTRIBUTES security, DWORD disposition,
                          DWORD flagsAndAttributes, HANDLE templateFile);
BOOL WINAPI ReadFile(HANDLE file, LPVOID buffer, DWORD bytesToRead,
                     LPDWORD bytesRead, LPOVERLAPPED overlapped);
DWORD WINAPI SetFilePointer(HANDLE file, LONG distance, LONG *distanceHigh,
                            DWORD moveMethod);
BOOL WINAPI CloseHandle(HANDLE object);
BOOL WINAPI CopyFileW(LPCWSTR existingFile, LPCWSTR newFile, BOOL failIfExists);
BOOL WINAPI DeleteFileW(LPCWSTR fileName);
DWORD WINAPI GetLastError(void);
LONG WINAPI RegDeleteKeyW(HKEY key, LPCWSTR subKey);
int WINAPI MultiByteToWideChar(UINT codePage, DWORD flags, LPCSTR multiByte,
                               int multiByteCount, LPWSTR wide, int wideCount);
BOOL WINAPI SetForegroundWindow(HWND window);
int WINAPI MessageBoxW(HWND owner, LPCWSTR text, LPCWSTR caption, UINT type);
#ifdef _WIN32_WCE
WCHAR *WINAPI wcscpy(WCHAR *dest, const WCHAR *src);
WCHAR *WINAPI wcscat(WCHAR *dest, const WCHAR *src);
#endif
}

#ifndef _WIN32_WCE
/* The device's wide-string routines work on 16-bit characters; the host
 * C library's work on 32-bit wchar_t, so these are the stand-in's own. */
WCHAR *wcscpy(WCHAR *dest, const WCHAR *src);
WCHAR *wcscat(WCHAR *dest, const WCHAR *src);
#endif

#endif /* _WIN32 && !_WIN32_WCE */

#endif /* COREDLL_COREDLL_H */
