/*
 * bridge_calls.c - COREDLL.dll's calls as the DLL sees them, each carried
 * to the host's stand-in device as one CALL and answered by one RESULT
 * (ce/bridge/protocol.h): the arguments and wide strings go over, the
 * value, the last error and what the call wrote come back. So the DLL
 * meets every rule of the stand-in: names, registry, code pages, boxes,
 * injected faults.
 *
 * GetLastError answers from the last RESULT: only the bridge's calls set
 * the error, and each brings it back. wcscpy and wcscat touch nothing but
 * the DLL's own memory and run here, as 16-bit string routines.
 *
 * What each call puts in a CALL (w: words, t: strings, b: bytes) and finds
 * in its RESULT (value, r: words, b: bytes) is written beside it, and
 * again, the same, in ce/bridge/serve.cpp.
 */
#include "ce/loader/loader.h"

#define ERROR_INVALID_PARAMETER 87u
#define EXIT_PROTOCOL 3

typedef u16 WCHAR;

static u32 gLastError;

void zs_bridge_set_last_error(u32 error) { gLastError = error; }
u32 zs_bridge_last_error(void) { return gLastError; }

static void Broken(const char *what)
{
    zs_say("zs-loader: ");
    zs_say(what);
    zs_say("\n");
    zs_exit(EXIT_PROTOCOL);
}

/* Characters of a wide string, or ZS_NO_TEXT for none; a string past the
 * bridge's bound is too long to carry. */
static u32 Units(const WCHAR *text, int *tooLong)
{
    if (text == 0)
        return ZS_NO_TEXT;
    u32 n = 0;
    while (text[n] != 0) {
        if (++n > ZS_MAX_TEXT_UNITS) {
            *tooLong = 1;
            return 0;
        }
    }
    return n;
}

struct Call {
    struct ZsCallHead head;
    const WCHAR *text[2];
    const void *run[2];  /* the bytes, in two runs one after the other */
    u32 runSize[2];
};

struct Result {
    struct ZsResultHead head;
    void *out;      /* where the result's bytes go */
    u32 outMax;
};

static u32 CallSize(const struct Call *c)
{
    u32 size = sizeof c->head + c->head.bytes;
    for (int i = 0; i < 2; i++)
        if (c->head.textUnits[i] != ZS_NO_TEXT)
            size += 2 * c->head.textUnits[i];
    return size;
}

/* Sends the call and waits for its result; 0 (nothing sent) when the call
 * is larger than the bridge carries. */
static int Carry(struct Call *c, struct Result *r)
{
    int tooLong = 0;
    c->head.textUnits[0] = Units(c->text[0], &tooLong);
    c->head.textUnits[1] = Units(c->text[1], &tooLong);
    tooLong |= c->runSize[0] > ZS_MAX_MESSAGE_BYTES || c->runSize[1] > ZS_MAX_MESSAGE_BYTES;
    c->head.bytes = c->runSize[0] + c->runSize[1];
    if (tooLong || c->head.bytes > ZS_MAX_MESSAGE_BYTES || CallSize(c) > ZS_MAX_MESSAGE_BYTES) {
        gLastError = ERROR_INVALID_PARAMETER;
        return 0;
    }
    struct ZsHeader header = {ZS_MSG_CALL, CallSize(c)};
    u8 *at = zs_channel_buffer();
    memcpy(at, &header, sizeof header);
    at += sizeof header;
    memcpy(at, &c->head, sizeof c->head);
    at += sizeof c->head;
    for (int i = 0; i < 2; i++)
        if (c->head.textUnits[i] != ZS_NO_TEXT) {
            memcpy(at, c->text[i], 2 * c->head.textUnits[i]);
            at += 2 * c->head.textUnits[i];
        }
    for (int i = 0; i < 2; i++) {
        memcpy(at, c->run[i], c->runSize[i]);
        at += c->runSize[i];
    }
    zs_channel_post();

    const u8 *message = (const u8 *)zs_channel_receive();
    memcpy(&header, message, sizeof header);
    if (header.kind != ZS_MSG_RESULT || header.size < sizeof r->head)
        Broken("expected a RESULT from the host");
    memcpy(&r->head, message + sizeof header, sizeof r->head);
    if (r->head.bytes != header.size - sizeof r->head || r->head.bytes > r->outMax)
        Broken("a RESULT whose bytes do not fit the call");
    memcpy(r->out, message + sizeof header + sizeof r->head, r->head.bytes);
    gLastError = r->head.lastError;
    return 1;
}

