// pass_once.cpp - runs the move-list pass once on a device folder and
// nothing else, so that its memory and system calls can be watched alone.
//
//   pass_once DEVICE_FILES [INSTALL_DIR]
//
// DEVICE_FILES stands for the device's "\"; the list is "\Windows\InWcopy.ini"
// and the installation folder "\Program Files\Zentrova" unless given.
// Prints the pass result; exits 0 when it is MOVELIST_DONE, 1 otherwise,
// 2 on bad usage.
#include "coredll/host/device.h"
#include "movelist/movelist.h"

#include <cstdio>
#include <filesystem>

int main(int argc, char** argv)
{
    if (argc < 2 || argc > 3 || std::string_view(argv[1]) == "--help") {
        std::fprintf(argc == 2 ? stdout : stderr, "usage: pass_once DEVICE_FILES [INSTALL_DIR]\n");
        return argc == 2 ? 0 : 2;
    }
    if (!std::filesystem::is_directory(argv[1])) {
        std::fprintf(stderr, "pass_once: %s is not a folder\n", argv[1]);
        return 2;
    }
    device::SetRoot(argv[1]);
    std::u16string installDir = device::FromUtf8(argc == 3 ? argv[2] : "\\Program Files\\Zentrova");
    int result = MoveList_Run(installDir.c_str(), MOVELIST_WINDOWS_FOLDER, u"\\Windows\\InWcopy.ini");
    std::printf("pass result %d\n", result);
    return result == MOVELIST_DONE ? 0 : 1;
}
