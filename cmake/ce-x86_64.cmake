# ce-x86_64.cmake - the x86 CE build's twin for x86_64, made the same way
# (subsystem 9, COREDLL.dll its one import) so that Wine can run it: this
# kernel runs no i686 code. It ships to no device; beside it the build
# makes a COREDLL.dll of the project's own that forwards each call to the
# desktop DLL holding it.
set(CMAKE_SYSTEM_NAME Generic)
set(CMAKE_SYSTEM_PROCESSOR x86_64)
set(ZS_MINGW_TRIPLE x86_64-w64-mingw32)
set(ZS_CE_MACHINE 0x8664)
set(ZS_CE_ARCH_FLAGS "")
set(ZS_CE_ENTRY DllMain)
set(ZS_CE_DLLTOOL_MACHINE i386:x86-64)
set(ZS_CE_VERSION_DEFAULT 4.20)
set(ZS_CE_LINK_FLAGS -Wl,--disable-high-entropy-va)
set(ZS_CE_FORWARDING_COREDLL ON)
include(${CMAKE_CURRENT_LIST_DIR}/ce-mingw-common.cmake)
