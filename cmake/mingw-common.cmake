# mingw-common.cmake - what both mingw-w64 toolchains share: the compilers
# and binutils named by ZS_MINGW_TRIPLE, and a search that looks for
# libraries and headers in the target's tree only.
#
# Debian installs each compiler in two thread models; the win32 one needs
# no libwinpthread, so it is preferred when both are there.
find_program(CMAKE_CXX_COMPILER NAMES ${ZS_MINGW_TRIPLE}-g++-win32 ${ZS_MINGW_TRIPLE}-g++ REQUIRED)
find_program(CMAKE_C_COMPILER NAMES ${ZS_MINGW_TRIPLE}-gcc-win32 ${ZS_MINGW_TRIPLE}-gcc REQUIRED)
find_program(ZS_OBJDUMP NAMES ${ZS_MINGW_TRIPLE}-objdump REQUIRED)

set(CMAKE_FIND_ROOT_PATH /usr/${ZS_MINGW_TRIPLE})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
