# `cmake --install`: the mixing library as a package for DOS programs of
# one's own, anywhere on disk.  A project finds it with find_package(mixlib)
# (cmake/mixlibConfig.cmake) and builds its .COM with add_dos_com as the
# programs of this tree do.  Under the prefix:
#   include/mixlib-dos/   the library's headers (mixlib/, platform/seam.h,
#                         format/), included as "mixlib/card/card.h"
#   lib/mixlib-dos/       libmixlib.a (the library built for DOS),
#                         libdosrt.a, crt0.o and com.ld (the .COM runtime),
#                         include/ (the runtime's C headers)
#   lib/cmake/mixlib/     mixlibConfig.cmake, dos.cmake, dos_x87_check.cmake
set(dos_lib ${CMAKE_BINARY_DIR}/mixlib-dos)
file(MAKE_DIRECTORY ${dos_lib})
dos_archive(mixlib_dos_library ${dos_lib}/libmixlib.a ${MIXLIB_SOURCES})
dos_archive(mixlib_dos_runtime ${dos_lib}/libdosrt.a ${DOS_RUNTIME_SOURCES})
set(start_dir ${CMAKE_CURRENT_BINARY_DIR}/mixlib_dos_start.dos)
file(MAKE_DIRECTORY ${start_dir})
_dos_compile(${start_dir} ${DOS_RUNTIME_DIR}/crt0.S crt0_obj)
add_custom_target(mixlib_dos_start ALL DEPENDS ${crt0_obj})

install(FILES ${dos_lib}/libmixlib.a ${dos_lib}/libdosrt.a ${DOS_RUNTIME_DIR}/com.ld
  DESTINATION lib/mixlib-dos)
install(FILES ${crt0_obj} DESTINATION lib/mixlib-dos RENAME crt0.o)
install(DIRECTORY ${DOS_RUNTIME_DIR}/include/ DESTINATION lib/mixlib-dos/include)
install(DIRECTORY ${CMAKE_SOURCE_DIR}/mixlib/ DESTINATION include/mixlib-dos/mixlib
  FILES_MATCHING PATTERN "*.h" PATTERN "test_support.h" EXCLUDE)
install(DIRECTORY ${CMAKE_SOURCE_DIR}/format/ DESTINATION include/mixlib-dos/format
  FILES_MATCHING PATTERN "*.h")
install(FILES ${CMAKE_SOURCE_DIR}/platform/seam.h DESTINATION include/mixlib-dos/platform)
install(FILES ${CMAKE_SOURCE_DIR}/cmake/mixlibConfig.cmake ${CMAKE_SOURCE_DIR}/cmake/dos.cmake
  ${CMAKE_SOURCE_DIR}/cmake/dos_x87_check.cmake DESTINATION lib/cmake/mixlib)

# The package installed into a scratch prefix, then two projects outside the
# tree built against it: the guide's skeleton (its program and build file as
# docs/library.md gives them) and a copy of examples/play/.
add_test(NAME package.out_of_tree
  COMMAND ${CMAKE_COMMAND} -DBUILD=${CMAKE_BINARY_DIR} -DSOURCE=${CMAKE_SOURCE_DIR}
          -DWORK=${CMAKE_BINARY_DIR}/package-test -P ${CMAKE_SOURCE_DIR}/cmake/package_test.cmake)
set_tests_properties(package.out_of_tree PROPERTIES LABELS host TIMEOUT 600)
