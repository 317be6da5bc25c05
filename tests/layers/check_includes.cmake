# The layers' include rule, checked with the build's own compile commands
# (compile_commands.json): every program target (what both programs share,
# zltplay's and zltcoder's parts, the programs) compiles a file that
# includes the public header and the door, and fails on a file that
# includes a library internal, for want of the header; a library target
# compiles that file. And the door is C: it compiles alone as C11.
# usage: cmake -DBUILD_DIR=... -DSOURCE_DIR=... -DC_COMPILER=... -P check_includes.cmake
set(PROGRAM_TARGETS zlt_share zltplay_parts zltplay zltcoder_parts zltcoder)
set(LIBRARY_TARGET zlt_decode)
set(STRAY ${SOURCE_DIR}/tests/layers/stray_include.cpp)
set(ALLOWED ${SOURCE_DIR}/tests/layers/program_includes.cpp)

file(READ ${BUILD_DIR}/compile_commands.json commands)
string(JSON count LENGTH "${commands}")
math(EXPR last "${count} - 1")

# The compile command of the first C++ source of target, made to check
# the syntax of `file` instead (no object written).
function(command_of target file out)
  foreach(i RANGE ${last})
    string(JSON command GET "${commands}" ${i} command)
    if(command MATCHES " -o [^ ]*/${target}\\.dir/[^ ]*\\.cpp\\.o -c [^ ]+$")
      string(REGEX REPLACE " -o [^ ]+ -c [^ ]+$" " -fsyntax-only ${file}" command "${command}")
      set(${out} "${command}" PARENT_SCOPE)
      return()
    endif()
  endforeach()
  message(FATAL_ERROR "no compile command of ${target} in ${BUILD_DIR}/compile_commands.json")
endfunction()

function(compile target file result output)
  command_of(${target} ${file} command)
  execute_process(COMMAND sh -c "${command}" WORKING_DIRECTORY ${BUILD_DIR}
                  RESULT_VARIABLE rc OUTPUT_VARIABLE text ERROR_VARIABLE text)
  set(${result} ${rc} PARENT_SCOPE)
  set(${output} "${text}" PARENT_SCOPE)
endfunction()

set(failures 0)
foreach(target ${PROGRAM_TARGETS})
  compile(${target} ${ALLOWED} rc text)
  if(NOT rc EQUAL 0)
    message(SEND_ERROR "${target}: the door and the public header do not compile:\n${text}")
  endif()
  compile(${target} ${STRAY} rc text)
  if(rc EQUAL 0)
    message(SEND_ERROR "${target}: a library internal compiles in a program target")
  elseif(NOT text MATCHES "decode/frame_decoder\\.h")
    message(SEND_ERROR "${target}: the stray include failed for another reason:\n${text}")
  endif()
endforeach()
compile(${LIBRARY_TARGET} ${STRAY} rc text)
if(NOT rc EQUAL 0)
  message(SEND_ERROR "${LIBRARY_TARGET}: the library's own header does not compile there:\n${text}")
endif()

execute_process(COMMAND ${C_COMPILER} -std=c11 -Wall -Wextra -Wpedantic -Werror -fsyntax-only
                        -I${SOURCE_DIR}/include -I${SOURCE_DIR}/src/libzlt/include
                        ${SOURCE_DIR}/tests/layers/door_in_c.c
                RESULT_VARIABLE rc OUTPUT_VARIABLE text ERROR_VARIABLE text)
if(NOT rc EQUAL 0)
  message(SEND_ERROR "the door does not compile as C11:\n${text}")
endif()
