/*
 * channel.c - the loader's end of the channel (ce/bridge/channel.h): every
 * message after LOAD, in the memory both sides map, the socket only to ring
 * a sleeping side awake and to tell that the other has gone.
 */
#include "ce/loader/loader.h"

#include "ce/bridge/channel.h"

/* About 40 microseconds of waiting before sleeping at the most: the host
 * answers most calls within it when it has a processor of its own. A wait
 * the spin did not end halves the next spin, one it ended lengthens it: on
 * a machine with no processor to spare the spin falls away. */
#define MOST_SPINS 20000u
#define FEWEST_SPINS 64u

static struct ZsChannel *gChannel;
static u32 gHostSeen;
static u32 gSpins = MOST_SPINS;

/* An atomic swap: on either processor a full barrier besides. */
static u32 Swap(volatile u32 *at, u32 value)
{
#if defined(__arm__)
    u32 old;
    __asm__ volatile("swp %0, %1, [%2]" : "=&r"(old) : "r"(value), "r"(at) : "memory");
    return old;
#else
    __asm__ volatile("xchgl %0, %1" : "+r"(value), "+m"(*at) : : "memory");
    return value;
#endif
}

int zs_channel_open(void)
{
    gChannel = (struct ZsChannel *)zs_map_shared(ZS_CHANNEL_FD, ZS_CHANNEL_BYTES);
    if (gChannel == 0)
        return 0;
    gHostSeen = gChannel->hostCount;
    return 1;
}

u8 *zs_channel_buffer(void) { return (u8 *)gChannel->message; }

void zs_channel_post(void)
{
    Swap(&gChannel->guestCount, gChannel->guestCount + 1);
    if (gChannel->hostSleeping && Swap(&gChannel->hostSleeping, 0)) {
        static const char ring = '!';
        if (!zs_write_all(ZS_STDOUT, &ring, 1))
            zs_exit(0); /* the host is gone */
    }
}

void zs_channel_send(u32 kind, const void *payload, u32 size, const void *more, u32 moreSize)
{
    struct ZsHeader header = {kind, size + moreSize};
    u8 *at = zs_channel_buffer();
    memcpy(at, &header, sizeof header);
    memcpy(at + sizeof header, payload, size);
    memcpy(at + sizeof header + size, more, moreSize);
    zs_channel_post();
}

const struct ZsHeader *zs_channel_receive(void)
{
    for (;;) {
        for (u32 i = 0; i < gSpins && gChannel->hostCount == gHostSeen; i++) {
        }
        if (gChannel->hostCount != gHostSeen) {
            gSpins = gSpins + gSpins / 4 > MOST_SPINS ? MOST_SPINS : gSpins + gSpins / 4;
            break;
        }
        gSpins = gSpins / 2 < FEWEST_SPINS ? FEWEST_SPINS : gSpins / 2;
        Swap(&gChannel->guestSleeping, 1);
        if (gChannel->hostCount != gHostSeen) {
            Swap(&gChannel->guestSleeping, 0);
            break;
        }
        char ring;
        if (zs_read(ZS_STDIN, &ring, 1) <= 0)
            zs_exit(0); /* the host is gone */
    }
    gHostSeen = gChannel->hostCount;
    const struct ZsHeader *header = (const struct ZsHeader *)zs_channel_buffer();
    if (header->size > ZS_CHANNEL_MESSAGE_BYTES - sizeof *header) {
        zs_say("zs-loader: a message larger than the channel\n");
        zs_exit(3);
    }
    return header;
}
