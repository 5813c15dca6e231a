# The documentation site: Sphinx (python3-sphinx, MyST for the Markdown
# pages of docs/, Breathe over Doxygen's XML of the public headers, autodoc
# over the Python package, the Read the Docs theme) into <build>/docs/site, every warning an error and
# nothing fetched from the network. Target tovu_fdt_site, not part of the
# default build:
#   cmake --build build --target tovu_fdt_site   # then open build/docs/site/index.html
find_program(TOVU_SPHINX_BUILD sphinx-build)
if(NOT TOVU_SPHINX_BUILD OR NOT TARGET tovu_fdt_docs)
  message(STATUS "sphinx-build or Doxygen not found: no target tovu_fdt_site")
  return()
endif()
set(TOVU_SITE_DIR ${PROJECT_BINARY_DIR}/docs/site)
# A fresh environment each time (-E): the pages that include Doxygen's
# reference must be read again whenever the headers change.
# The Python page documents the module CMake builds (TOVU_PYTHON).
if(NOT TARGET _tovu_fdt)
  message(STATUS "No Python package built (TOVU_PYTHON off): no target tovu_fdt_site")
  return()
endif()
add_custom_target(tovu_fdt_site
  COMMAND ${CMAKE_COMMAND} -E env TOVU_DOXYGEN_XML=${TOVU_DOC_OUTPUT}/xml TOVU_PYTHON_DIR=${TOVU_PYTHON_DIR}
    ${TOVU_SPHINX_BUILD} -E -W --keep-going -q -b html -d ${PROJECT_BINARY_DIR}/docs/doctrees
    ${PROJECT_SOURCE_DIR}/docs ${TOVU_SITE_DIR}
  WORKING_DIRECTORY ${PROJECT_SOURCE_DIR}
  COMMENT "Documentation site (Sphinx) into ${TOVU_SITE_DIR}"
  VERBATIM)
add_dependencies(tovu_fdt_site tovu_fdt_docs _tovu_fdt)
