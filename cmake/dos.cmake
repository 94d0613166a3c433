# DOS .COM programs built with the host g++ in 16-bit freestanding mode.
#
#   add_dos_com(<target> <OUTNAME> <source>...)
#
# compiles the sources (C++ or .S) together with the DOS runtime of
# platform/dos, links them as a tiny-model .COM at offset 100h and writes
# ${CMAKE_BINARY_DIR}/dos/<OUTNAME>.  <target> is a custom target built by
# default; its property DOS_COM holds the path of the program.  The link fails
# when code, data, bss, the minimum heap (DOS_HEAP_MIN) and the stack
# (DOS_STACK_SIZE) do not fit in the 64 KB segment.  A map file is written
# beside the program (<OUTNAME> with .map).  The build fails when the
# program's code holds an x87 instruction (cmake/dos_x87_check.cmake): the
# programs are compiled for a 386 without a coprocessor, and floating point in
# C++ source becomes calls to routines the runtime does not have, so the link
# fails first unless the runtime's libgcc.cpp provides them.
#
# Sources see only the runtime's C headers (platform/dos/include), GCC's own
# freestanding headers (stdint.h, stddef.h, stdarg.h, limits.h) and the
# repository root for project includes.  DOS programs that use the mixing
# library pass ${MIXLIB_SOURCES} among their sources.
#
# A program that lays out its segment itself (the resident driver keeps only
# its lower part) sets DOS_COM_LINKER_SCRIPT to its own script before the
# call; the default is the runtime's com.ld.
#
# The same file serves a project outside this tree that found the installed
# package (find_package(mixlib), cmake/mixlibConfig.cmake, which sets
# MIXLIB_DOS_PREFIX): the headers are then the package's, the runtime and the
# library are linked from the archives built here (only the members a program
# needs), and ${MIXLIB_SOURCES} is empty.  Inside the tree, dos_archive()
# builds those archives for `cmake --install` (cmake/install.cmake).

set(DOS_STACK_SIZE 8192 CACHE STRING "Stack of DOS programs in bytes (top of the 64 KB segment)")
set(DOS_HEAP_MIN 8192 CACHE STRING "Smallest heap a DOS program must leave room for, in bytes")

if(DEFINED MIXLIB_DOS_PREFIX)
  # The installed package: include/mixlib-dos (the library's headers, from
  # the tree's root), lib/mixlib-dos (the runtime's C headers, its start-up
  # object, linker script and archive, the library's archive).
  set(DOS_LIB_DIR ${MIXLIB_DOS_PREFIX}/lib/mixlib-dos)
  set(DOS_RUNTIME_INCLUDE ${DOS_LIB_DIR}/include)
  set(DOS_INCLUDE_ROOTS -I${MIXLIB_DOS_PREFIX}/include/mixlib-dos -I${CMAKE_SOURCE_DIR})
  set(DOS_LINKER_SCRIPT ${DOS_LIB_DIR}/com.ld)
