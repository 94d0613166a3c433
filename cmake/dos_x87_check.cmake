# Fails when the code of a DOS program holds a coprocessor (x87) instruction:
# the programs must run on a 386SX or 486SX, which have none.
#
#   cmake -DFILE=<elf> -DOBJDUMP=<objdump> [-DORIGIN=<hex>] -P dos_x87_check.cmake
#
# disassembles the executable sections of the linked program (or of an
# object) as 16-bit code; only code is disassembled, never data, so a byte of
# a string cannot pass for an instruction.  Every x87 instruction is named
# with its address and the function it is in; ORIGIN (default 100h, where a
# .COM is loaded) turns the address into the offset in the .COM file.

if(NOT DEFINED ORIGIN)
  set(ORIGIN 256)
endif()
execute_process(
  COMMAND ${OBJDUMP} -d --no-show-raw-insn -Maddr16,data16 ${FILE}
  OUTPUT_VARIABLE listing RESULT_VARIABLE status ERROR_VARIABLE errors)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "x87 check: ${OBJDUMP} failed on ${FILE}: ${errors}")
endif()

# One list element per line (list separators and brackets defused first).
string(REPLACE ";" "," listing "${listing}")
string(REPLACE "[" "(" listing "${listing}")
string(REPLACE "]" ")" listing "${listing}")
string(REPLACE "\n" ";" lines "${listing}")

set(found "")
set(function "?")
foreach(line IN LISTS lines)
  if(line MATCHES "^[0-9a-f]+ <([^>]+)>:")
    set(function ${CMAKE_MATCH_1})
    continue()
  endif()
  if(NOT line MATCHES "^ *([0-9a-f]+):\t([^\t]*)")
    continue()
  endif()
  set(address ${CMAKE_MATCH_1})
  set(text "${CMAKE_MATCH_2}")
  # Prefixes are printed as words before the mnemonic.
  while(text MATCHES "^(data16|data32|addr16|addr32|cs|ds|es|fs|gs|ss|lock|rep|repz|repnz|repe|repne) +(.*)$")
    set(text "${CMAKE_MATCH_2}")
  endwhile()
  # Every x87 mnemonic starts with f (fwait's other name is wait); no integer
  # instruction of the 386 does.
  if(text MATCHES "^(f[a-z0-9]*|wait)( |$)")
    set(mnemonic ${CMAKE_MATCH_1})
    math(EXPR at "0x${address}" OUTPUT_FORMAT HEXADECIMAL)
    math(EXPR offset "0x${address} - ${ORIGIN}" OUTPUT_FORMAT HEXADECIMAL)
    string(APPEND found "\n  ${mnemonic} at ${at} (file offset ${offset}) in ${function}")
  endif()
endforeach()

if(found)
  get_filename_component(name ${FILE} NAME)
  message(FATAL_ERROR "${name}: x87 instructions, which a 386 or 486 without a coprocessor "
          "cannot run:${found}")
endif()
