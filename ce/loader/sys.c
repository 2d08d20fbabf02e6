/*
 * sys.c - the kernel calls the loader makes, by number for the processor
 * it is built for, and the few byte routines a freestanding program must
 * bring itself (the compiler may call memcpy and memset on its own).
 */
#include "ce/loader/loader.h"

#if defined(__arm__)
#define NR_READ 3
#define NR_WRITE 4
#define NR_MUNMAP 91
#define NR_MPROTECT 125
#define NR_MMAP2 192
/* The two processors share the other numbers used here but differ in this one. */
#define NR_EXIT_GROUP 248
#elif defined(__i386__)
#define NR_READ 3
#define NR_WRITE 4
#define NR_MUNMAP 91
#define NR_MPROTECT 125
#define NR_MMAP2 192
#define NR_EXIT_GROUP 252
#else
#error "the loader is built for ARM or i386"
#endif

#define PROT_READ 1
#define PROT_WRITE 2
#define PROT_EXEC 4
#define MAP_SHARED 0x01
#define MAP_PRIVATE 0x02
#define MAP_ANONYMOUS 0x20
#define EINTR 4

/* Gives the kernel's raw result: the count read, which may be short, 0 at the end of input, or a
   negated error number. There is no errno. */
long zs_read(int fd, void *buffer, u32 size)
{
    return zs_syscall(NR_READ, fd, (long)buffer, (long)size, 0, 0, 0);
}

long zs_write(int fd, const void *buffer, u32 size)
{
    return zs_syscall(NR_WRITE, fd, (long)buffer, (long)size, 0, 0, 0);
}

/* Keeps reading until size bytes have arrived, since a pipe or socket may deliver fewer at a time.
   Input that ends early returns 0, with the buffer partly filled. */
int zs_read_all(int fd, void *buffer, u32 size)
{
    u8 *at = (u8 *)buffer;
    while (size > 0) {
        long got = zs_read(fd, at, size);
        if (got == -EINTR)
            continue;
        if (got <= 0)
            return 0;
        at += got;
        size -= (u32)got;
    }
    return 1;
}

int zs_write_all(int fd, const void *buffer, u32 size)
{
    const u8 *at = (const u8 *)buffer;
    while (size > 0) {
        long put = zs_write(fd, at, size);
        if (put == -EINTR)
            continue;
        /* A write of nothing counts as failure, so the loop cannot spin without progress. */
        if (put <= 0)
            return 0;
        at += put;
        size -= (u32)put;
    }
    return 1;
}

/* Reads up to the whole capacity at a time, so the header and body may arrive together or in
   pieces. buffer must be aligned for a struct ZsHeader, which is read in place. */
int zs_read_message(int fd, void *buffer, u32 capacity)
{
    u8 *at = (u8 *)buffer;
    u32 have = 0, want = sizeof(struct ZsHeader);
    while (have < want) {
        long got = zs_read(fd, at + have, capacity - have);
        if (got == -EINTR)
            continue;
        if (got <= 0)
            return 0;
        have += (u32)got;
        /* Once the header is complete, want grows by the body's size. Comparing that size with the
           room left, rather than adding first, keeps a huge value from wrapping. */
        if (want == sizeof(struct ZsHeader) && have >= want) {
            const struct ZsHeader *header = (const struct ZsHeader *)buffer;
            if (header->size > capacity - want)
                return 0;
            want += header->size;
        }
    }
    /* The host sends one message and waits for the answer: nothing follows. */
    return have == want;
}

/* The pages come zeroed, readable and writable but not executable; zs_protect changes that later.
   A null hint leaves the address to the kernel. */
void *zs_map(void *hint, u32 size)
{
    long at = zs_syscall(NR_MMAP2, (long)hint, (long)size, PROT_READ | PROT_WRITE,
                         MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    /* The kernel answers an error as a small negative number. */
    if ((unsigned long)at > (unsigned long)-4096L)
        return 0;
    return (void *)at;
}

void *zs_map_shared(int fd, u32 size)
{
    long at = zs_syscall(NR_MMAP2, 0, (long)size, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    /* Only -4095 to -1 are errors. A plain test for negative would reject valid addresses from
       0x80000000 up. */
    if ((unsigned long)at > (unsigned long)-4096L)
        return 0;
    return (void *)at;
}

void zs_unmap(void *at, u32 size)
{
    zs_syscall(NR_MUNMAP, (long)at, (long)size, 0, 0, 0, 0);
}

/* The address must lie on a page boundary. Returns 1 on success, unlike the kernel's 0. */
int zs_protect(void *at, u32 size, int read, int write, int execute)
{
    long prot = (read ? PROT_READ : 0) | (write ? PROT_WRITE : 0) | (execute ? PROT_EXEC : 0);
    return zs_syscall(NR_MPROTECT, (long)at, (long)size, prot, 0, 0, 0) == 0;
}

void zs_exit(int status)
{
    /* The loop keeps control from returning to the caller even if the call were to come back. */
    for (;;)
        zs_syscall(NR_EXIT_GROUP, status, 0, 0, 0, 0, 0);
}

void zs_say(const char *text)
{
    zs_write_all(ZS_STDERR, text, zs_text_length(text));
}

u32 zs_text_length(const char *text)
{
    u32 length = 0;
    while (text[length] != 0)
        length++;
    return length;
}

/* Copies upwards one byte at a time; the two ranges must not overlap. */
void *memcpy(void *dest, const void *src, unsigned long size)
{
    u8 *d = (u8 *)dest;
    const u8 *s = (const u8 *)src;
    while (size-- > 0)
        *d++ = *s++;
    return dest;
}

void *memset(void *dest, int value, unsigned long size)
{
    u8 *d = (u8 *)dest;
    while (size-- > 0)
        *d++ = (u8)value;
    return dest;
}

#if defined(__arm__)
/* The ARM EABI's names for the same, which the compiler may call instead. */
void __aeabi_memcpy(void *dest, const void *src, unsigned long size) { memcpy(dest, src, size); }
void __aeabi_memcpy4(void *dest, const void *src, unsigned long size) { memcpy(dest, src, size); }
/* This ABI passes the size before the value, the reverse of memset, so the arguments are swapped
   here. */
void __aeabi_memset(void *dest, unsigned long size, int value) { memset(dest, value, size); }
void __aeabi_memclr(void *dest, unsigned long size) { memset(dest, 0, size); }
void __aeabi_memclr4(void *dest, unsigned long size) { memset(dest, 0, size); }
#endif
