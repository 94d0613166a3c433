# DOS programs written for NASM.
#
#   add_nasm_com(<target> <OUTNAME> <source.asm>)
#
# assembles a flat .COM (nasm -f bin; the source has its own `org 100h`) into
# ${CMAKE_BINARY_DIR}/dos/<OUTNAME> and sets the target's DOS_COM property,
# as add_dos_com does.  NASM_EXECUTABLE is empty where nasm is missing: the
# callers then build nothing and their tests skip.
include_guard(GLOBAL)

find_program(NASM_EXECUTABLE nasm)

function(add_nasm_com target outname source)
  get_filename_component(source ${source} ABSOLUTE)
  set(com ${CMAKE_BINARY_DIR}/dos/${outname})
  add_custom_command(
    OUTPUT ${com}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_BINARY_DIR}/dos
    COMMAND ${NASM_EXECUTABLE} -f bin -o ${com} ${source}
    DEPENDS ${source}
    COMMENT "DOS: assembling ${outname} with NASM"
    VERBATIM)
  add_custom_target(${target} ALL DEPENDS ${com})
  set_target_properties(${target} PROPERTIES DOS_COM ${com})
endfunction()
