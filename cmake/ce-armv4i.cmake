# ce-armv4i.cmake - SETUP.dll for Windows CE on ARMv4I (ARMv4T with Thumb
# interworking, the XScale handhelds): PE machine THUMB (0x1C2), as that
# processor's images are marked; ARM code whose calls and returns branch
# with bx, so that Thumb callers and callees meet it.
set(CMAKE_SYSTEM_PROCESSOR armv4t)
set(ZS_CE_TARGET armv4t-none-eabi)
set(ZS_CE_MACHINE 0x1C2)
set(ZS_CE_INTERWORK 1)
# ARMv4I devices came with Windows CE 4.2 (Windows Mobile 2003) and later.
set(ZS_CE_VERSION_DEFAULT 4.20)
include(${CMAKE_CURRENT_LIST_DIR}/ce-arm-common.cmake)
