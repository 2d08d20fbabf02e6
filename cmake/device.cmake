# device.cmake - the device build: SETUP.dll for Windows CE from the
# module's own sources, its only import COREDLL.dll by name, and beside it
# the same image linked at another base, for the boundary check to prove
# that the base relocations cover every absolute address.
#
#   SETUP.dll                the device's setup DLL
#   rebased/SETUP.dll        the same link at ZS_CE_OTHER_BASE
#   COREDLL.def              the import list, made from coredll/calls.h
#   COREDLL.dll              (x86_64 twin only) forwards each call to Wine's
#                            desktop DLLs
#
# The toolchain file says how to link: arm-layout (clang, ld.lld, the
# project's PE layout, llvm-objcopy) or mingw (mingw-w64's linker).

set(ZS_CE_VERSION ${ZS_CE_VERSION_DEFAULT} CACHE STRING "The Windows CE version written in the headers (major.minor)")
if(NOT ZS_CE_VERSION MATCHES "^([0-9]+)\\.([0-9][0-9])$")
  message(FATAL_ERROR "ZS_CE_VERSION \"${ZS_CE_VERSION}\": write it as major.minor, as 4.20")
endif()
set(ZS_CE_MAJOR ${CMAKE_MATCH_1})
set(ZS_CE_MINOR_DIGITS ${CMAKE_MATCH_2})
math(EXPR ZS_CE_MINOR "1${ZS_CE_MINOR_DIGITS} - 100")  # "05" is 5, not octal
set(ZS_CE_BASE 0x10000000)
set(ZS_CE_OTHER_BASE 0x20000000)

# The calls, from the one list: each line COREDLL_CALL(name, desktop DLL, desktop name).
file(STRINGS ${PROJECT_SOURCE_DIR}/coredll/calls.h ZS_CALL_LINES REGEX "^COREDLL_CALL\\(")
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/coredll/calls.h)
set(ZS_IMPORT_DEF "LIBRARY COREDLL.dll\nEXPORTS\n")
set(ZS_FORWARD_DEF "LIBRARY COREDLL.dll\nEXPORTS\n")
foreach(line ${ZS_CALL_LINES})
  string(REGEX MATCH "^COREDLL_CALL\\(([A-Za-z0-9_]+), *([A-Za-z0-9_]+), *([A-Za-z0-9_]+)\\)" matched "${line}")
  string(APPEND ZS_IMPORT_DEF "    ${CMAKE_MATCH_1}\n")
  string(APPEND ZS_FORWARD_DEF "    ${CMAKE_MATCH_1} = ${CMAKE_MATCH_2}.${CMAKE_MATCH_3}\n")
endforeach()
file(CONFIGURE OUTPUT ${CMAKE_BINARY_DIR}/COREDLL.def CONTENT "${ZS_IMPORT_DEF}")

# The module, freestanding: no platform header, no library, nothing the
# compiler would call on its own (memset for a zeroing loop, a stack check).
set(ZS_CE_FLAGS ${ZS_WARNINGS} ${ZS_MODULE_FLAGS} -nostdinc -ffreestanding -fno-builtin -Os ${ZS_CE_ARCH_FLAGS})
# _WIN32_WCE as the platform spells the version: 0x420 for 4.20
set(ZS_CE_DEFINES _WIN32_WCE=0x${ZS_CE_MAJOR}${ZS_CE_MINOR_DIGITS})

add_library(ce_module OBJECT ${ZS_MODULE_SOURCES})
target_include_directories(ce_module PRIVATE ${PROJECT_SOURCE_DIR})
target_compile_options(ce_module PRIVATE ${ZS_CE_FLAGS})
target_compile_definitions(ce_module PRIVATE ${ZS_CE_DEFINES})

if(ZS_CE_LINK STREQUAL "arm-layout")
  enable_language(ASM)
  # Position-independent code: the image then holds no absolute address but
  # the thunks' own, which pe_layout.S lists for relocation. 16-bit wchar_t
  # as the device's; _WIN32 as the platform's compilers define it.
  target_compile_options(ce_module PRIVATE -fPIC -fshort-wchar -fvisibility=hidden -fno-unwind-tables)
  target_compile_definitions(ce_module PRIVATE _WIN32)

  add_library(ce_layout OBJECT ${PROJECT_SOURCE_DIR}/ce/arm/pe_layout.S)
  target_include_directories(ce_layout PRIVATE ${PROJECT_SOURCE_DIR})
  target_compile_definitions(ce_layout PRIVATE ZS_CE_MACHINE=${ZS_CE_MACHINE} ZS_CE_INTERWORK=${ZS_CE_INTERWORK}
                                               ZS_CE_MAJOR=${ZS_CE_MAJOR} ZS_CE_MINOR=${ZS_CE_MINOR})
  set_source_files_properties(${PROJECT_SOURCE_DIR}/ce/arm/pe_layout.S PROPERTIES
    OBJECT_DEPENDS ${PROJECT_SOURCE_DIR}/coredll/calls.h)

  # zs_ce_image(OUTPUT BASE): link at BASE, write the image by file offset.
  # ld.lld 14 warns that it "uses blx instruction" whenever no input is for
  # ARMv5 or later; it writes one only for a call between ARM and Thumb
  # code, and the module is ARM code (check_device_build.sh reads it for blx).
  function(zs_ce_image output base)
    get_filename_component(folder ${output} DIRECTORY)
    add_custom_command(
      OUTPUT ${output}
      COMMAND ${CMAKE_COMMAND} -E make_directory ${folder}
      COMMAND ${ZS_LD_LLD} -T ${PROJECT_SOURCE_DIR}/ce/arm/pe.ld --defsym=ZS_IMAGE_BASE=${base} --build-id=none
              -Map=${output}.map -o ${output}.elf $<TARGET_OBJECTS:ce_layout> $<TARGET_OBJECTS:ce_module>
      COMMAND ${ZS_OBJCOPY} -O binary ${output}.elf ${output}
      DEPENDS ce_layout ce_module $<TARGET_OBJECTS:ce_layout> $<TARGET_OBJECTS:ce_module>
              ${PROJECT_SOURCE_DIR}/ce/arm/pe.ld
      COMMENT "Linking ${output} at ${base}"
      VERBATIM COMMAND_EXPAND_LISTS)
  endfunction()
