# Tests that run DOS programs in DOSBox, and small DOS programs written in
# assembly for them.
#
#   add_dosbox_test(NAME <name> PROGRAM <target-or-path> [ARGS <dosrun options...>]
#                   [PROGRAM_ARGS <words...>] [COPY <target-or-path>...]
#                   [EXPECT_STATUS <n>] [EXPECT_OUTPUT <file>] [EXPECT_REGEX <regex>...]
#                   [SAME_BEFORE_AFTER] [CHECK <command...>] [TIMEOUT <seconds>])
#
# runs `python3 tools/dosbox/dosrun.py <ARGS> <program> <PROGRAM_ARGS>` through
# tools/dosbox/dostest.py and passes when:
#   - the session ended normally (DOSBox neither failed nor hit TIMEOUT);
#   - the program's exit status is EXPECT_STATUS (default 0);
#   - its output (CR LF read as LF) equals the file EXPECT_OUTPUT, if given;
#   - every EXPECT_REGEX (Python syntax, multi-line mode) is found in it;
#   - with SAME_BEFORE_AFTER, the --before commands together printed exactly
#     what the --after commands together printed (e.g. VECSHOW on both sides);
#   - CHECK, run afterwards in the test's work folder, exits with 0.
# A <target-or-path> without a "/" names a target whose DOS_COM property is
# the program's path (add_dos_com and add_dos_asm_com set it); COPY puts more
# files or targets on C:. The test's work folder is
# ${CMAKE_CURRENT_BINARY_DIR}/dosbox/<name>: relative paths in ARGS (such as
# --capture out.wav) and in CHECK are taken from there, and the DOS session's
# files stay in its session/ folder for inspection. Tests get the label
# "dosbox" and share nothing, so ctest -j runs them side by side.
#
#   add_dos_asm_com(<target> <OUTNAME> <source.S> [DIR <folder>])
#
# assembles a stand-alone .COM (GNU as, .code16, entry _start, linked at
# 100h) without any runtime into <folder>/<OUTNAME> (default
# ${CMAKE_BINARY_DIR}/dos) and sets the target's DOS_COM property.  The
# source may .include "tools/dosbox/dostool.inc", the pieces such tools share
# (going resident, usage, blanks, output).  Like
# add_dos_com it fails on an x87 instruction in the code.

include_guard(GLOBAL)

# Cache variables: the guard skips this file after its first include, and
# they must be seen from every folder.
find_program(DOSBOX_PYTHON python3 REQUIRED)
find_program(DOSBOX_EXECUTABLE dosbox)
find_program(DOS_AS as REQUIRED)
find_program(DOS_ASM_LD ld REQUIRED)
get_filename_component(tools_dir ${CMAKE_CURRENT_LIST_DIR}/../tools/dosbox ABSOLUTE)
set(DOSBOX_TOOLS_DIR ${tools_dir} CACHE INTERNAL "dosrun.py and dostest.py")
find_program(DOS_OBJDUMP objdump REQUIRED)
set(DOS_X87_CHECK ${CMAKE_CURRENT_LIST_DIR}/dos_x87_check.cmake CACHE INTERNAL "x87 check script")

function(add_dos_asm_com target outname source)
  cmake_parse_arguments(PARSE_ARGV 3 A "" "DIR" "")
  if(NOT A_DIR)
    set(A_DIR ${CMAKE_BINARY_DIR}/dos)
  endif()
  get_filename_component(source ${source} ABSOLUTE)
  set(obj ${CMAKE_CURRENT_BINARY_DIR}/${target}.o)
  set(com ${A_DIR}/${outname})
  add_custom_command(
    OUTPUT ${com}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${A_DIR}
    COMMAND ${DOS_AS} --32 -I ${CMAKE_SOURCE_DIR} -o ${obj} ${source}
    COMMAND ${CMAKE_COMMAND} -DFILE=${obj} -DOBJDUMP=${DOS_OBJDUMP} -DORIGIN=0 -P ${DOS_X87_CHECK}
    COMMAND ${DOS_ASM_LD} -m elf_i386 -Ttext 0x100 -e _start --oformat binary -o ${com} ${obj}
    DEPENDS ${source} ${CMAKE_SOURCE_DIR}/tools/dosbox/dostool.inc
    COMMENT "DOS: assembling ${outname}"
    VERBATIM)
  add_custom_target(${target} ALL DEPENDS ${com})
  set_target_properties(${target} PROPERTIES DOS_COM ${com})
endfunction()

# A target name becomes a generator expression for its program's path.
function(_dosbox_program_path item out_var)
  if(item MATCHES "/")
    set(${out_var} ${item} PARENT_SCOPE)
  else()
    set(${out_var} "$<TARGET_PROPERTY:${item},DOS_COM>" PARENT_SCOPE)
  endif()
endfunction()

function(add_dosbox_test)
  cmake_parse_arguments(PARSE_ARGV 0 T "SAME_BEFORE_AFTER"
    "NAME;PROGRAM;EXPECT_STATUS;EXPECT_OUTPUT;TIMEOUT"
    "ARGS;PROGRAM_ARGS;COPY;EXPECT_REGEX;CHECK")
  if(NOT T_NAME OR NOT T_PROGRAM)
    message(FATAL_ERROR "add_dosbox_test needs NAME and PROGRAM")
  endif()
  if(NOT DEFINED T_EXPECT_STATUS)
    set(T_EXPECT_STATUS 0)
  endif()
  if(NOT T_TIMEOUT)
    set(T_TIMEOUT 60)
  endif()

  set(checks --expect-status ${T_EXPECT_STATUS})
  if(T_EXPECT_OUTPUT)
    get_filename_component(expected ${T_EXPECT_OUTPUT} ABSOLUTE)
    list(APPEND checks --expect-output ${expected})
  endif()
  foreach(regex IN LISTS T_EXPECT_REGEX)
    list(APPEND checks --expect-regex=${regex})
  endforeach()
  if(T_SAME_BEFORE_AFTER)
    list(APPEND checks --same-before-after)
  endif()
  foreach(word IN LISTS T_CHECK)
    list(APPEND checks --check-arg=${word})
  endforeach()

  set(copies)
  foreach(item IN LISTS T_COPY)
    _dosbox_program_path(${item} path)
    list(APPEND copies --copy ${path})
  endforeach()
  _dosbox_program_path(${T_PROGRAM} program)

  add_test(NAME ${T_NAME}
    COMMAND ${DOSBOX_PYTHON} ${DOSBOX_TOOLS_DIR}/dostest.py
            --work ${CMAKE_CURRENT_BINARY_DIR}/dosbox/${T_NAME} ${checks}
            --
            --timeout ${T_TIMEOUT} ${copies} ${T_ARGS} ${program} ${T_PROGRAM_ARGS})
  math(EXPR ctest_bound "${T_TIMEOUT} + 30")
  set_tests_properties(${T_NAME} PROPERTIES LABELS dosbox TIMEOUT ${ctest_bound})
  if(DOSBOX_EXECUTABLE)
    set_tests_properties(${T_NAME} PROPERTIES
      ENVIRONMENT "DOSRUN_DOSBOX=${DOSBOX_EXECUTABLE}")
  endif()
endfunction()
