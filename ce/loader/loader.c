/*
 * loader.c - the loader's side of the conversation (ce/bridge/protocol.h):
 * take the DLL's bytes, map it and call its entry point, then call hooks
 * as the host asks until it says QUIT or goes away; between devices, a
 * fresh image of its data when the host asks for one.
 *
 * Exit status: 0 after QUIT or when the host closed the stream, 3 when the
 * host broke the protocol, 4 when there is no memory for the DLL.
 */
#include "ce/loader/loader.h"

#define EXIT_PROTOCOL 3
#define EXIT_NO_MEMORY 4
#define DLL_PROCESS_DETACH 0u
#define DLL_PROCESS_ATTACH 1u
#define WHY_BYTES 1024u

static struct ZsImage gImage;
static int gLoaded;
static u16 gInstallDir[ZS_MAX_TEXT_UNITS + 1];

static void Broken(const char *what)
{
    zs_say("zs-loader: ");
    zs_say(what);
    zs_say("\n");
    zs_exit(EXIT_PROTOCOL);
}

static void Send(u32 kind, const void *payload, u32 size, const void *more, u32 moreSize)
{
    zs_channel_send(kind, payload, size, more, moreSize);
}

static void Answer(u32 status, char *why);

static void Load(u32 size)
{
    static char why[WHY_BYTES];
    if (gLoaded)
        Broken("a second LOAD");
    if (size > ZS_MAX_IMAGE_BYTES)
        Broken("a DLL larger than 16 MiB");
    u32 staged = (size + 4095u) & ~4095u;
    u8 *bytes = staged ? (u8 *)zs_map(0, staged) : 0;
    if (staged && bytes == 0)
        zs_exit(EXIT_NO_MEMORY);
    if (size && !zs_read_all(ZS_STDIN, bytes, size))
        Broken("the DLL's bytes cut short");

    /* The bytes stay: a fresh image of the DLL's data is made from them. */
    u32 status = zs_map_image(bytes, size, &gImage, why, sizeof why);
    if (status != ZS_LOAD_OK && staged)
        zs_unmap(bytes, staged);
    Answer(status, why);
}

static void Attached(u32 *status, char *why)
{
    if (*status != ZS_LOAD_OK || gImage.entry == 0 ||
        zs_call7(gImage.entry, (u32)(unsigned long)gImage.base, DLL_PROCESS_ATTACH, 0, 0, 0, 0, 0) != 0)
        return;
    *status = ZS_LOAD_ENTRY_FALSE;
    const char *text = "DllMain answered FALSE to DLL_PROCESS_ATTACH: the device would not load it";
    while ((*why++ = *text++) != 0) {
    }
}

static void Detach(void)
{
    if (gLoaded && gImage.entry != 0)
        zs_call7(gImage.entry, (u32)(unsigned long)gImage.base, DLL_PROCESS_DETACH, 0, 0, 0, 0, 0);
}

/* Attaches the image as it now stands and says how that went. */
static void Answer(u32 status, char *why)
{
    struct ZsLoaded loaded;
    Attached(&status, why);
    loaded.status = status;
    loaded.machine = gImage.machine;
    loaded.base = (u32)(unsigned long)gImage.base;
    loaded.preferred = gImage.preferred;
    gLoaded = status == ZS_LOAD_OK;
    Send(ZS_MSG_LOADED, &loaded, sizeof loaded, why, zs_text_length(why));
}

static void Refresh(u32 size)
{
    static char why[WHY_BYTES];
    if (!gLoaded || size != 0)
        Broken("a REFRESH of no loaded DLL, or with a payload");
    Detach();
    gLoaded = 0;
    Answer(zs_refresh_image(&gImage, why, sizeof why), why);
}

/* The HOOK's payload is in the channel's buffer, which the hook's calls use
 * next: what it holds is copied out first. */
static void RunHook(const u8 *payload, u32 size)
{
    struct ZsHook hook;
    if (!gLoaded)
        Broken("a HOOK before the DLL was loaded");
    if (size < sizeof hook)
        Broken("a HOOK cut short");
    memcpy(&hook, payload, sizeof hook);
    u32 units = hook.dirUnits == ZS_NO_TEXT ? 0 : hook.dirUnits;
    if (hook.hook > ZS_HOOK_UNINSTALL_INIT || units > ZS_MAX_TEXT_UNITS || size != sizeof hook + 2 * units)
        Broken("a HOOK that does not add up");
    memcpy(gInstallDir, payload + sizeof hook, 2 * units);
    gInstallDir[units] = 0;
    u32 dir = hook.dirUnits == ZS_NO_TEXT ? 0 : (u32)(unsigned long)gInstallDir;

    zs_bridge_set_last_error(hook.lastError);
    zs_stack_popped = 0;
    void *fn = gImage.hooks[hook.hook];
    struct ZsReturned returned;
    if (hook.hook == ZS_HOOK_INSTALL_INIT)
        returned.value = zs_call7(fn, hook.window, hook.args[0], hook.args[1], dir, 0, 0, 0);
    else if (hook.hook == ZS_HOOK_INSTALL_EXIT)
        returned.value = zs_call7(fn, hook.window, dir, hook.args[0] & 0xFFFFu, hook.args[1] & 0xFFFFu,
                                  hook.args[2] & 0xFFFFu, hook.args[3] & 0xFFFFu, hook.args[4] & 0xFFFFu);
    else
        returned.value = zs_call7(fn, hook.window, dir, 0, 0, 0, 0, 0);
    returned.stackPopped = zs_stack_popped;
    Send(ZS_MSG_RETURNED, &returned, sizeof returned, 0, 0);
}

int zs_main(void)
{
    if (!zs_channel_open())
        Broken("no channel on descriptor 3");
    /* The DLL's bytes come over the socket: they may be larger than the channel. */
    struct ZsHeader header;
    if (!zs_read_all(ZS_STDIN, &header, sizeof header))
        return 0;
    if (header.kind != ZS_MSG_LOAD)
        Broken("a first message other than LOAD");
    Load(header.size);
    for (;;) {
        const struct ZsHeader *next = zs_channel_receive();
        const u8 *payload = (const u8 *)(next + 1);
        if (next->kind == ZS_MSG_HOOK)
            RunHook(payload, next->size);
        else if (next->kind == ZS_MSG_REFRESH)
            Refresh(next->size);
        else if (next->kind == ZS_MSG_QUIT) {
            Detach();
            return 0;
        } else
            Broken("a message of an unknown kind");
    }
}
