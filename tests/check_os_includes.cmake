# Fails unless the operating system's file headers (<fcntl.h>, <unistd.h>,
# <sys/stat.h> and the other <sys/...> headers) are included by
# tovu_fdt/file_io.hpp alone among the C++ interface's headers.
# Usage: cmake -DINCLUDE_DIR=<include folder> -P check_os_includes.cmake
file(GLOB headers ${INCLUDE_DIR}/tovu_fdt.hpp ${INCLUDE_DIR}/tovu_fdt/*.hpp)
set(found_in "")
foreach(header IN LISTS headers)
  file(STRINGS ${header} lines REGEX "^[ \t]*#[ \t]*include[ \t]*<(fcntl|unistd|sys/[a-z_]+)\\.h>")
  if(lines)
    get_filename_component(name ${header} NAME)
    list(APPEND found_in ${name})
  endif()
endforeach()
if(NOT found_in STREQUAL "file_io.hpp")
  message(FATAL_ERROR "operating-system file headers included by: '${found_in}' (expected file_io.hpp alone)")
endif()
message(STATUS "operating-system file headers only in tovu_fdt/file_io.hpp")
