# ce-mingw-common.cmake - what the x86 device toolchains share: mingw-w64's
# compiler and linker for ZS_MINGW_TRIPLE, used freestanding (no platform
# header, no C runtime, no start-up code), and its dlltool.
find_program(CMAKE_CXX_COMPILER NAMES ${ZS_MINGW_TRIPLE}-g++-win32 ${ZS_MINGW_TRIPLE}-g++ REQUIRED)
find_program(ZS_DLLTOOL NAMES ${ZS_MINGW_TRIPLE}-dlltool REQUIRED)
set(CMAKE_TRY_COMPILE_TARGET_TYPE STATIC_LIBRARY)
set(ZS_CE_LINK mingw)
