# The mixing library for DOS .COM programs, as `cmake --install` put it
# (cmake/install.cmake):
#
#   find_package(mixlib REQUIRED)
#   add_dos_com(mygame MYGAME.COM mygame.cpp)
#
# add_dos_com (dos.cmake) compiles the sources for DOS with the package's
# headers and links them with the library and the .COM runtime into
# <build>/dos/MYGAME.COM.  ${MIXLIB_SOURCES} is empty here: the library comes
# from its archive, so a build file that lists it (as examples/play/ does)
# works inside the tree and out of it.
get_filename_component(MIXLIB_DOS_PREFIX "${CMAKE_CURRENT_LIST_DIR}/../../.." ABSOLUTE)
set(MIXLIB_SOURCES "")
include(${CMAKE_CURRENT_LIST_DIR}/dos.cmake)
set(mixlib_FOUND TRUE)
