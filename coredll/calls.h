/*
 * calls.h - the module's imports from the device's core library, one line
 * each: the one list that the device builds' import tables, the desktop
 * twin's forwarding COREDLL.dll and the loader's bridge are made from.
 *
 *   COREDLL_CALL(name, desktop DLL, desktop name)
 *
 * On the device each is COREDLL.dll's export of that name. Desktop Windows
 * holds the same call in another DLL, under the same name but for the key
 * deletion, which the device does for a whole tree (RegDeleteTreeW).
 * Include it with COREDLL_CALL defined; it defines nothing else.
 */
COREDLL_CALL(CreateFileW, kernel32, CreateFileW)
COREDLL_CALL(ReadFile, kernel32, ReadFile)
COREDLL_CALL(SetFilePointer, kernel32, SetFilePointer)
COREDLL_CALL(CloseHandle, kernel32, CloseHandle)
COREDLL_CALL(CopyFileW, kernel32, CopyFileW)
COREDLL_CALL(DeleteFileW, kernel32, DeleteFileW)
COREDLL_CALL(GetLastError, kernel32, GetLastError)
COREDLL_CALL(RegDeleteKeyW, advapi32, RegDeleteTreeW)
COREDLL_CALL(MultiByteToWideChar, kernel32, MultiByteToWideChar)
COREDLL_CALL(SetForegroundWindow, user32, SetForegroundWindow)
COREDLL_CALL(MessageBoxW, user32, MessageBoxW)
COREDLL_CALL(wcscpy, msvcrt, wcscpy)
COREDLL_CALL(wcscat, msvcrt, wcscat)
