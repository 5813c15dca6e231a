# API reference: Doxygen over the public headers, warnings (an undocumented
# function, macro, type or parameter included) as errors, HTML into
# <build>/docs/html. Target tovu_fdt_docs; not part of the default build.
find_package(Doxygen)
if(NOT DOXYGEN_FOUND)
  message(STATUS "Doxygen not found: no target tovu_fdt_docs")
  return()
endif()
set(TOVU_DOC_INPUT "${PROJECT_SOURCE_DIR}/include/tovu_fdt.h")
if(EXISTS ${PROJECT_SOURCE_DIR}/include/tovu_fdt.hpp)
  string(APPEND TOVU_DOC_INPUT " ${PROJECT_SOURCE_DIR}/include/tovu_fdt.hpp ${PROJECT_SOURCE_DIR}/include/tovu_fdt")
endif()
set(TOVU_DOC_OUTPUT ${PROJECT_BINARY_DIR}/docs)
configure_file(${PROJECT_SOURCE_DIR}/docs/Doxyfile.in ${PROJECT_BINARY_DIR}/Doxyfile @ONLY)
add_custom_target(tovu_fdt_docs
  COMMAND ${CMAKE_COMMAND} -E make_directory ${TOVU_DOC_OUTPUT}
  COMMAND ${DOXYGEN_EXECUTABLE} ${PROJECT_BINARY_DIR}/Doxyfile
  WORKING_DIRECTORY ${PROJECT_SOURCE_DIR}
  COMMENT "API reference (Doxygen) into ${TOVU_DOC_OUTPUT}/html"
  VERBATIM)
