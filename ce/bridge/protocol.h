/*
 * protocol.h - what the loader and the host say to each other: LOAD over
 * the socket that is the loader's standard input and output, every other
 * message through the channel both map (channel.h), the socket then only
 * ringing a sleeping side awake. Plain C, shared by the freestanding loader
 * (ce/loader/) and the host's side of the bridge (ce/bridge/).
 *
 * Every message is a header (kind, payload size) and its payload, in
 * little-endian 32-bit words and 16-bit characters, as on both ends.
 *
 *   host -> loader   LOAD     the DLL's bytes; the loader answers LOADED
 *                    HOOK     call one hook; the loader makes its platform
 *                             calls (CALL, answered by RESULT) and ends with
 *                             RETURNED
 *                    REFRESH  a fresh image of the DLL's data (its writable
 *                             sections as the file has them, DllMain detached
 *                             and attached again); answered by LOADED
 *                    QUIT     detach the DLL and exit
 *   loader -> host   LOADED   mapped, relocated and bound (status 0), or
 *                             refused (status, and a line saying why)
 *                    CALL     one platform call of the DLL's, answered by
 *                             RESULT
 *                    RETURNED the hook's answer
 *
 * A CALL carries the call's number (its line in coredll/calls.h), up to
 * seven words, up to two wide strings and one run of bytes; a RESULT its
 * value, the last error, two words and one run of bytes. What each call
 * puts where is written beside its two ends (loader/bridge_calls.c,
 * bridge/serve.cpp).
 */
#ifndef CE_BRIDGE_PROTOCOL_H
#define CE_BRIDGE_PROTOCOL_H

#define ZS_MSG_LOAD 1u
#define ZS_MSG_HOOK 2u
#define ZS_MSG_QUIT 3u
#define ZS_MSG_REFRESH 4u
#define ZS_MSG_LOADED 11u
#define ZS_MSG_CALL 12u
#define ZS_MSG_RESULT 13u
#define ZS_MSG_RETURNED 14u

/* The largest DLL the loader takes, and the largest other message: a call's
 * strings and bytes, well above what any call of the module moves. */
#define ZS_MAX_IMAGE_BYTES (16u << 20)
#define ZS_MAX_MESSAGE_BYTES (1u << 20)
#define ZS_MAX_TEXT_UNITS 32768u

/* A string length that stands for a NULL pointer. */
#define ZS_NO_TEXT 0xFFFFFFFFu
/* The handle value that stands for INVALID_HANDLE_VALUE, as on the device. */
#define ZS_INVALID_HANDLE 0xFFFFFFFFu

/* The hooks, in HOOK's first word. */
#define ZS_HOOK_INSTALL_INIT 0u
#define ZS_HOOK_INSTALL_EXIT 1u
#define ZS_HOOK_UNINSTALL_INIT 2u

/* LOADED's status. */
#define ZS_LOAD_OK 0u
#define ZS_LOAD_REFUSED 1u      /* not a DLL this loader runs; the text says why */
#define ZS_LOAD_UNBOUND 2u      /* an import the bridge does not serve; the text names it */
#define ZS_LOAD_ENTRY_FALSE 3u  /* DllMain answered FALSE to the attach */

/* The call numbers: the lines of coredll/calls.h, from 0. */
#define COREDLL_CALL(name, desktopDll, desktopName) ZS_CALL_##name,
enum ZsCall {
#include "coredll/calls.h"
    ZS_CALL_COUNT
};
#undef COREDLL_CALL

struct ZsHeader {
    unsigned int kind;
    unsigned int size; /* of the payload that follows */
};

/* LOAD: the DLL's bytes follow the header.
 * LOADED: */
struct ZsLoaded {
    unsigned int status;
    unsigned int machine;   /* the image's PE machine type */
    unsigned int base;      /* where the loader mapped it */
    unsigned int preferred; /* the ImageBase its headers ask for */
    /* followed by a line of text (UTF-8, no NUL) when refused */
};

/* HOOK: */
struct ZsHook {
    unsigned int hook;      /* ZS_HOOK_* */
    unsigned int window;    /* the parent window */
    unsigned int lastError; /* the host's last error as the hook starts */
    unsigned int args[5];   /* Install_Init: first call, previously installed;
                               Install_Exit: the five failure counts */
    unsigned int dirUnits;  /* the installation folder's length, or ZS_NO_TEXT */
    /* followed by the folder's 16-bit characters, no terminator */
};

/* CALL: */
struct ZsCallHead {
    unsigned int call;       /* ZS_CALL_* */
    unsigned int words[7];
    unsigned int textUnits[2]; /* each string's length, or ZS_NO_TEXT */
    unsigned int bytes;
    /* followed by the two strings' characters, then the bytes */
};

/* RESULT: */
struct ZsResultHead {
    unsigned int value;
    unsigned int lastError;
    unsigned int words[2];
    unsigned int bytes;
    /* followed by the bytes */
};

/* RETURNED: */
struct ZsReturned {
    unsigned int value;
    unsigned int stackPopped; /* i386: argument bytes the hook popped itself
                                 (a stdcall hook; the installer calls cdecl) */
};

#endif /* CE_BRIDGE_PROTOCOL_H */
