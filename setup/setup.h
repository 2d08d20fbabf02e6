/*
 * setup.h - the hooks the application installer calls by name, with the
 * signatures of its setup-module interface and their answers.
 */
#ifndef SETUP_SETUP_H
#define SETUP_SETUP_H

#include "coredll/coredll.h"

/* Install_Init */
#define SETUP_INIT_CONTINUE 0
#define SETUP_INIT_CANCEL 1
/* Install_Exit */
#define SETUP_EXIT_DONE 0
#define SETUP_EXIT_UNINSTALL 1
/* Uninstall_Init */
#define SETUP_UNINSTALL_CONTINUE 0
#define SETUP_UNINSTALL_CANCEL 1

#define SETUP_CAPTION TEXT("Zentrova")
#define SETUP_TEXT_FINISHED TEXT("Setup finished.\nPlease save data and reset the device.")
#define SETUP_TEXT_FAILED TEXT("Setup failed.\nNot enough memory.")
#define SETUP_TEXT_CANCELED TEXT("Setup has been canceled.")

extern "C" {
int Install_Init(HWND hwndParent, BOOL fFirstCall, BOOL fPreviouslyInstalled,
                 LPCWSTR pszInstallDir);
int Install_Exit(HWND hwndParent, LPCWSTR pszInstallDir, WORD cFailedDirs,
                 WORD cFailedFiles, WORD cFailedRegKeys, WORD cFailedRegVals,
                 WORD cFailedShortcuts);
int Uninstall_Init(HWND hwndParent, LPCWSTR pszInstallDir);
}

#endif /* SETUP_SETUP_H */