else()
  set(DOS_RUNTIME_DIR ${CMAKE_SOURCE_DIR}/platform/dos)
  file(GLOB DOS_RUNTIME_SOURCES CONFIGURE_DEPENDS
    ${DOS_RUNTIME_DIR}/*.cpp ${DOS_RUNTIME_DIR}/*.S)
  list(REMOVE_ITEM DOS_RUNTIME_SOURCES ${DOS_RUNTIME_DIR}/crt0.S)
  set(DOS_RUNTIME_INCLUDE ${DOS_RUNTIME_DIR}/include)
  set(DOS_INCLUDE_ROOTS -I${CMAKE_SOURCE_DIR})
  set(DOS_LINKER_SCRIPT ${DOS_RUNTIME_DIR}/com.ld)
endif()

if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
  set(DOS_GXX ${CMAKE_CXX_COMPILER})
else()
  find_program(DOS_GXX g++ REQUIRED)
endif()
find_program(DOS_LD ld REQUIRED)
find_program(DOS_OBJCOPY objcopy REQUIRED)
find_program(DOS_OBJDUMP objdump REQUIRED)
set(DOS_X87_CHECK ${CMAKE_CURRENT_LIST_DIR}/dos_x87_check.cmake CACHE INTERNAL "x87 check script")
find_program(DOS_AR ar REQUIRED)
execute_process(COMMAND ${DOS_GXX} -print-file-name=include
  OUTPUT_VARIABLE DOS_GCC_INCLUDE OUTPUT_STRIP_TRAILING_WHITESPACE)

set(DOS_COMPILE_FLAGS
  -m16 -march=i386 -msoft-float -ffreestanding -fno-exceptions -fno-rtti -fno-pie -fno-pic
  -fno-stack-protector -fno-asynchronous-unwind-tables -fno-unwind-tables
  -fno-threadsafe-statics -fno-use-cxa-atexit
  -Os -fno-jump-tables -fno-tree-switch-conversion -fno-delete-null-pointer-checks
  -ffunction-sections -fdata-sections
  -std=c++17 -Wall -Wextra
  -nostdinc -isystem ${DOS_RUNTIME_INCLUDE} -isystem ${DOS_GCC_INCLUDE}
  ${DOS_INCLUDE_ROOTS}
  -DMIXLIB_DOS_TARGET=1)

# One object per source, named after its path below the source tree.
function(_dos_compile objdir src out_var)
  file(RELATIVE_PATH rel ${CMAKE_SOURCE_DIR} ${src})
  string(REGEX REPLACE "[/.]" "_" stem ${rel})
  set(obj ${objdir}/${stem}.o)
  add_custom_command(
    OUTPUT ${obj}
    COMMAND ${DOS_GXX} ${DOS_COMPILE_FLAGS} -MD -MF ${obj}.d -c ${src} -o ${obj}
    DEPENDS ${src}
    DEPFILE ${obj}.d
    COMMENT "DOS: compiling ${rel}"
    VERBATIM)
  set(${out_var} ${obj} PARENT_SCOPE)
endfunction()

# An archive of DOS objects: every source compiled into objdir, then ar.
function(_dos_archive objdir lib)
  set(objs)
  foreach(src ${ARGN})
    _dos_compile(${objdir} ${src} obj)
    list(APPEND objs ${obj})
  endforeach()
  add_custom_command(
    OUTPUT ${lib}
    COMMAND ${CMAKE_COMMAND} -E rm -f ${lib}
    COMMAND ${DOS_AR} rcs ${lib} ${objs}
    DEPENDS ${objs}
    VERBATIM)
endfunction()

#   dos_archive(<target> <file> <source>...)
#
# compiles the sources for DOS and archives them as <file> (a path); <target>
# is a custom target built by default.
function(dos_archive target lib)
  set(objdir ${CMAKE_CURRENT_BINARY_DIR}/${target}.dos)
  file(MAKE_DIRECTORY ${objdir})
  _dos_archive(${objdir} ${lib} ${ARGN})
  add_custom_target(${target} ALL DEPENDS ${lib})
endfunction()

function(add_dos_com target outname)
  set(objdir ${CMAKE_CURRENT_BINARY_DIR}/${target}.dos)
  file(MAKE_DIRECTORY ${objdir} ${CMAKE_BINARY_DIR}/dos)

  set(program_objs)
  foreach(src ${ARGN})
    get_filename_component(src ${src} ABSOLUTE)
    _dos_compile(${objdir} ${src} obj)
    list(APPEND program_objs ${obj})
  endforeach()
  if(DEFINED MIXLIB_DOS_PREFIX)
    set(crt0_obj ${DOS_LIB_DIR}/crt0.o)
    set(archives ${DOS_LIB_DIR}/libmixlib.a ${DOS_LIB_DIR}/libdosrt.a)
  else()
    _dos_compile(${objdir} ${DOS_RUNTIME_DIR}/crt0.S crt0_obj)
    # The runtime is an archive: only the members a program needs are linked
    # (the interrupt entry, which calls mixer_isr, only with seam_isr_entry).
    set(archives ${objdir}/dosrt.a)
    _dos_archive(${objdir} ${archives} ${DOS_RUNTIME_SOURCES})
  endif()

  set(script ${DOS_LINKER_SCRIPT})
  if(DOS_COM_LINKER_SCRIPT)
    set(script ${DOS_COM_LINKER_SCRIPT})
  endif()
  set(com ${CMAKE_BINARY_DIR}/dos/${outname})
  string(REGEX REPLACE "\\.[^.]*$" "" outstem ${outname})
  set(elf ${objdir}/${outstem}.elf)
  set(map ${CMAKE_BINARY_DIR}/dos/${outstem}.map)
  add_custom_command(
    OUTPUT ${elf}
    # The sizes come before the script, which reads them.
    COMMAND ${DOS_LD} -m elf_i386
            --defsym=__dos_stack_size=${DOS_STACK_SIZE} --defsym=__dos_heap_min=${DOS_HEAP_MIN}
            -T ${script} -nostdlib --gc-sections --no-warn-rwx-segments
            -Map=${map} -o ${elf}
            ${crt0_obj} ${program_objs} --start-group ${archives} --end-group
    DEPENDS ${crt0_obj} ${program_objs} ${archives} ${script}
    COMMENT "DOS: linking ${outname}"
    VERBATIM)
  add_custom_command(
    OUTPUT ${com}
    COMMAND ${CMAKE_COMMAND} -DFILE=${elf} -DOBJDUMP=${DOS_OBJDUMP} -P ${DOS_X87_CHECK}
    COMMAND ${DOS_OBJCOPY} -O binary ${elf} ${com}
    DEPENDS ${elf} ${DOS_X87_CHECK}
    VERBATIM)
  add_custom_target(${target} ALL DEPENDS ${com})
  set_target_properties(${target} PROPERTIES DOS_COM ${com})
endfunction()
