# ce-arm-common.cmake - what the two ARM device toolchains share: clang for
# the module's position-independent code and for the PE layout, ld.lld to
# link them under ce/arm/pe.ld, llvm-objcopy to write the image. No linker
# in Debian writes an ARM PE; no header, library or file of the platform's
# SDK is used.
set(CMAKE_SYSTEM_NAME Generic)
find_program(CMAKE_CXX_COMPILER NAMES clang++ clang++-14 REQUIRED)
find_program(CMAKE_ASM_COMPILER NAMES clang clang-14 REQUIRED)
find_program(ZS_LD_LLD NAMES ld.lld ld.lld-14 REQUIRED)
find_program(ZS_OBJCOPY NAMES llvm-objcopy llvm-objcopy-14 REQUIRED)
set(CMAKE_CXX_COMPILER_TARGET ${ZS_CE_TARGET})
set(CMAKE_ASM_COMPILER_TARGET ${ZS_CE_TARGET})
# Nothing here links a program of the compiler's own kind.
set(CMAKE_TRY_COMPILE_TARGET_TYPE STATIC_LIBRARY)
set(ZS_CE_LINK arm-layout)