else()
  set(ZS_IMPORT_LIB ${CMAKE_BINARY_DIR}/libcoredll.a)
  add_custom_command(
    OUTPUT ${ZS_IMPORT_LIB}
    COMMAND ${ZS_DLLTOOL} -m ${ZS_CE_DLLTOOL_MACHINE} -d ${CMAKE_BINARY_DIR}/COREDLL.def -l ${ZS_IMPORT_LIB}
    DEPENDS ${CMAKE_BINARY_DIR}/COREDLL.def
    COMMENT "Making the import library of COREDLL.dll"
    VERBATIM)

  # mingw's linker, told what a conventional CE linker writes: subsystem 9
  # with the CE version, no timestamp, no desktop DLL characteristics.
  function(zs_ce_image output base)
    get_filename_component(folder ${output} DIRECTORY)
    add_custom_command(
      OUTPUT ${output}
      COMMAND ${CMAKE_COMMAND} -E make_directory ${folder}
      COMMAND ${CMAKE_CXX_COMPILER} -shared -nostdlib -nostartfiles -o ${output}
              $<TARGET_OBJECTS:ce_module> ${PROJECT_SOURCE_DIR}/setup/SETUP.def ${ZS_IMPORT_LIB}
              -Wl,--entry=${ZS_CE_ENTRY} -Wl,--subsystem,9:${ZS_CE_MAJOR}.${ZS_CE_MINOR}
              -Wl,--major-os-version,${ZS_CE_MAJOR},--minor-os-version,${ZS_CE_MINOR}
              -Wl,--major-image-version,0,--minor-image-version,0
              -Wl,--image-base,${base} -Wl,--no-insert-timestamp -Wl,-Map=${output}.map -s
              -Wl,--disable-dynamicbase,--disable-nxcompat ${ZS_CE_LINK_FLAGS}
              -Wl,--stack,0x10000,--file-alignment,0x200,--section-alignment,0x1000
      DEPENDS ce_module $<TARGET_OBJECTS:ce_module> ${PROJECT_SOURCE_DIR}/setup/SETUP.def ${ZS_IMPORT_LIB}
      COMMENT "Linking ${output} at ${base}"
      VERBATIM COMMAND_EXPAND_LISTS)
  endfunction()
endif()

zs_ce_image(${CMAKE_BINARY_DIR}/SETUP.dll ${ZS_CE_BASE})
zs_ce_image(${CMAKE_BINARY_DIR}/rebased/SETUP.dll ${ZS_CE_OTHER_BASE})
add_custom_target(setup_dll ALL DEPENDS ${CMAKE_BINARY_DIR}/SETUP.dll ${CMAKE_BINARY_DIR}/rebased/SETUP.dll)

if(ZS_CE_FORWARDING_COREDLL)
  # COREDLL.dll for Wine: each call forwarded to the desktop DLL that holds
  # it (RegDeleteKeyW to RegDeleteTreeW: the device deletes the whole key).
  file(CONFIGURE OUTPUT ${CMAKE_BINARY_DIR}/COREDLL.forward.def CONTENT "${ZS_FORWARD_DEF}")
  add_custom_command(
    OUTPUT ${CMAKE_BINARY_DIR}/wine/COREDLL.dll
    COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_BINARY_DIR}/wine
    COMMAND ${CMAKE_CXX_COMPILER} -shared -nostdlib -nostartfiles -Wl,--entry=0 -Wl,--no-insert-timestamp
            -o ${CMAKE_BINARY_DIR}/wine/COREDLL.dll ${CMAKE_BINARY_DIR}/COREDLL.forward.def
    DEPENDS ${CMAKE_BINARY_DIR}/COREDLL.forward.def
    COMMENT "Linking the forwarding COREDLL.dll"
    VERBATIM)
  add_custom_target(forwarding_coredll ALL DEPENDS ${CMAKE_BINARY_DIR}/wine/COREDLL.dll)
endif()
