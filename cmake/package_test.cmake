# The installed package used from outside the tree:
#
#   cmake -DBUILD=<build tree> -DSOURCE=<source tree> -DWORK=<scratch> -P package_test.cmake
#
# installs BUILD into WORK/prefix, then configures and builds, each in a
# folder of its own under WORK with only CMAKE_PREFIX_PATH pointing at the
# package, (1) the guide's skeleton: the program and the build file that
# docs/library.md shows, taken out of its text, and (2) a copy of
# examples/play/.  Each must give its .COM.
foreach(var BUILD SOURCE WORK)
  if(NOT DEFINED ${var})
    message(FATAL_ERROR "package test: -D${var}=... is missing")
  endif()
endforeach()
file(REMOVE_RECURSE ${WORK})
file(MAKE_DIRECTORY ${WORK})

function(run what)
  execute_process(COMMAND ${ARGN} RESULT_VARIABLE status OUTPUT_VARIABLE out ERROR_VARIABLE out)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "package test: ${what} failed (${status}):\n${out}")
  endif()
endfunction()

run("cmake --install" ${CMAKE_COMMAND} --install ${BUILD} --prefix ${WORK}/prefix)

# The fenced block that follows the first line containing `marker` in text.
function(block_after text marker out_var)
  string(FIND "${text}" "${marker}" at)
  if(at LESS 0)
    message(FATAL_ERROR "package test: docs/library.md has no \"${marker}\"")
  endif()
  string(SUBSTRING "${text}" ${at} -1 rest)
  string(REGEX MATCH "```[a-z]*\n([^`]*)```" fenced "${rest}")
  if(NOT fenced)
    message(FATAL_ERROR "package test: no code block after \"${marker}\"")
  endif()
  set(${out_var} "${CMAKE_MATCH_1}" PARENT_SCOPE)
endfunction()

file(READ ${SOURCE}/docs/library.md guide)
block_after("${guide}" "The skeleton, from" program)
block_after("${guide}" "The build file of a program of your own" build_file)
file(WRITE ${WORK}/mygame/mygame.cpp "${program}")
file(WRITE ${WORK}/mygame/CMakeLists.txt "${build_file}")
file(COPY ${SOURCE}/examples/play DESTINATION ${WORK})

foreach(project mygame:MYGAME.COM play:PLAY.COM)
  string(REPLACE ":" ";" project ${project})
  list(GET project 0 dir)
  list(GET project 1 com)
  run("configuring ${dir}" ${CMAKE_COMMAND} -S ${WORK}/${dir} -B ${WORK}/${dir}/build
      -DCMAKE_PREFIX_PATH=${WORK}/prefix)
  run("building ${dir}" ${CMAKE_COMMAND} --build ${WORK}/${dir}/build)
  if(NOT EXISTS ${WORK}/${dir}/build/dos/${com})
    message(FATAL_ERROR "package test: ${dir} built no dos/${com}")
  endif()
  file(SIZE ${WORK}/${dir}/build/dos/${com} size)
  message(STATUS "${dir}: dos/${com}, ${size} bytes")
endforeach()