static void Clear(struct Call *c, struct Result *r, u32 call)
{
    memset(c, 0, sizeof *c);
    memset(r, 0, sizeof *r);
    c->head.call = call;
}

/* w: access, share, security given, disposition, flags, template  t: name  -> value: handle */
static void *CreateFileW(const WCHAR *name, u32 access, u32 share, void *security, u32 disposition, u32 flags,
                         void *templateFile)
{
    struct Call c;
    struct Result r;
    Clear(&c, &r, ZS_CALL_CreateFileW);
    c.text[0] = name;
    c.head.words[0] = access;
    c.head.words[1] = share;
    c.head.words[2] = security != 0;
    c.head.words[3] = disposition;
    c.head.words[4] = flags;
    c.head.words[5] = (u32)(unsigned long)templateFile;
    if (!Carry(&c, &r))
        return (void *)(unsigned long)ZS_INVALID_HANDLE;
    return (void *)(unsigned long)r.head.value;
}

/* w: handle, size, count given, overlapped given  -> value: BOOL, r0: bytes read, b: the bytes */
static int ReadFile(void *file, void *buffer, u32 size, u32 *count, void *overlapped)
{
    struct Call c;
    struct Result r;
    Clear(&c, &r, ZS_CALL_ReadFile);
    c.head.words[0] = (u32)(unsigned long)file;
    c.head.words[1] = size;
    c.head.words[2] = count != 0;
    c.head.words[3] = overlapped != 0;
    if (size > ZS_MAX_MESSAGE_BYTES) {
        gLastError = ERROR_INVALID_PARAMETER;
        return 0;
    }
    r.out = buffer;
    r.outMax = size;
    if (!Carry(&c, &r))
        return 0;
    if (count != 0)
        *count = r.head.words[0];
    return (int)r.head.value;
}

/* w: handle, distance, high given, high, method  -> value: low part, r0: high part */
static u32 SetFilePointer(void *file, int distance, int *high, u32 method)
{
    struct Call c;
    struct Result r;
    Clear(&c, &r, ZS_CALL_SetFilePointer);
    c.head.words[0] = (u32)(unsigned long)file;
    c.head.words[1] = (u32)distance;
    c.head.words[2] = high != 0;
    c.head.words[3] = high != 0 ? (u32)*high : 0;
    c.head.words[4] = method;
    if (!Carry(&c, &r))
        return 0xFFFFFFFFu;
    if (high != 0)
        *high = (int)r.head.words[0];
    return r.head.value;
}

/* w: handle  -> value: BOOL */
static int CloseHandle(void *object)
{
    struct Call c;
    struct Result r;
    Clear(&c, &r, ZS_CALL_CloseHandle);
    c.head.words[0] = (u32)(unsigned long)object;
    return Carry(&c, &r) ? (int)r.head.value : 0;
}

/* w: fail if exists  t: source, destination  -> value: BOOL */
static int CopyFileW(const WCHAR *source, const WCHAR *destination, int failIfExists)
{
    struct Call c;
    struct Result r;
    Clear(&c, &r, ZS_CALL_CopyFileW);
    c.text[0] = source;
    c.text[1] = destination;
    c.head.words[0] = (u32)failIfExists;
    return Carry(&c, &r) ? (int)r.head.value : 0;
}

/* t: name  -> value: BOOL */
static int DeleteFileW(const WCHAR *name)
{
    struct Call c;
    struct Result r;
    Clear(&c, &r, ZS_CALL_DeleteFileW);
    c.text[0] = name;
    return Carry(&c, &r) ? (int)r.head.value : 0;
}

static u32 GetLastError(void)
{
    return gLastError;
}

