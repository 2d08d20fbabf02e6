# windows.cmake - the Windows build: SETUP.dll from the module source, the
# Windows scenario runner beside it, and the tests that check the DLL's
# tables and play the scenarios under Wine.
#
#   setup_dll                 SETUP.dll, exports from setup/SETUP.def
#   windows_scenario_runner   tests/windows/, loads SETUP.dll by name
#   windows.tables            export and import tables of SETUP.dll
#   windows.scenarios         every shared scenario under Wine
#   windows.runner_selftest   how the runner reports a bad module (STUBBORN.dll)
#   windows_conformance       tests/conformance/ against the real Win32 calls
#   windows.conformance       those tables under Wine
#
# The DLL links no C or C++ runtime start-up code and no compiler runtime:
# its entry point is DllMain itself, and its only imports are the system
# DLLs that hold the calls the module makes, and msvcrt for wcscpy and
# wcscat. Nothing of the toolchain has to travel with it.

if(CMAKE_SIZEOF_VOID_P EQUAL 4)
  # stdcall DllMain carries its argument size in its symbol name.
  set(ZS_DLL_ENTRY _DllMain@12)
else()
  set(ZS_DLL_ENTRY DllMain)
endif()

add_library(setup_dll SHARED ${ZS_MODULE_SOURCES} setup/SETUP.def)
set_target_properties(setup_dll PROPERTIES OUTPUT_NAME SETUP PREFIX "" SUFFIX ".dll")
target_include_directories(setup_dll PRIVATE ${PROJECT_SOURCE_DIR})
target_compile_options(setup_dll PRIVATE ${ZS_WARNINGS} ${ZS_MODULE_FLAGS})
target_link_options(setup_dll PRIVATE -nostdlib -Wl,--entry=${ZS_DLL_ENTRY} -Wl,--no-insert-timestamp)
target_link_libraries(setup_dll PRIVATE kernel32 user32 advapi32 msvcrt)

# The runner is a test program: C++20 with its runtime linked in, so that
# it runs under Wine without the toolchain's DLLs.
add_executable(windows_scenario_runner
  tests/windows/windows_runner.cpp
  tests/windows/win32_device.cpp
  tests/windows/hook_call.cpp
  tests/scenario/scenario.cpp)
target_include_directories(windows_scenario_runner PRIVATE ${PROJECT_SOURCE_DIR}/tests/scenario)
target_compile_options(windows_scenario_runner PRIVATE ${ZS_WARNINGS})
target_compile_definitions(windows_scenario_runner PRIVATE UNICODE _UNICODE WIN32_LEAN_AND_MEAN)
target_link_options(windows_scenario_runner PRIVATE -static -municode)
target_link_libraries(windows_scenario_runner PRIVATE user32 advapi32)
add_dependencies(windows_scenario_runner setup_dll)

# A module that misbehaves on purpose, for the runner's own tests.
add_library(stubborn_module SHARED tests/windows/stubborn_module.cpp)
set_target_properties(stubborn_module PROPERTIES OUTPUT_NAME STUBBORN PREFIX "" SUFFIX ".dll")
target_link_options(stubborn_module PRIVATE -static)
add_dependencies(windows_scenario_runner stubborn_module)

# The conformance tables, the same source as the host's, against the real
# calls (not through coredll/coredll.h, whose shim would hide a difference).
add_executable(windows_conformance tests/conformance/cases.cpp tests/conformance/win32_platform.cpp)
target_compile_options(windows_conformance PRIVATE ${ZS_WARNINGS})
target_compile_definitions(windows_conformance PRIVATE UNICODE _UNICODE WIN32_LEAN_AND_MEAN)
target_link_options(windows_conformance PRIVATE -static)
target_link_libraries(windows_conformance PRIVATE advapi32)
add_dependencies(windows_conformance setup_dll)

enable_testing()
add_test(NAME windows.tables
         COMMAND ${PROJECT_SOURCE_DIR}/tests/windows/check_dll_tables.sh ${ZS_OBJDUMP} $<TARGET_FILE:setup_dll>)
add_test(NAME windows.scenarios
         COMMAND ${PROJECT_SOURCE_DIR}/tests/windows/run_under_wine.sh
                 $<TARGET_FILE:windows_scenario_runner> ${PROJECT_SOURCE_DIR}/scenarios)
add_test(NAME windows.runner_selftest
         COMMAND ${PROJECT_SOURCE_DIR}/tests/windows/runner_selftest.sh
                 $<TARGET_FILE:windows_scenario_runner> ${PROJECT_SOURCE_DIR}/tests/windows/selftest)
add_test(NAME windows.conformance
         COMMAND ${PROJECT_SOURCE_DIR}/tests/windows/run_under_wine.sh $<TARGET_FILE:windows_conformance> --)
# 77: this machine's Wine cannot run the build's architecture.
set_tests_properties(windows.scenarios windows.runner_selftest windows.conformance PROPERTIES SKIP_RETURN_CODE 77 TIMEOUT 900)
