# ce-x86.cmake - SETUP.dll for Windows CE on x86: mingw-w64's i686 compiler
# and linker, for the 486 and later, importing COREDLL.dll through an
# import library dlltool makes from the project's own list of calls.
set(CMAKE_SYSTEM_NAME Generic)
set(CMAKE_SYSTEM_PROCESSOR i486)
set(ZS_MINGW_TRIPLE i686-w64-mingw32)
set(ZS_CE_MACHINE 0x14C)
set(ZS_CE_ARCH_FLAGS -march=i486)
set(ZS_CE_ENTRY _DllMain)      # cdecl: the name with its one underscore
set(ZS_CE_DLLTOOL_MACHINE i386)
set(ZS_CE_VERSION_DEFAULT 4.20)
include(${CMAKE_CURRENT_LIST_DIR}/ce-mingw-common.cmake)
