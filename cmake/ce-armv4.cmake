# ce-armv4.cmake - SETUP.dll for Windows CE on ARMv4 (StrongARM): PE machine
# ARM (0x1C0), ARM code that never branches with bx, which StrongARM lacks.
set(CMAKE_SYSTEM_PROCESSOR armv4)
set(ZS_CE_TARGET armv4-none-eabi)
set(ZS_CE_MACHINE 0x1C0)
set(ZS_CE_INTERWORK 0)
# StrongARM handhelds run Windows CE 3.0 (Pocket PC 2000 and 2002); a later
# device loads an image marked for an earlier release.
set(ZS_CE_VERSION_DEFAULT 3.00)
include(${CMAKE_CURRENT_LIST_DIR}/ce-arm-common.cmake)
