# Tests of the Windows build, run under Wine (CMAKE_CROSSCOMPILING_EMULATOR).
# GoogleTest is built from the source Debian ships with libgtest-dev. Each
# test binary is one CTest test: every Wine process start costs a good part
# of a second, so the cases of a binary run in one process.
set(ZLT_GTEST_SOURCE /usr/src/googletest CACHE PATH "GoogleTest sources to build for Windows")
set(BUILD_GMOCK OFF CACHE BOOL "" FORCE)
set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
set(gtest_disable_pthreads OFF CACHE BOOL "" FORCE)
add_subdirectory(${ZLT_GTEST_SOURCE} ${CMAKE_BINARY_DIR}/googletest EXCLUDE_FROM_ALL)

function(zlt_win32_test name)
  cmake_parse_arguments(T "" "" "SOURCES;LIBS" ${ARGN})
  add_executable(${name} ${T_SOURCES})
  target_link_libraries(${name} PRIVATE ${T_LIBS} gtest gtest_main)
  # The C library's constants (M_PI) are not in strict ISO mode here.
  target_compile_definitions(${name} PRIVATE _USE_MATH_DEFINES)
  add_test(NAME ${name} COMMAND ${name} --gtest_brief=1)
  set_tests_properties(${name} PROPERTIES TIMEOUT 300)
endfunction()

# The portable layers' tests, as on Linux (the sources tests/CMakeLists.txt
# lists as needing no POSIX service).
zlt_win32_test(format_tests SOURCES ${ZLT_PORTABLE_FORMAT_TESTS} LIBS zlt_internals zlt_share)

zlt_win32_test(share_tests SOURCES ${ZLT_PORTABLE_SHARE_TESTS} LIBS zlt_share zlt_internals)

zlt_win32_test(platform_tests SOURCES platform/stage_counter_test.cpp LIBS zlt_platform)

zlt_win32_test(zltplay_tests
  SOURCES ${ZLT_PORTABLE_ZLTPLAY_TESTS}
  LIBS zltplay_parts zlt_stream_builder zlt_legacy_stream_writer zlt_internals)

zlt_win32_test(decode_tests
  SOURCES ${ZLT_DECODE_TESTS}
  LIBS zlt_internals zlt_stream_builder zlt_legacy_stream_writer)

zlt_win32_test(encode_tests
  SOURCES ${ZLT_ENCODE_TESTS}
  LIBS zlt_internals zlt_stream_builder)

zlt_win32_test(tools_tests
  SOURCES ${ZLT_PORTABLE_TOOLS_TESTS}
  LIBS zlt_pcm_compare zlt_stream_builder)

add_executable(echo_args platform/win32/echo_args.cpp)
target_link_options(echo_args PRIVATE -municode)

zlt_win32_test(win32_adapter_tests
  SOURCES
    platform/win32/adapters_test.cpp
    platform/win32/frontend_window_test.cpp
    platform/win32/wave_test.cpp
    platform/win32/sockets_test.cpp
  LIBS zltcoder_parts zltplay_parts zlt_internals)
target_compile_definitions(win32_adapter_tests PRIVATE
  ECHO_ARGS_DIR="$<TARGET_FILE_DIR:echo_args>")
add_dependencies(win32_adapter_tests echo_args)

# The DLL used from C, as a player would: the client links the import
# library only and runs beside zlt.dll.
add_executable(zlt_c_client_dll api/zlt_c_client.c)
set_target_properties(zlt_c_client_dll PROPERTIES C_STANDARD 11 C_STANDARD_REQUIRED ON C_EXTENSIONS OFF)
target_link_libraries(zlt_c_client_dll PRIVATE zlt_shared)
add_custom_command(TARGET zlt_c_client_dll POST_BUILD
  COMMAND ${CMAKE_COMMAND} -E copy_if_different $<TARGET_FILE:zlt_shared> $<TARGET_FILE_DIR:zlt_c_client_dll>)
add_test(NAME CApi.DllFromC COMMAND zlt_c_client_dll ${CMAKE_CURRENT_BINARY_DIR}/client_dll.zlt)
