/*
 * channel.h - memory the loader and the host both map (a memfd the host
 * makes, the loader's descriptor 3), through which every message after
 * LOAD passes: one message at a time, in one buffer, the two sides taking
 * turns. A side that waits spins a little on the other's count before it
 * sleeps on the socket, where the other rings it awake with one byte; a
 * call answered within the spin costs no hand-over between processes.
 *
 * Plain C, shared by the loader and the host. The counts and the sleeping
 * flags each have a cache line; a side sets its flag with an atomic swap,
 * then reads the count again, and the other publishes its count with an
 * atomic swap before it reads the flag: neither can sleep past the other.
 */
#ifndef CE_BRIDGE_CHANNEL_H
#define CE_BRIDGE_CHANNEL_H

#include "ce/bridge/protocol.h"

#define ZS_CHANNEL_FD 3
/* A message: its header, then up to a call's head and ZS_MAX_MESSAGE_BYTES. */
#define ZS_CHANNEL_MESSAGE_BYTES (64u + ZS_MAX_MESSAGE_BYTES)

struct ZsChannel {
    volatile unsigned int guestCount; /* messages the loader has put in the buffer */
    unsigned int pad0[15];
    volatile unsigned int hostCount;  /* messages the host has put in the buffer */
    unsigned int pad1[15];
    volatile unsigned int guestSleeping;
    unsigned int pad2[15];
    volatile unsigned int hostSleeping;
    unsigned int pad3[15];
    unsigned char message[ZS_CHANNEL_MESSAGE_BYTES];
};

#define ZS_CHANNEL_BYTES ((sizeof(struct ZsChannel) + 4095u) & ~4095u)

#endif /* CE_BRIDGE_CHANNEL_H */
