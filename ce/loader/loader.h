/*
 * loader.h - what the loader's files share. The loader is a freestanding
 * Linux program (no C library, nothing on the heap but the image it maps),
 * run under qemu-user for the processor of a Windows CE DLL:
 *
 *   start_*.S        entry, the kernel call, calling a hook
 *   sys.c            the few kernel calls, whole reads and writes
 *   pe_map.c         mapping the DLL away from its base: sections,
 *                    relocations, imports bound to the bridge, protections
 *   bridge_calls.c   COREDLL.dll's calls, each carried to the host
 *   loader.c         the conversation with the host (ce/bridge/protocol.h)
 */
#ifndef CE_LOADER_LOADER_H
#define CE_LOADER_LOADER_H

#include "ce/bridge/protocol.h"

typedef unsigned char u8;
typedef unsigned short u16;
typedef unsigned int u32;

#define ZS_STDIN 0
#define ZS_STDOUT 1
#define ZS_STDERR 2

/* ---- kernel ---- */
long zs_syscall(long number, long a, long b, long c, long d, long e, long f);
long zs_read(int fd, void *buffer, u32 size);
long zs_write(int fd, const void *buffer, u32 size);
/* Whole reads and writes: 1 when done, 0 at the end of the stream or on an error. */
int zs_read_all(int fd, void *buffer, u32 size);
int zs_write_all(int fd, const void *buffer, u32 size);
/* One message, header and payload, in as few reads as it comes in; 0 when
 * the stream ends, it does not fit capacity, or more than it follows. */
int zs_read_message(int fd, void *buffer, u32 capacity);
void *zs_map(void *hint, u32 size);   /* anonymous, read and write; 0 when it fails */
void *zs_map_shared(int fd, u32 size); /* fd's memory, shared, read and write; 0 when it fails */
void zs_unmap(void *at, u32 size);
int zs_protect(void *at, u32 size, int read, int write, int execute);
void zs_exit(int status);
void zs_say(const char *text);        /* to standard error */

/* ---- the channel (ce/bridge/channel.h): every message after LOAD ---- */
int zs_channel_open(void);
u8 *zs_channel_buffer(void);         /* where a message is put together */
void zs_channel_post(void);          /* the message in the buffer is the host's to read */
void zs_channel_send(u32 kind, const void *payload, u32 size, const void *more, u32 moreSize);
const struct ZsHeader *zs_channel_receive(void);  /* the host's next message, in the buffer */

/* ---- small helpers ---- */
void *memcpy(void *dest, const void *src, unsigned long size);
void *memset(void *dest, int value, unsigned long size);
u32 zs_text_length(const char *text);

/* ---- calling into the DLL ---- */
u32 zs_call7(void *fn, u32 a, u32 b, u32 c, u32 d, u32 e, u32 f, u32 g);
extern u32 zs_stack_popped; /* i386: bytes the callee popped itself */

/* ---- the image ---- */
struct ZsImage {
    u8 *base;
    u32 size;
    u32 preferred;
    u32 machine;
    void *entry;   /* DllMain, or 0 */
    void *hooks[3]; /* ZS_HOOK_* */
    const u8 *file; /* the DLL's bytes, kept for a fresh image of its data */
    u32 fileSize;
};

/* Maps, relocates and binds the DLL in bytes[0..size). ZS_LOAD_OK, or a
 * refusal with a line of text in why (why_size bytes, NUL-ended). */
u32 zs_map_image(const u8 *bytes, u32 size, struct ZsImage *image, char *why, u32 why_size);
/* The writable sections as the file has them, relocated and bound again;
 * the image was mapped by zs_map_image, whose bytes are still there. */
u32 zs_refresh_image(struct ZsImage *image, char *why, u32 why_size);

/* ---- the bridge ---- */
/* The loader's function for a COREDLL.dll import, by name; 0 when the
 * bridge serves no call of that name. */
void *zs_bridge_function(const char *name);
/* The last error as the host left it: set by each result, and as a hook starts. */
void zs_bridge_set_last_error(u32 error);
u32 zs_bridge_last_error(void);

#endif /* CE_LOADER_LOADER_H */