/* w: key  t: subkey  -> value: the error it answers */
static int RegDeleteKeyW(void *key, const WCHAR *subKey)
{
    struct Call c;
    struct Result r;
    Clear(&c, &r, ZS_CALL_RegDeleteKeyW);
    c.head.words[0] = (u32)(unsigned long)key;
    c.text[0] = subKey;
    return Carry(&c, &r) ? (int)r.head.value : (int)ERROR_INVALID_PARAMETER;
}

/* The bytes MultiByteToWideChar reads: count of them, or up to and with
 * the NUL for -1; ~0u when they run past the bridge's bound. */
static u32 InputBytes(const char *bytes, int count)
{
    if (bytes == 0)
        return 0;
    if (count >= 0)
        return (u32)count;
    if (count != -1)
        return 0;
    for (u32 n = 0; n <= ZS_MAX_MESSAGE_BYTES; n++)
        if (bytes[n] == 0)
            return n + 1;
    return ~0u;
}

/* w: code page, flags, byte count, wide count, bytes given, wide given,
 *    input bytes sent
 * b: the input, then the output buffer as it stands (wide count characters)
 * -> value: characters, b: the output buffer as the call left it */
static int MultiByteToWideChar(u32 codePage, u32 flags, const char *bytes, int byteCount, WCHAR *wide, int wideCount)
{
    struct Call c;
    struct Result r;
    Clear(&c, &r, ZS_CALL_MultiByteToWideChar);
    u32 input = InputBytes(bytes, byteCount);
    u32 output = (wide != 0 && wideCount > 0) ? (u32)wideCount : 0;
    if (input > ZS_MAX_MESSAGE_BYTES || output > ZS_MAX_MESSAGE_BYTES / 2) {
        gLastError = ERROR_INVALID_PARAMETER;
        return 0;
    }
    c.head.words[0] = codePage;
    c.head.words[1] = flags;
    c.head.words[2] = (u32)byteCount;
    c.head.words[3] = (u32)wideCount;
    c.head.words[4] = bytes != 0;
    c.head.words[5] = wide != 0;
    c.head.words[6] = input;
    c.run[0] = bytes;
    c.runSize[0] = input;
    c.run[1] = wide;
    c.runSize[1] = 2 * output;
    r.out = wide;
    r.outMax = 2 * output;
    if (!Carry(&c, &r))
        return 0;
    return (int)r.head.value;
}

/* w: window  -> value: BOOL */
static int SetForegroundWindow(void *window)
{
    struct Call c;
    struct Result r;
    Clear(&c, &r, ZS_CALL_SetForegroundWindow);
    c.head.words[0] = (u32)(unsigned long)window;
    return Carry(&c, &r) ? (int)r.head.value : 0;
}

/* w: owner, type  t: text, caption  -> value: the button */
static int MessageBoxW(void *owner, const WCHAR *text, const WCHAR *caption, u32 type)
{
    struct Call c;
    struct Result r;
    Clear(&c, &r, ZS_CALL_MessageBoxW);
    c.head.words[0] = (u32)(unsigned long)owner;
    c.head.words[1] = type;
    c.text[0] = text;
    c.text[1] = caption;
    return Carry(&c, &r) ? (int)r.head.value : 0;
}

static WCHAR *wcscpy(WCHAR *dest, const WCHAR *src)
{
    WCHAR *d = dest;
    while ((*d++ = *src++) != 0) {
    }
    return dest;
}

static WCHAR *wcscat(WCHAR *dest, const WCHAR *src)
{
    WCHAR *d = dest;
    while (*d != 0)
        d++;
    wcscpy(d, src);
    return dest;
}

struct Served {
    const char *name;
    void *fn;
};

#define COREDLL_CALL(name, desktopDll, desktopName) {#name, (void *)name},
static const struct Served kServed[ZS_CALL_COUNT] = {
#include "coredll/calls.h"
};
#undef COREDLL_CALL

void *zs_bridge_function(const char *name)
{
    for (u32 i = 0; i < ZS_CALL_COUNT; i++) {
        const char *a = kServed[i].name, *b = name;
        while (*a != 0 && *a == *b)
            a++, b++;
        if (*a == *b)
            return kServed[i].fn;
    }
    return 0;
}
